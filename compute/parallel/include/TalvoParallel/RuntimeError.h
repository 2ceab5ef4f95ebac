#pragma once

#include <stdexcept>
#include <string>

namespace Talvo::Parallel {

// Failures of the data-parallel runtime itself (invalid extents, mismatched copies); callers let
// them pass unchanged.
class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Talvo::Parallel
