#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Talvo {

// A recursive mutex that a waiter can give up on: an engine thread waiting for it must notice
// that release, holding it, wants to join that thread. Whoever makes a waiter's stop condition
// true calls wake() afterwards.
class WorkMutex {
public:
    void lock() { lockUnless([] { return false; }); }

    // Locks, or returns false once `stop` is true and the mutex is held by another thread.
    bool lockUnless(const std::function<bool()>& stop)
    {
        std::unique_lock<std::mutex> guard(mutex);
        const std::thread::id me = std::this_thread::get_id();
        if (depth > 0 && owner == me) {
            ++depth;
            return true;
        }
        released.wait(guard, [&] { return depth == 0 || stop(); });
        if (depth != 0)
            return false;
        owner = me;
        depth = 1;
        return true;
    }

    // Notifies under the mutex: the next owner may destroy this object as soon as it has it.
    void unlock()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (--depth == 0)
            owner = std::thread::id();
        released.notify_all();
    }

    // True on the thread that holds it: inside an operation, which a client's progress callback
    // runs in.
    bool heldByCurrentThread()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return depth > 0 && owner == std::this_thread::get_id();
    }

    // Lets waiters test their stop condition again.
    void wake()
    {
        std::lock_guard<std::mutex> guard(mutex);
        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
};

} // namespace Talvo
