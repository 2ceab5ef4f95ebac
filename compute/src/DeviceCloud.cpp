/*
 * Keeps a grid of points in accelerator memory behind a handle whose copies share one
 * implementation, and with it one lock and one modification stamp. Host points enter through
 * upload and leave through copyToCPU, while clone and the constructor from an implementation copy
 * the points into a new one with its own free lock. Every method except isEmpty goes through
 * checkedImpl, so an empty handle throws a LogicException. copyToCPU takes the lock itself and the
 * lock is not recursive, so a caller that already holds it would wait forever.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoCommonCompute/HostCloud.h>

#include <atomic>
#include <functional>
#include <limits>

namespace Talvo {

namespace {

// Extents are signed 32-bit numbers. Without this check the cast could silently give another size:
// 4294967298 would become 2. Only the upper bound is tested, so zero passes.
std::int32_t checkedExtent(const char* name, std::size_t value)
{
    constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
    if (value > limit)
        throw ArgumentOutOfRangeException(name, std::uint64_t(value), std::uint64_t(0), limit);
    return std::int32_t(value);
}

std::shared_ptr<DeviceCloudImpl> upload(const PointCloud& pointCloud, const Parallel::AcceleratorView& view)
{
    const std::int32_t rows = checkedExtent("height", pointCloud.height());
    const std::int32_t cols = checkedExtent("width", pointCloud.width());
    DeviceCloudImpl::Points points(rows, cols, view);
    const Point* first = pointCloud.dataPtr();
    // The length comes from the new array, so the host points must lie contiguously from dataPtr
    // for rows * cols points.
    Parallel::copy(first, first + points.size(), points);
    return std::make_shared<DeviceCloudImpl>(std::move(points));
}

// Does not take the source's lock, so cloning a locked cloud does not block. A caller that needs
// one consistent state must keep writers away during the copy.
std::shared_ptr<DeviceCloudImpl> deepCopy(const DeviceCloudImpl& source)
{
    DeviceCloudImpl::Points points(source.cloud.getExtent(), source.cloud.getAcceleratorView());
    Parallel::copy(source.cloud, points);
    // Work pending on the view is finished before the new cloud is handed out.
    points.getAcceleratorView().wait();
    return std::make_shared<DeviceCloudImpl>(std::move(points));
}

// Releases the cloud's lock on every way out.
class LockGuard {
public:
    explicit LockGuard(TimedLock& lock) : lock(lock) { lock.lock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { lock.unlock(); }

private:
    TimedLock& lock;
};

// Read on every copy: one atomic load, no lock, when no test set it.
std::atomic<const std::function<void()>*> copyToCPUSeam{nullptr};

} // namespace

void Detail::setCopyToCPUSeam(const std::function<void()>* seam)
{
    // Stores the address, not a copy: the function must outlive its use here, and null switches it
    // off. The release pairs with the acquire in copyToCPU, so a thread that sees the pointer also
    // sees the finished function.
    copyToCPUSeam.store(seam, std::memory_order_release);
}

DeviceCloud::DeviceCloud() = default;

DeviceCloud::DeviceCloud(const PointCloud& pointCloud)
    : impl(upload(pointCloud, Parallel::Accelerator().getDefaultView()))
{
}

DeviceCloud::DeviceCloud(const PointCloud& pointCloud, ComputeDevice device)
    : impl(upload(pointCloud, device.getImpl().view))
{
}

DeviceCloud::DeviceCloud(const DeviceCloudImpl& source) : impl(deepCopy(source)) {}

DeviceCloud::DeviceCloud(std::shared_ptr<DeviceCloudImpl> adopted) : impl(std::move(adopted))
{
    // Tests the member, because the parameter has already been moved from.
    if (!impl)
        throw ArgumentNullException("impl");
}

DeviceCloudImpl& DeviceCloud::checkedImpl() const
{
    if (!impl)
        throw LogicException("No DeviceCloud implementation");
    return *impl;
}

DeviceCloud DeviceCloud::clone() const { return DeviceCloud(checkedImpl()); }

std::uint64_t DeviceCloud::rows() const { return std::uint64_t(checkedImpl().rows()); }

std::uint64_t DeviceCloud::cols() const { return std::uint64_t(checkedImpl().cols()); }

bool DeviceCloud::isEmpty() const { return !impl; }

PointCloud DeviceCloud::copyToCPU()
{
    DeviceCloudImpl& source = checkedImpl();
    // The host storage is made and its pages mapped before the lock is taken: that is most of
    // the time of a first copy, and a writer waiting for the lock must not wait for it.
    PointCloud result = HostCloud::mapped(std::size_t(source.rows()), std::size_t(source.cols()));
    if (const std::function<void()>* seam = copyToCPUSeam.load(std::memory_order_acquire))
        (*seam)();
    const LockGuard guard(source.mutex);
    // The bytes are read directly from the array below, so kernels still writing on the view must
    // finish first.
    source.cloud.getAcceleratorView().wait();
    Parallel::Detail::copyBytes(result.dataPtr(), source.cloud.data(), std::uint64_t(result.size()) * sizeof(Point));
    return result;
}

DeviceCloudImpl& DeviceCloud::getImpl() { return checkedImpl(); }

const DeviceCloudImpl& DeviceCloud::getImpl() const { return checkedImpl(); }

void DeviceCloud::lock() { checkedImpl().mutex.lock(); }

bool DeviceCloud::tryLock() { return checkedImpl().mutex.tryLock(); }

bool DeviceCloud::tryLockFor(const std::chrono::milliseconds& timeout)
{
    return checkedImpl().mutex.tryLockFor(timeout);
}

void DeviceCloud::unlock() { checkedImpl().mutex.unlock(); }

void DeviceCloud::markModified() { checkedImpl().markModified(); }

std::uint64_t DeviceCloud::getModificationCount() const { return checkedImpl().getModificationCount(); }

} // namespace Talvo
