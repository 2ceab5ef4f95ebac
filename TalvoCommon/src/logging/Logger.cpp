#include <TalvoCommon/Logger.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>

#include "core/LogCallbacks.h"
#include "core/PrivateDirectories.h"
#include "logging/DebuggerSink.h"
#include "logging/LoggerAccess.h"
#include "logging/QueuedLogger.h"
#include "logging/RotatingEncryptedFileSink.h"

#include <TalvoCommon/BoostFormat.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifndef TALVO_SOURCE_ROOT
#error "The build must define TALVO_SOURCE_ROOT"
#endif

namespace fs = std::filesystem;

namespace Talvo::Log {

namespace {

constexpr const char* pattern = "[%Y-%m-%d %T.%e] [%L] [%t] %v";
constexpr const char* fileLoggerName = "encrypted_logger";
constexpr const char* screenLoggerName = "logger";

// Beyond these a configuration would hang the writer at its first rotation or wrap the size.
constexpr std::uint64_t maxRotationCount = 200000;
constexpr std::uint64_t bytesPerMB = 1000000;
// The writers add the interval to clock readings in nanoseconds; a year keeps that far from
// the 64-bit range. Zero and negative intervals mean no timed flush.
constexpr std::int64_t maxWriteIntervalMs = 365LL * 24 * 60 * 60 * 1000;

void validate(const Configuration::Logging::File& file)
{
    // Both writers use the interval, also while the file is off.
    const std::int64_t writeInterval = file.writeInterval().value().count();
    if (writeInterval > maxWriteIntervalMs)
        throw RuntimeException((boost::format("Logging/File/WriteInterval must be at most %1%, but is %2%")
            % maxWriteIntervalMs % writeInterval)
                                   .str());
    if (!file.isEnabled().value())
        return;
    const std::uint64_t rotationCount = file.rotationCount().value();
    if (rotationCount > maxRotationCount)
        throw RuntimeException((boost::format("Logging/File/RotationCount must be at most %1%, but is %2%")
            % maxRotationCount % rotationCount)
                                   .str());
    constexpr std::uint64_t largestSize = std::numeric_limits<std::uint64_t>::max() / bytesPerMB;
    const std::uint64_t maxFileSizeMB = file.maxFileSizeMB().value();
    if (maxFileSizeMB == 0 || maxFileSizeMB > largestSize)
        throw RuntimeException((boost::format("Logging/File/MaxFileSizeMB must be between 1 and %1%, but is %2%")
            % largestSize % maxFileSizeMB)
                                   .str());
}

// Paths of our own sources are already relative; a client's absolute path inside our tree
// loses the root, and any other path is written as it is.
std::string_view sourcePath(const char* sourceFile)
{
    if (!sourceFile)
        return {};
    std::string_view path(sourceFile);
    constexpr std::string_view root(TALVO_SOURCE_ROOT);
    if (path.starts_with(root))
        path.remove_prefix(root.size());
    return path;
}

std::string logFileName()
{
    const auto now
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return "Talvo-" + std::to_string(now.count()) + "-" + std::to_string(::getpid()) + ".log";
}

std::shared_ptr<Detail::QueuedLogger> makeLogger(const char* name, std::vector<spdlog::sink_ptr> sinks,
    std::chrono::milliseconds writeInterval, const char* lineEnd, spdlog::level::level_enum level)
{
    auto logger = std::make_shared<Detail::QueuedLogger>(name, std::move(sinks), writeInterval);
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, lineEnd));
    logger->set_level(level);
    return logger;
}

// A process may exit with a logger still open: std::exit on a client's error path, or an
// Application kept for the process's life. Its threads then still run, and its file's
// encryptors are still keyed, while the statics of the process are destroyed, among them those
// of the logging and encryption libraries. So a handler closes the open loggers at exit, as
// their destructors would; exit runs it before the statics that existed when it was registered.
// A child forked from the process has the loggers' objects but not their threads, and leaves
// them as they are.
std::mutex openMutex;
std::vector<Logger*> openLoggers;
std::atomic<pid_t> loggersProcess{0};

void closeOpenLoggersAtExit()
{
    if (::getpid() != loggersProcess.load())
        return;
    const std::lock_guard lock(openMutex);
    for (Logger* logger : openLoggers) {
        try {
            logger->addMessage(Log::Level::Debug, __FILE__, __LINE__, "Shutting down logger at process exit");
        } catch (...) {
            // The logger is closed all the same.
        }
        Detail::LoggerAccess::close(*logger);
    }
    openLoggers.clear();
}

// Registers the handler after the statics the loggers use: the logging library's with the
// first logger, the encryption library's with the first log file. False when it cannot.
bool registerExitHandler(bool hasFile)
{
    static bool registered = false;
    static bool registeredWithFile = false;
    const bool needed = !registered || (hasFile && !registeredWithFile);
    if (!needed)
        return true;
    loggersProcess = ::getpid();
    if (std::atexit(&closeOpenLoggersAtExit) != 0)
        return false;
    registered = true;
    registeredWithFile = registeredWithFile || hasFile;
    return true;
}

} // namespace

