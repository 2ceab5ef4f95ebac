#pragma once

#include <functional>
#include <sys/types.h>

namespace Talvo::Testing {

// The kernel's id of the calling thread.
pid_t currentThreadId();

// Waits until the thread (of this process) sleeps in the kernel, blocked on a lock, a condition
// or a wait, or until `finished` returns true. Returns true when the thread was seen asleep
// while `finished` was still false. Lets a test see that a call blocks without guessing a time.
bool waitUntilAsleep(pid_t thread, const std::function<bool()>& finished);

} // namespace Talvo::Testing
