#pragma once

// The program's own records go to the camera API's process-wide logger, which also feeds the
// log window. Without a logger they are dropped; logging never throws.

#include <string>

namespace Talvo::StudioLog {

void logInfo(const std::string& text) noexcept;
void logWarning(const std::string& text) noexcept;
void logError(const std::string& text) noexcept;

} // namespace Talvo::StudioLog
