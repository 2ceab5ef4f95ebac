#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <TalvoCommon/ClassicFormat.h>

#include <cstdint>
#include <string>

namespace Talvo::Projector {

// The levels of LoggerInterface::addMessage as Projector::Debug and so on.
using namespace Log::Level;

using Text::format;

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
