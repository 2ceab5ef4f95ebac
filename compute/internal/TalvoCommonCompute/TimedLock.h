#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Talvo {

// A lock without owner that can be waited for with a time limit. Not recursive, not fair:
// unlock wakes one waiter, and a thread arriving at that moment may take the lock first.
class TALVO_COMMON_TEST_API TimedLock {
public:
    void lock();
    bool tryLock();
    // Waits until the steady clock reaches now + timeout; zero or less makes one attempt.
    bool tryLockFor(const std::chrono::milliseconds& timeout);
    void unlock();

private:
    std::mutex mutex;
    std::condition_variable released;
    // 0 free, all bits set held.
    std::uint32_t locked = 0;
};

} // namespace Talvo
