#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace Talvo {

// Turns at the camera driver, which must not be used by two threads at once: the live grab
// thread takes one per image set, so that every set comes from one configuration; a caller
// (a settings change, a single capture) takes one around its driver calls only, never around
// code that joins the grab thread. A waiting caller goes before the grab thread's next set,
// so a change made while live waits for one set at most.
class DriverTurns {
public:
    class [[nodiscard]] Turn {
    public:
        explicit Turn(DriverTurns& turns) : turns(&turns) {}
        Turn(Turn&& other) noexcept : turns(std::exchange(other.turns, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (turns)
                turns->release();
        }

    private:
        DriverTurns* turns;
    };

    Turn forCaller()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++callersWaiting;
        free.wait(lock, [&] { return !busy; });
        --callersWaiting;
        busy = true;
        return Turn(*this);
    }

    Turn forGrabThread()
    {
        std::unique_lock<std::mutex> lock(mutex);
        free.wait(lock, [&] { return !busy && callersWaiting == 0; });
        busy = true;
        return Turn(*this);
    }

private:
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
        free.notify_all();
    }

    std::mutex mutex;
    std::condition_variable free;
    bool busy = false;
    int callersWaiting = 0;
};

} // namespace Talvo
