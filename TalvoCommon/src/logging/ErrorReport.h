#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace Talvo::Log::Detail {

// Failures of the logging machinery itself cannot go through the logger: they go to the
// standard error stream, at most once per interval, with a count of all that occurred.
class ErrorReport {
public:
    ErrorReport(std::string source, std::chrono::seconds interval = std::chrono::minutes(1));

    void report(const std::string& message) noexcept;

private:
    std::string source;
    std::chrono::seconds interval;
    std::mutex mutex;
    std::chrono::steady_clock::time_point lastReport{};
    bool reported = false;
    std::size_t count = 0;
};

} // namespace Talvo::Log::Detail
