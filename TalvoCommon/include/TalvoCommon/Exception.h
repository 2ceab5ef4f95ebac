#pragma once

#include <TalvoCommon/Export.h>

#include <chrono>
#include <exception>
#include <ostream>
#include <string>

namespace Talvo {

// Root of every exception the system throws. Holds only its message, built once.
// Constructing one while the application's logger exists leaves a warning in the log.
class TALVO_COMMON_API Exception : public std::exception {
public:
    Exception(const Exception&) = default;
    Exception(Exception&&) noexcept = default;
    Exception& operator=(const Exception&) = default;
    Exception& operator=(Exception&&) noexcept = default;
    ~Exception() override;

    const char* what() const noexcept override;

protected:
    explicit Exception(const std::string& message);

private:
    std::string message;
};

class TALVO_COMMON_API ArgumentException : public Exception {
protected:
    explicit ArgumentException(const std::string& message) : Exception(message) {}
};

class TALVO_COMMON_API RuntimeException : public Exception {
public:
    explicit RuntimeException(const std::string& message) : Exception(message) {}
};

class TALVO_COMMON_API IOException : public Exception {
public:
    explicit IOException(const std::string& message) : Exception(message) {}
};

class TALVO_COMMON_API LogicException : public Exception {
public:
    explicit LogicException(const std::string& message) : Exception(message) {}
};

// Thrown when logging is used while no application object (and no fallback logger) exists.
class TALVO_COMMON_API MissingApplicationException : public LogicException {
public:
    MissingApplicationException();
};

// The exception's text followed by its nested causes, one per line, indented by depth.
TALVO_COMMON_API std::string toString(const std::exception& e);

namespace Serialization {

struct NameValuePair {
    std::string name;
    std::string value;
};

TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, const std::exception& e);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, const NameValuePair& pair);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, std::chrono::seconds d);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, std::chrono::milliseconds d);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, std::chrono::microseconds d);
TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, std::chrono::nanoseconds d);

} // namespace Serialization
} // namespace Talvo
