#pragma once

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Export.h>
#include <TalvoCommon/Log.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Talvo::Log {

namespace Detail {
class LoggerAccess;
} // namespace Detail

// The application's logger: an encrypted, size-rotated log file (every level) and the screen
// outputs, console and debugger (info and above), each written by a thread of its own so a
// caller never waits for them; plus the client's log callback.
class TALVO_COMMON_API Logger final : public LoggerInterface {
public:
    // Fails on a configuration it cannot follow (RuntimeException naming the key), a log
    // folder it cannot create or a log file it cannot open.
    explicit Logger(const Configuration::Logging& configuration);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger() override;

    void addMessage(int level, const char* sourceFile, std::uint64_t line, const std::string& message) override;
    void setCallback(const Callback& callback) override;
    void setCallbackLogLevel(Severity level) override;
    Severity getCallbackLogLevel() const override;
    // Waits until everything logged before is written and flushed.
    void flush() override;

private:
    friend class Detail::LoggerAccess;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Talvo::Log
