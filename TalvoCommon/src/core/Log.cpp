/*
 * Keeps the process-wide logger pointers and converts between levels, severities and text. Lookups
 * take the primary slot first and the fallback slot second; neither slot owns its logger. A
 * NullLogger owns the fallback logger and gives the slot up when it is destroyed. The thread-local
 * flag starts as false on every thread, so a logger thread has to mark itself.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Log.h>

#include "core/LoggerSlots.h"

#include <atomic>
#include <stdexcept>

namespace Talvo::Log {

namespace {
std::atomic<LoggerInterface*> primarySlot{nullptr};
std::atomic<LoggerInterface*> fallbackSlot{nullptr};
thread_local bool onLoggerThread = false;
} // namespace

namespace Detail {

void setPrimaryLogger(LoggerInterface* logger) noexcept { primarySlot.store(logger); }

LoggerInterface* primaryLogger() noexcept { return primarySlot.load(); }

LoggerInterface* tryGetLogger() noexcept
{
    if (auto* primary = primarySlot.load())
        return primary;
    return fallbackSlot.load();
}

bool isLoggerThread() noexcept { return onLoggerThread; }

void markLoggerThread(bool value) noexcept { onLoggerThread = value; }

} // namespace Detail

LoggerInterface::~LoggerInterface() = default;

LoggerInterface& GlobalLogger::get()
{
    if (auto* logger = Detail::tryGetLogger())
        return *logger;
    throw MissingApplicationException();
}

// Only the primary slot counts, so get() can succeed through the fallback while this is false.
bool GlobalLogger::exists() { return primarySlot.load() != nullptr; }

NullLogger GlobalLogger::enableFallbackLogger() { return NullLogger(); }

NullLogger::NullLogger() : logger(std::make_unique<DummyLogger>())
{
    LoggerInterface* expected = nullptr;
    // Takes the slot only if it is empty, in one atomic step. On failure the throw destroys the
    // new logger, and the slot keeps its earlier one.
    if (!fallbackSlot.compare_exchange_strong(expected, logger.get()))
        throw RuntimeException("You can only call enableFallbackLogger() once");
}

// The slot holds the address of the DummyLogger, which a move of the unique_ptr does not change,
// so the slot needs no update.
NullLogger::NullLogger(NullLogger&& other) noexcept : logger(std::move(other.logger)) {}

NullLogger& NullLogger::operator=(NullLogger&& other) noexcept
{
    if (this != &other) {
        release();
        logger = std::move(other.logger);
    }
    return *this;
}

NullLogger::~NullLogger() { release(); }

void NullLogger::release() noexcept
{
    if (!logger)
        return;
    LoggerInterface* expected = logger.get();
    // Clears the slot only if it still names this logger, and does so before the logger is
    // deleted, so the slot is not left pointing at freed memory.
    fallbackSlot.compare_exchange_strong(expected, nullptr);
    logger.reset();
}

Severity severityOfLevel(int level)
{
    if (level < Level::Trace || level > Level::Error)
        throw std::out_of_range("Invalid value: spdlog::level::level_enum{ " + std::to_string(level) + " }");
    // The two scales run in opposite directions: Level::Error becomes 0, and each step down in
    // level adds one.
    return static_cast<Severity>(Level::Error - level);
}

std::string toString(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return "Error";
    case Severity::Warning:
        return "Warning";
    case Severity::Info:
        return "Info";
    case Severity::Debug:
        return "Debug";
    case Severity::Trace:
        return "Trace";
    }
    throw std::out_of_range(
        "Invalid value: Log::Severity{ " + std::to_string(static_cast<std::int32_t>(severity)) + "}");
}

std::string toString(const Event& event) { return "[" + toString(event.getSeverity()) + "] " + event.getMessage(); }

std::ostream& operator<<(std::ostream& os, Severity severity) { return os << toString(severity); }

std::ostream& operator<<(std::ostream& os, const Event& event) { return os << toString(event); }

} // namespace Talvo::Log
