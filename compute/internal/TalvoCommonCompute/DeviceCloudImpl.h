#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/Point.h>
#include <TalvoCommonCompute/TimedLock.h>
#include <TalvoParallel/Array.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace Talvo {

// The points of a DeviceCloud: a rows x cols device array, row-major like a PointCloud, and
// the cloud's lock. Writers hold the lock while they change `cloud`; its extent and view never
// change.
class TALVO_COMMON_API DeviceCloudImpl {
public:
    using Points = Parallel::Array<Point, 2>;

    // Takes the array over; the lock starts free. Refuses an array without elements
    // (RuntimeError, as the runtime refuses such an extent) and one of more than INT32_MAX
    // points (ArgumentOutOfRangeException).
    explicit DeviceCloudImpl(Points&& cloud);
    // Holds the other's lock while its array moves; the new lock starts free.
    DeviceCloudImpl(DeviceCloudImpl&& other);
    DeviceCloudImpl(const DeviceCloudImpl&) = delete;
    DeviceCloudImpl& operator=(const DeviceCloudImpl&) = delete;
    DeviceCloudImpl& operator=(DeviceCloudImpl&&) = delete;

    std::int32_t rows() const { return cloud.getExtent()[0]; }
    std::int32_t cols() const { return cloud.getExtent()[1]; }

    void markModified();
    std::uint64_t getModificationCount() const { return modification.load(std::memory_order_acquire); }

    Points cloud;
    TimedLock mutex;

private:
    std::atomic<std::uint64_t> modification;
};

namespace Detail {

// For tests: runs in DeviceCloud::copyToCPU once the host cloud is made and its pages are
// mapped, before the cloud's lock is taken, so a test can act while the copy waits there. The
// caller keeps the function alive until it set null again and no copy runs it any more; null
// (the default) runs nothing.
TALVO_COMMON_API void setCopyToCPUSeam(const std::function<void()>* seam);

} // namespace Detail

} // namespace Talvo
