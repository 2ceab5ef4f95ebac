#pragma once

#include <TalvoCommon/Logger.h>

#include <chrono>

namespace Talvo::Log::Detail {

// What the owner and the crash handler need of a Logger beyond its interface.
class LoggerAccess {
public:
    // Flushes both loggers, giving up at the deadline; false when it did.
    static bool flushUntil(Logger& logger, std::chrono::steady_clock::time_point deadline) noexcept;
    // Ends the callback dispatcher, before the logger leaves the process-wide slot.
    static void stopCallbacks(Logger& logger) noexcept;
};

} // namespace Talvo::Log::Detail
