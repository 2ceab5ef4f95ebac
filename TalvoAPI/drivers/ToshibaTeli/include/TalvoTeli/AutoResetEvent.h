#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Talvo::Teli {

// An event that a camera SDK sets when a stream request completes. Setting it twice before a
// wait counts once; a successful wait resets it.
class AutoResetEvent {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        changed.notify_one();
    }

    // True when the event was set within the time-out; it is then reset.
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, timeout, [this] { return signalled; }))
            return false;
        signalled = false;
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

} // namespace Talvo::Teli
