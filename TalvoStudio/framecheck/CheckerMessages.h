#pragma once

// The checker's standard error as the program reads it (CheckerProtocol.h): the files read, the
// progress and the refusal, nothing the libraries print on the way.

#include <string>

namespace Talvo::FrameCheckChild {

// From now on what the libraries write on standard error goes nowhere; say() still reaches it.
void keepMessagesApart();
// Writes `text` whole to the program; allocates nothing beyond what `text` holds.
void say(const std::string& text);
// The same for a text of `length` bytes, for callers that may not allocate.
void say(const char* text, std::size_t length);
// "#reading <path>": `path` is read from now on.
void reading(const std::string& path);

} // namespace Talvo::FrameCheckChild
