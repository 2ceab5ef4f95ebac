/*
 * Builds exceptions that log themselves, and turns exceptions with their nested causes into text.
 * A new exception is logged as a warning only when a primary logger exists and the thread is not
 * one of the logger's own; the fallback logger does not count here. The stream operator for
 * exceptions goes through toString(), so streamed text shows the causes too.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include "core/LoggerSlots.h"

#include <sstream>

namespace Talvo {

Exception::Exception(const std::string& message) : message(message)
{
    if (!Log::GlobalLogger::exists() || Log::Detail::isLoggerThread())
        return;
    try {
        Log::GlobalLogger::get().addMessage(
            Log::Level::Warning, __FILE__, __LINE__, "Creating exception with message: " + this->message);
    } catch (...) {
        // The exception being built matters more than its log line.
    }
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return message.c_str(); }

MissingApplicationException::MissingApplicationException()
    : LogicException("The requested operation is not available without an instance of Talvo::Applicaton")
{
}

namespace {

// Reaches the cause by rethrowing it and recurses with a deeper indent: the first cause stands
// after 4 spaces, its own cause after 8. Without a nested cause rethrow_if_nested does nothing and
// the chain ends; a cause not derived from std::exception ends it as well.
void appendChain(std::string& text, const std::exception& e, int depth)
{
    text += e.what();
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        text += "\n" + std::string(4 * (depth + 1), ' ') + "+ ";
        appendChain(text, cause, depth + 1);
    } catch (...) {
        text += "\n" + std::string(4 * (depth + 1), ' ') + "+ Exception of unknown type (no message)";
    }
}

template <class Duration> std::ostream& writeDuration(std::ostream& os, Duration d, const char* unit)
{
    // The count is printed as it is, never converted to a larger unit: 1500 ms gives "1500
    // milliseconds".
    return os << static_cast<long long>(d.count()) << unit;
}

} // namespace

std::string toString(const std::exception& e)
{
    std::string text;
    appendChain(text, e, 0);
    return text;
}

namespace Serialization {

std::ostream& operator<<(std::ostream& os, const std::exception& e) { return os << Talvo::toString(e); }

std::ostream& operator<<(std::ostream& os, const NameValuePair& pair) { return os << pair.name << ": " << pair.value; }

std::ostream& operator<<(std::ostream& os, std::chrono::seconds d) { return writeDuration(os, d, " seconds"); }

std::ostream& operator<<(std::ostream& os, std::chrono::milliseconds d)
{
    return writeDuration(os, d, " milliseconds");
}

std::ostream& operator<<(std::ostream& os, std::chrono::microseconds d)
{
    return writeDuration(os, d, " microseconds");
}

std::ostream& operator<<(std::ostream& os, std::chrono::nanoseconds d) { return writeDuration(os, d, " nanoseconds"); }

} // namespace Serialization
} // namespace Talvo
