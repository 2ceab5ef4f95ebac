#pragma once

namespace Talvo::Testing {

// Linking the TalvoTestingDecimalComma object library into a test program runs every one of its
// tests under a decimal-comma locale ("de_DE.UTF-8"), set the way Qt sets it from the
// environment: the C library's locale. No stored or written number may change with it.
// Whether that locale is installed and in force.
bool decimalCommaLocaleActive();

} // namespace Talvo::Testing
