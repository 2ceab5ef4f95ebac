#pragma once

#include "Handles.h"

#include <string>
#include <vector>

namespace Talvo::NET {

// The managed class a native level maps to, tried in this order; derived classes match
// their bases.
enum class ErrorClass : int {
    Argument = 1,
    IO = 2,
    Logic = 3,
    Runtime = 4,
    Talvo = 5,
    Other = 6,
};

struct ErrorLevel {
    ErrorClass errorClass;
    std::string message;
};

struct Error {
    // Outermost first.
    std::vector<ErrorLevel> levels;
};

// The text for a cause that is no standard exception.
inline constexpr const char* unresolvedMessage = "An exception occured, but the error message could not be resolved.";

TALVO_NET_API ErrorClass classify(const std::exception& e) noexcept;

// The chain of the exception, outermost first; a cause that is no standard exception ends it
// with the unresolved text.
TALVO_NET_API std::vector<ErrorLevel> unnestException(std::exception_ptr e);

TALVO_NET_API void setCurrentApplication(const std::shared_ptr<Application>& application);

} // namespace Talvo::NET
