#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Talvo {

class DeviceCloudImpl;

// Shared handle of an organised grid of points resident on a compute device, with a timed
// lock. Copies share the points and the lock; clone() makes an independent copy on the same
// device. Every operation but isEmpty throws LogicException "No DeviceCloud implementation" on
// an empty handle.
//
// Whoever writes the points holds the lock while writing and calls markModified() before
// releasing it, so drawing clients can compare getModificationCount() to see a change.
class TALVO_COMMON_API DeviceCloud {
public:
    // An empty handle.
    DeviceCloud();
    // Uploads the points to the default view of the default accelerator.
    explicit DeviceCloud(const PointCloud& pointCloud);
    // Uploads the points to the given device.
    DeviceCloud(const PointCloud& pointCloud, ComputeDevice device);
    // A deep copy of the given points on the view they live on; the source's lock is not taken.
    explicit DeviceCloud(const DeviceCloudImpl& impl);
    // Adopts a freshly made implementation without copying it (the system's libraries create
    // clouds of a given size this way). ArgumentNullException when it is null.
    explicit DeviceCloud(std::shared_ptr<DeviceCloudImpl> impl);

    // A deep copy on the same device; takes no lock, so a concurrent writer can tear it.
    DeviceCloud clone() const;

    std::uint64_t rows() const;
    std::uint64_t cols() const;
    bool isEmpty() const;

    // The points in host memory, read under the cloud's lock so that a writer holding the lock
    // is never seen half-way; the lock is free again when this returns or throws.
    PointCloud copyToCPU();

    DeviceCloudImpl& getImpl();
    const DeviceCloudImpl& getImpl() const;

    void lock();
    bool tryLock();
    // Zero or less makes one attempt.
    bool tryLockFor(const std::chrono::milliseconds& timeout);
    // Also on a free lock; the lock has no owner.
    void unlock();

    // Records that the points changed.
    void markModified();
    // Changes whenever the points change; no two clouds of the process share a value, so a
    // client that switches clouds sees a change too.
    std::uint64_t getModificationCount() const;

private:
    DeviceCloudImpl& checkedImpl() const;

    std::shared_ptr<DeviceCloudImpl> impl;
};

} // namespace Talvo
