#include "NetCDFLock.h"

#include <atomic>

namespace Talvo::NetCDFLock {
namespace {

std::recursive_mutex& mutex()
{
    static std::recursive_mutex instance;
    return instance;
}

std::atomic<std::uint64_t> waits{0};

} // namespace

Guard hold()
{
    Guard guard(mutex(), std::try_to_lock);
    if (!guard.owns_lock()) {
        waits.fetch_add(1, std::memory_order_relaxed);
        guard.lock();
    }
    return guard;
}

std::uint64_t contentions() { return waits.load(std::memory_order_relaxed); }

} // namespace Talvo::NetCDFLock
