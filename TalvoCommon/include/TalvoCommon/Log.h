#pragma once

#include <TalvoCommon/Export.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace Talvo::Log {

// A lower number is more severe.
enum class Severity : std::int32_t {
    Error = 0,
    Warning = 1,
    Info = 2,
    Debug = 3,
    Trace = 4,
};

// The levels of addMessage, the logging library's numbers: a higher number is more severe.
namespace Level {
inline constexpr int Trace = 0;
inline constexpr int Debug = 1;
inline constexpr int Info = 2;
inline constexpr int Warning = 3;
inline constexpr int Error = 4;
} // namespace Level

// The severity of an addMessage level; std::out_of_range for a number outside Trace to Error.
TALVO_COMMON_API Severity severityOfLevel(int level);

// The addMessage level of a severity.
constexpr int levelOf(Severity severity) { return Level::Error - static_cast<int>(severity); }

// One record as a log callback receives it.
class TALVO_COMMON_API Event {
public:
    Event(Severity severity, std::string message) : severity(severity), message(std::move(message)) {}

    Severity getSeverity() const { return severity; }
    const std::string& getMessage() const { return message; }

private:
    Severity severity;
    std::string message;
};

using Callback = std::function<void(Event&&)>;

// addMessage takes the levels of Log::Level.
class TALVO_COMMON_API LoggerInterface {
public:
    virtual void addMessage(int level, const char* sourceFile, std::uint64_t line, const std::string& message) = 0;
    virtual void setCallback(const Callback& callback) = 0;
    virtual void setCallbackLogLevel(Severity level) = 0;
    virtual Severity getCallbackLogLevel() const = 0;
    virtual void flush() = 0;
    virtual ~LoggerInterface();
};

// Discards everything.
class TALVO_COMMON_API DummyLogger final : public LoggerInterface {
public:
    void addMessage(int, const char*, std::uint64_t, const std::string&) override {}
    void setCallback(const Callback&) override {}
    void setCallbackLogLevel(Severity) override {}
    Severity getCallbackLogLevel() const override { return Severity::Error; }
    void flush() override {}
};

// Token of the fallback logger: while it lives, logging without an application is discarded
// instead of failing.
class TALVO_COMMON_API NullLogger {
public:
    NullLogger(NullLogger&& other) noexcept;
    NullLogger& operator=(NullLogger&& other) noexcept;
    NullLogger(const NullLogger&) = delete;
    NullLogger& operator=(const NullLogger&) = delete;
    ~NullLogger();

private:
    friend class GlobalLogger;
    NullLogger();
    void release() noexcept;

    std::unique_ptr<DummyLogger> logger;
};

namespace Detail {
// The logger GlobalLogger::get() would return, or null; never throws.
TALVO_COMMON_API LoggerInterface* tryGetLogger() noexcept;
} // namespace Detail

TALVO_COMMON_API std::string toString(Severity severity);
TALVO_COMMON_API std::string toString(const Event& event);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, Severity severity);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, const Event& event);

} // namespace Talvo::Log
