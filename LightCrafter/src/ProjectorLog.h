#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <boost/format.hpp>

#include <cstdint>
#include <locale>
#include <string>

namespace Talvo::Projector {

// Levels of LoggerInterface::addMessage.
enum LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

// A printf-style text in the classic locale.
template <class... Args> std::string format(const char* pattern, const Args&... args)
{
    boost::format text(pattern, std::locale::classic());
    (text % ... % args);
    return text.str();
}

// Through the application's logger; MissingApplicationException without one.
inline void log(int level, const char* file, std::uint64_t line, const std::string& text)
{
    Log::GlobalLogger::get().addMessage(level, file, line, text);
}

// For the command layer, which never throws: dropped when no logger exists.
inline void logQuietly(int level, const char* file, std::uint64_t line, const std::string& text) noexcept
{
    if (auto* logger = Log::Detail::tryGetLogger()) {
        try {
            logger->addMessage(level, file, line, text);
        } catch (...) {
        }
    }
}

} // namespace Talvo::Projector
