#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <TalvoCommon/BoostFormat.h>

#include <cstdint>
#include <string>

// Log lines of the settings engine, through the process-wide logger.
namespace Talvo::SettingsLog {

using namespace Log::Level;

inline void write(int level, const char* file, int line, const std::string& text)
{
    Log::GlobalLogger::get().addMessage(level, file, static_cast<std::uint64_t>(line), text);
}

inline void write(int level, const char* file, int line, const boost::format& text)
{
    write(level, file, line, text.str());
}

} // namespace Talvo::SettingsLog
