/*
 * Builds a lock from a flag, a mutex and a condition variable: a waiter sleeps until the flag is
 * zero and sets it before letting go of the mutex, so one waiter at a time gets it. The flag
 * records no owner, so any thread may unlock, and a second lock by the holder blocks.
 */
#include <TalvoCommonCompute/TimedLock.h>

namespace Talvo {

namespace {
constexpr std::uint32_t held = 0xffffffffu;
}

void TimedLock::lock()
{
    std::unique_lock guard(mutex);
    released.wait(guard, [this] { return locked == 0; });
    locked = held;
}

bool TimedLock::tryLock()
{
    const std::lock_guard guard(mutex);
    if (locked != 0)
        return false;
    locked = held;
    return true;
}

bool TimedLock::tryLockFor(const std::chrono::milliseconds& timeout)
{
    // A timeout beyond the clock's range waits without limit instead of overflowing.
    const auto now = std::chrono::steady_clock::now();
    const auto range
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    const auto deadline = timeout >= range ? std::chrono::steady_clock::time_point::max() : now + timeout;
    std::unique_lock guard(mutex);
    // The flag is tested even when the deadline has passed, so a zero or negative timeout still
    // takes a free lock.
    if (!released.wait_until(guard, deadline, [this] { return locked == 0; }))
        return false;
    locked = held;
    return true;
}

void TimedLock::unlock()
{
    {
        const std::lock_guard guard(mutex);
        locked = 0;
    }
    released.notify_one();
}

} // namespace Talvo
