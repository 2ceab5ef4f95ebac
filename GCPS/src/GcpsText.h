#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <boost/format.hpp>

#include <cstdint>
#include <locale>
#include <string>

namespace Talvo::Gcps {

// Levels of LoggerInterface::addMessage.
enum LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

// A printf-style text ("%d", "%.2f", "%s") in the classic locale, so numbers never take the
// process locale's decimal separator.
template <class... Args>
std::string format(const char* pattern, const Args&... args)
{
    boost::format text(pattern, std::locale::classic());
    (text % ... % args);
    return text.str();
}

inline void log(int level, const char* file, std::uint64_t line, const std::string& text)
{
    Log::GlobalLogger::get().addMessage(level, file, line, text);
}

} // namespace Talvo::Gcps
