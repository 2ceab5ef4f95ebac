#pragma once

// The controller's records go to the camera API's process-wide logger, which also feeds the
// program's log window. Without a logger they are dropped; logging never throws.

#include <string>

namespace Talvo::Controller {

void logInfo(const std::string& text) noexcept;
void logWarning(const std::string& text) noexcept;
void logError(const std::string& text) noexcept;

} // namespace Talvo::Controller
