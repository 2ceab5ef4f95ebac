#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <TalvoCommon/ClassicFormat.h>

#include <cstdint>
#include <string>

namespace Talvo::Gcps {

// The levels of LoggerInterface::addMessage as Gcps::Debug and so on.
using namespace Log::Level;

using Text::format;

inline void log(int level, const char* file, std::uint64_t line, const std::string& text)
{
    Log::GlobalLogger::get().addMessage(level, file, line, text);
}

} // namespace Talvo::Gcps
