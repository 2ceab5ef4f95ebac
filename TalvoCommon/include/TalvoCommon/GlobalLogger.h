#pragma once

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Export.h>
#include <TalvoCommon/Log.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Talvo {
class Exception;
}

namespace Talvo::Log {

class Logger;

// The process-wide access point to the logger, and the owner of the application's logger:
// while an owner lives, its Logger is the one get() returns, and its crash handlers are
// installed. At most one owner at a time.
class TALVO_COMMON_API GlobalLogger {
public:
    // LogicException "The global logger is already created" while another owner lives.
    explicit GlobalLogger(const Configuration::Logging& configuration);
    GlobalLogger(GlobalLogger&& other) noexcept;
    GlobalLogger& operator=(GlobalLogger&&) = delete;
    GlobalLogger(const GlobalLogger&) = delete;
    GlobalLogger& operator=(const GlobalLogger&) = delete;
    ~GlobalLogger();

    void setCallback(const Callback& callback);
    void setCallbackLogLevel(Severity level);
    Severity getCallbackLogLevel() const;

    // The application's logger, else the fallback logger; MissingApplicationException when neither exists.
    static LoggerInterface& get();

    // At most one token at a time.
    static NullLogger enableFallbackLogger();

private:
    friend class Talvo::Exception;
    // Whether the application's logger exists; the fallback does not count.
    static bool exists();

    Logger& owned() const;

    std::unique_ptr<Logger> logger;
    std::vector<std::int32_t> crashHandlerSignals;
};

} // namespace Talvo::Log
