#pragma once

#include <string>
#include <vector>

// The calls the test driver plug-ins received, in order, shared by every plug-in and the test
// program of one process (it lives in a shared library of its own).
namespace Talvo::Testing::DriverCallLog {

#define TALVO_DRIVER_CALL_LOG_API __attribute__((visibility("default")))

TALVO_DRIVER_CALL_LOG_API void record(const std::string& entry);
TALVO_DRIVER_CALL_LOG_API std::vector<std::string> entries();
TALVO_DRIVER_CALL_LOG_API void clear();

} // namespace Talvo::Testing::DriverCallLog
