/*
 * Keeps log messages in memory so that a test can examine them. The object installs itself as the
 * primary logger for as long as it lives, and queries work on copies taken under the mutex.
 */
#include <TalvoTesting/CapturingLogger.h>

#include "core/LoggerSlots.h"

#include <algorithm>
#include <stdexcept>

namespace Talvo::Testing {

CapturingLogger::CapturingLogger()
{
    // Refusing a second logger matters because the destructor sets the slot to null instead of
    // restoring an earlier one.
    if (Log::Detail::primaryLogger())
        throw std::logic_error("a primary logger is already installed");
    Log::Detail::setPrimaryLogger(this);
}

CapturingLogger::~CapturingLogger() { Log::Detail::setPrimaryLogger(nullptr); }

void CapturingLogger::addMessage(int level, const char*, std::uint64_t, const std::string& message)
{
    std::lock_guard lock(mutex);
    recorded.push_back({level, message});
}

std::vector<CapturingLogger::Record> CapturingLogger::records() const
{
    std::lock_guard lock(mutex);
    return recorded;
}

std::vector<std::string> CapturingLogger::messages() const
{
    std::vector<std::string> texts;
    // records() locks and copies, so the loop itself needs no lock.
    for (const auto& r : records())
        texts.push_back(r.message);
    return texts;
}

bool CapturingLogger::contains(int level, const std::string& message) const
{
    const auto all = records();
    return std::any_of(
        all.begin(), all.end(), [&](const Record& r) { return r.level == level && r.message == message; });
}

void CapturingLogger::clear()
{
    std::lock_guard lock(mutex);
    recorded.clear();
}

} // namespace Talvo::Testing
