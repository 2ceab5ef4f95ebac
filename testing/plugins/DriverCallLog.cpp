/*
 * Keeps one mutex-guarded list of call entries for the process; readers get a copy, so later
 * records never change what they hold.
 */
#include <TalvoTesting/DriverCallLog.h>

#include <mutex>

namespace Talvo::Testing::DriverCallLog {

namespace {

std::mutex mutex;
std::vector<std::string> recorded;

} // namespace

void record(const std::string& entry)
{
    std::lock_guard lock(mutex);
    recorded.push_back(entry);
}

std::vector<std::string> entries()
{
    std::lock_guard lock(mutex);
    return recorded;
}

void clear()
{
    std::lock_guard lock(mutex);
    recorded.clear();
}

} // namespace Talvo::Testing::DriverCallLog
