/*
 * Counts each failure under a lock and prints it unless the last printed one is too recent.
 */
#include "logging/ErrorReport.h"

#include <cstdio>

namespace Talvo::Log::Detail {

ErrorReport::ErrorReport(std::string source, std::chrono::seconds interval)
    : source(std::move(source)), interval(interval)
{
}

void ErrorReport::report(const std::string& message) noexcept
{
    const std::lock_guard lock(mutex);
    ++count;
    const auto now = std::chrono::steady_clock::now();
    // Silenced reports still count: one printed, five silenced, and the next printed one is #0007.
    if (reported && now - lastReport < interval)
        return;
    reported = true;
    lastReport = now;
    std::fprintf(stderr, "[*** LOG ERROR #%04zu ***] [%s] {%s}\n", count, source.c_str(), message.c_str());
    std::fflush(stderr);
}

} // namespace Talvo::Log::Detail
