#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <limits>

namespace Talvo {

namespace {

// One counter for the whole process, so a value names one state of one cloud.
std::uint64_t nextModificationStamp()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

DeviceCloudImpl::Points checked(DeviceCloudImpl::Points&& cloud)
{
    const Parallel::Extent<2>& extent = cloud.getExtent();
    if (extent.isEmpty())
        throw Parallel::RuntimeError("Invalid - values for each dimension must be > 0");
    // Drawing and the point files address the grid with 32-bit point numbers.
    constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
    if (extent.size() > limit)
        throw ArgumentOutOfRangeException("rows * cols", extent.size(), std::uint64_t(1), limit);
    return std::move(cloud);
}

DeviceCloudImpl::Points takenUnderLock(DeviceCloudImpl& other)
{
    other.mutex.lock();
    DeviceCloudImpl::Points cloud = std::move(other.cloud);
    other.mutex.unlock();
    return cloud;
}

} // namespace

DeviceCloudImpl::DeviceCloudImpl(Points&& points)
    : cloud(checked(std::move(points))), modification(nextModificationStamp())
{
}

DeviceCloudImpl::DeviceCloudImpl(DeviceCloudImpl&& other)
    : cloud(takenUnderLock(other)), modification(nextModificationStamp())
{
}

void DeviceCloudImpl::markModified() { modification.store(nextModificationStamp(), std::memory_order_release); }

} // namespace Talvo
