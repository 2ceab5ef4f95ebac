#pragma once

// What the checker reads, each kind of file in a source of its own.

#include "MemoryBound.h"

#include <string>

namespace Talvo::FrameCheckChild {

// Writes `copy` anew with the bytes of the open file `from`, read from its start.
// IOException "Cannot copy <copy> for its check: <cause>".
void copyOpenFile(int from, const std::string& copy);

// Reads the frame at `path` as the program opens it; with a `rewrite` path, saves the frame read
// anew there (what that path named removed first).
void readFrame(MemoryBound& bound, const std::string& path, const std::string& rewrite);

// Reads `recording` as the replay camera reads it, given `calibrationFile` by `method`.
void readRecording(
    MemoryBound& bound, const std::string& recording, const std::string& calibrationFile, const std::string& method);

} // namespace Talvo::FrameCheckChild
