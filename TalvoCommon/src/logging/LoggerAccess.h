#pragma once

#include <TalvoCommon/Logger.h>

#include <chrono>

namespace Talvo::Log::Detail {

// What the owner, the crash handler and the exit handler need of a Logger beyond its interface.
class LoggerAccess {
public:
    // Flushes both loggers, giving up at the deadline; false when it did.
    static bool flushUntil(Logger& logger, std::chrono::steady_clock::time_point deadline) noexcept;
    // Ends the callback dispatcher, before the logger leaves the process-wide slot.
    static void stopCallbacks(Logger& logger) noexcept;
    // Ends the logger's threads as its destructor would; it drops what it is given afterwards.
    static void close(Logger& logger) noexcept;
};

} // namespace Talvo::Log::Detail
