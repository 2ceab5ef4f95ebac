#pragma once

#include <TalvoCommon/Log.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Talvo::Testing {

// Stands in for the application's logger while it lives: records every message so a test
// can check exact texts. Callbacks are not supported.
class CapturingLogger final : public Log::LoggerInterface {
public:
    struct Record {
        int level;
        std::string message;
    };

    CapturingLogger();
    ~CapturingLogger() override;
    CapturingLogger(const CapturingLogger&) = delete;
    CapturingLogger& operator=(const CapturingLogger&) = delete;

    void addMessage(int level, const char* sourceFile, std::uint64_t line, const std::string& message) override;
    void setCallback(const Log::Callback&) override {}
    void setCallbackLogLevel(Log::Severity) override {}
    Log::Severity getCallbackLogLevel() const override { return Log::Severity::Info; }
    void flush() override {}

    std::vector<Record> records() const;
    std::vector<std::string> messages() const;
    // Whether some record has exactly this level and text.
    bool contains(int level, const std::string& message) const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<Record> recorded;
};

} // namespace Talvo::Testing
