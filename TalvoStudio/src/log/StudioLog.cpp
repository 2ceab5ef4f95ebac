/*
 * Passes messages to the common logger at info, warning or error level. Without a logger the
 * message is dropped, and exceptions are swallowed because one leaving a noexcept function would
 * end the program.
 */
#include <TalvoStudio/StudioLog.h>

#include <TalvoCommon/Log.h>

namespace Talvo::StudioLog {

namespace {

void log(int level, const std::string& text) noexcept
{
    try {
        if (Log::LoggerInterface* logger = Log::Detail::tryGetLogger())
            logger->addMessage(level, __FILE__, __LINE__, text);
    } catch (...) {
    }
}

} // namespace

void logInfo(const std::string& text) noexcept { log(Log::Level::Info, text); }
void logWarning(const std::string& text) noexcept { log(Log::Level::Warning, text); }
void logError(const std::string& text) noexcept { log(Log::Level::Error, text); }

} // namespace Talvo::StudioLog
