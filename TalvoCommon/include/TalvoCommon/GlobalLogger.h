#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Log.h>

namespace Talvo {
class Exception;
}

namespace Talvo::Log {

// The process-wide access point to the logger.
class TALVO_COMMON_API GlobalLogger {
public:
    // The application's logger, else the fallback logger; MissingApplicationException when neither exists.
    static LoggerInterface& get();

    // At most one token at a time.
    static NullLogger enableFallbackLogger();

private:
    friend class Talvo::Exception;
    // Whether the application's logger exists; the fallback does not count.
    static bool exists();
};

namespace Detail {
// The logger get() would return, or null; never throws.
TALVO_COMMON_API LoggerInterface* tryGetLogger() noexcept;
} // namespace Detail

} // namespace Talvo::Log
