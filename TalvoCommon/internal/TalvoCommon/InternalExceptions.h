#pragma once

// Argument and controller exceptions. Header-only: their message rules are compiled into
// every library that throws them.

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/Log.h>

#include <TalvoCommon/BoostFormat.h>

#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

namespace Talvo {

namespace Detail {

// One value as text: integers in decimal, bool as 1/0, floating point with the stream's
// default six significant digits; anything else through its stream operator.
template <class T> std::string valueToString(const T& value)
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    if constexpr (std::is_same_v<T, bool>) {
        os << (value ? '1' : '0');
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        os << static_cast<long long>(value);
    } else if constexpr (std::is_integral_v<T>) {
        os << static_cast<unsigned long long>(value);
    } else {
        using Serialization::operator<<;
        os << value;
    }
    return os.str();
}

inline std::string withFullStop(const std::string& message)
{
    if (!message.empty() && message.back() == '.')
        return message;
    return message + ".";
}

inline std::string makeInvalidArgumentMessage(const std::string& message, const std::string& parameterName)
{
    if (message.empty() && parameterName.empty())
        return "A parameter was invalid in the current context - no further information was specified.";
    try {
        std::string text;
        if (!parameterName.empty())
            text = "Parameter '" + parameterName + "' was invalid. ";
        if (!message.empty())
            text += withFullStop(message);
        return text;
    } catch (...) {
        return "Failed to parse information about the invalid parameter. " + message;
    }
}

template <class T>
std::string makeInvalidArgumentMessage(const std::string& message, const std::string& parameterName, const T& value)
{
    std::ostringstream os;
    os << (message.empty() ? std::string("No error details.") : withFullStop(message)) << " Invalid parameter: ";
    using Serialization::operator<<;
    os << Serialization::NameValuePair{
        parameterName.empty() ? std::string("N/A") : parameterName, valueToString(value)};
    return os.str();
}

template <class T>
std::string makeOutOfRangeMessage(const std::string& parameterName, T value, T minimum, T maximum) noexcept
{
    try {
        if (parameterName.empty())
            return "A parameter had a value that was outside the range of valid values - no further information was "
                   "specified.";
        return "Parameter '" + parameterName + "' was invalid. The valid value range for the parameter is ["
            + valueToString(minimum) + ", " + valueToString(maximum)
            + "] but the passed value was: " + valueToString(value);
    } catch (...) {
        try {
            return "A parameter was outside the range of valid values. Failed to parse any additional information "
                   "about invalid parameter.";
        } catch (...) {
            return {};
        }
    }
}

} // namespace Detail

class TALVO_COMMON_API ArgumentInvalidException : public ArgumentException {
public:
    ArgumentInvalidException(const std::string& message, const std::string& parameterName)
        : ArgumentException(Detail::makeInvalidArgumentMessage(message, parameterName))
    {
    }

    template <class T>
    ArgumentInvalidException(const std::string& message, const std::string& parameterName, const T& value)
        : ArgumentException(Detail::makeInvalidArgumentMessage(message, parameterName, value))
    {
    }
};

class TALVO_COMMON_API ArgumentNullException : public ArgumentInvalidException {
public:
    explicit ArgumentNullException(const std::string& parameterName)
        : ArgumentInvalidException("A valid pointer was expected, but the parameter was null.", parameterName)
    {
    }
};

class TALVO_COMMON_API ArgumentOutOfRangeException : public ArgumentException {
public:
    // The value and its bounds share one numeric type (int, unsigned, float, or a 64-bit
    // size where a count from outside is refused).
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
        ArgumentOutOfRangeException(const std::string& parameterName, T value, T minimum, T maximum)
        : ArgumentException(Detail::makeOutOfRangeMessage(parameterName, value, minimum, maximum))
    {
    }
};

// A failed operation of the projector controller.
class TALVO_COMMON_API DLPCException : public RuntimeException {
public:
    explicit DLPCException(const std::string& message) : RuntimeException(message) {}

    // The code goes to the log only; without a logger it is not logged, so the device
    // failure is never replaced by a logging error.
    DLPCException(const std::string& message, int errorCode) : RuntimeException(message)
    {
        if (auto* logger = Log::Detail::tryGetLogger()) {
            try {
                logger->addMessage(Log::Level::Trace, __FILE__, __LINE__,
                    (boost::format("DLPC operation failed with error code: %1%)") % errorCode).str());
            } catch (...) {
            }
        }
    }
};

} // namespace Talvo