struct Logger::Impl {
    std::shared_ptr<Detail::QueuedLogger> fileLogger;
    std::shared_ptr<Detail::QueuedLogger> screenLogger;
    Detail::LogCallbacks callbacks;
    bool flushOnExit = true;
    bool closed = false;

    // Each writer writes out what is still queued, flushes its outputs and ends; later records
    // are dropped.
    void close() noexcept
    {
        if (closed)
            return;
        closed = true;
        if (flushOnExit) {
            fileLogger->flush();
            screenLogger->flush();
        }
        spdlog::drop(fileLoggerName);
        spdlog::drop(screenLoggerName);
        callbacks.stop();
        fileLogger->stop();
        screenLogger->stop();
    }
};

Logger::Logger(const Configuration::Logging& configuration) : impl(std::make_unique<Impl>())
{
    const auto& file = configuration.file();
    validate(file);
    const std::chrono::milliseconds writeInterval = file.writeInterval().value();

    std::vector<spdlog::sink_ptr> fileSinks;
    if (file.isEnabled().value()) {
        const std::string& directory = file.directory().value();
        const fs::path folder = directory.empty() ? Filesystem::getLogDirectory() : fs::path(directory);
        Filesystem::Detail::createPrivateDirectories(folder);
        fileSinks.push_back(createEncryptedFileSink(
            folder / logFileName(), file.maxFileSizeMB().value() * bytesPerMB, file.rotationCount().value()));
    }
    impl->fileLogger = makeLogger(fileLoggerName, std::move(fileSinks), writeInterval, "\r\n", spdlog::level::trace);

    std::vector<spdlog::sink_ptr> screenSinks;
    if (configuration.windowsDebugger().isEnabled().value())
        screenSinks.push_back(createWindowsOutputDebugStringSink());
    if (configuration.console().isEnabled().value())
        screenSinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>());
    impl->screenLogger = makeLogger(screenLoggerName, std::move(screenSinks), writeInterval, "\n", spdlog::level::info);

    // Registered only once both exist, and never half: a failed construction leaves no name behind.
    spdlog::register_logger(impl->fileLogger);
    try {
        spdlog::register_logger(impl->screenLogger);
    } catch (...) {
        spdlog::drop(fileLoggerName);
        throw;
    }
    impl->flushOnExit = configuration.flushOnExit().value();

    bool exitHandled = false;
    {
        const std::lock_guard lock(openMutex);
        exitHandled = registerExitHandler(file.isEnabled().value());
        openLoggers.push_back(this);
    }
    if (!exitHandled)
        addMessage(Log::Level::Warning, __FILE__, __LINE__,
            "Cannot register the log's exit handler: a process that exits with this logger open may end abnormally");
}

Logger::~Logger()
{
    {
        // Once out of the list, the exit handler no longer closes this logger; if it did already,
        // closing again does nothing.
        const std::lock_guard lock(openMutex);
        std::erase(openLoggers, this);
    }
    impl->close();
}

void Logger::addMessage(int level, const char* sourceFile, std::uint64_t line, const std::string& message)
{
    // The logging library knows the levels up to "off"; other numbers reach no output.
    if (level >= spdlog::level::trace && level <= spdlog::level::off) {
        const auto outputLevel = static_cast<spdlog::level::level_enum>(level);
        impl->fileLogger->log(outputLevel, "[{}:{}] {}", sourcePath(sourceFile), line, message);
        impl->screenLogger->log(spdlog::source_loc{}, outputLevel, spdlog::string_view_t(message));
    }
    impl->callbacks.publish(level, message);
}

void Logger::setCallback(const Callback& callback) { impl->callbacks.setCallback(callback); }

void Logger::setCallbackLogLevel(Severity level) { impl->callbacks.setCallbackLogLevel(level); }

Severity Logger::getCallbackLogLevel() const { return impl->callbacks.getCallbackLogLevel(); }

void Logger::flush()
{
    impl->fileLogger->flush();
    impl->screenLogger->flush();
}

namespace Detail {

bool LoggerAccess::flushUntil(Logger& logger, std::chrono::steady_clock::time_point deadline) noexcept
{
    const bool file = logger.impl->fileLogger->flushUntil(deadline);
    const bool screen = logger.impl->screenLogger->flushUntil(deadline);
    return file && screen;
}

void LoggerAccess::stopCallbacks(Logger& logger) noexcept { logger.impl->callbacks.stop(); }

void LoggerAccess::close(Logger& logger) noexcept { logger.impl->close(); }

} // namespace Detail

} // namespace Talvo::Log
