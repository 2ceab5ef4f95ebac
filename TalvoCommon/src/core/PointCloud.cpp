#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/PointCloudWriter.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/mman.h>

namespace Talvo {

namespace {

using Storage = std::unique_ptr<Point[], PointStorageRelease>;

// Sizes come from files and drivers: refuse what a 32-bit element count cannot index.
std::size_t checkedCount(std::size_t height, std::size_t width)
{
    constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
    if (height > limit)
        throw ArgumentOutOfRangeException("height", std::uint64_t(height), std::uint64_t(0), limit);
    if (width > limit)
        throw ArgumentOutOfRangeException("width", std::uint64_t(width), std::uint64_t(0), limit);
    const std::uint64_t count = std::uint64_t(height) * std::uint64_t(width);
    if (count > limit)
        throw ArgumentOutOfRangeException("height * width", count, std::uint64_t(0), limit);
    return std::size_t(count);
}

constexpr std::size_t hugePage = std::size_t(2) << 20;

// Storage for `count` points, not yet written. The kernel maps and zeroes fresh pages on their
// first write, one fault per page: for a camera frame that is most of what making its cloud
// costs, so large storage asks for huge pages (a fraction of the faults, where the system gives
// them on request). The points are written on the caller's thread: this library runs no
// threads of its own; the compute layer writes the clouds it makes on its threads.
Storage allocate(std::size_t count)
{
    if (count == 0)
        return {};
    const std::size_t bytes = count * sizeof(Point);
    const std::size_t alignment = bytes >= hugePage ? hugePage : 64;
    Storage storage(
        static_cast<Point*>(::operator new(bytes, std::align_val_t(alignment))), PointStorageRelease{alignment});
    if (alignment == hugePage)
        static_cast<void>(::madvise(storage.get(), bytes / hugePage * hugePage, MADV_HUGEPAGE));
    return storage;
}

void fillDefault(Point* points, std::size_t begin, std::size_t end)
{
    std::uninitialized_fill(points + begin, points + end, Point());
}

void copyPoints(Point* to, const Point* from, std::size_t count)
{
    if (count > 0)
        std::memcpy(to, from, count * sizeof(Point));
}

} // namespace

PointCloud::PointCloud() : impl(std::make_shared<PointCloudImpl>()) {}

PointCloud::PointCloud(std::size_t height, std::size_t width) : impl(std::make_shared<PointCloudImpl>())
{
    const std::size_t count = checkedCount(height, width);
    impl->points = allocate(count);
    impl->capacity = count;
    fillDefault(impl->points.get(), 0, count);
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

void PointCloud::resize(std::size_t height, std::size_t width)
{
    const std::size_t count = checkedCount(height, width);
    const std::size_t kept = std::min(count, size());
    if (count > impl->capacity) {
        // A failed allocation throws before anything changed.
        Storage fresh = allocate(count);
        copyPoints(fresh.get(), impl->points.get(), kept);
        fillDefault(fresh.get(), kept, count);
        impl->points = std::move(fresh);
        impl->capacity = count;
    } else {
        // Points beyond the kept ones may hold what an earlier, larger size left there.
        fillDefault(impl->points.get(), kept, count);
    }
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

PointCloud PointCloud::clone() const
{
    PointCloud copy = PointCloudWriter::unset(height(), width());
    copyPoints(copy.dataPtr(), dataPtr(), size());
    return copy;
}

PointCloud PointCloudWriter::unset(std::size_t height, std::size_t width)
{
    const std::size_t count = checkedCount(height, width);
    PointCloud cloud;
    cloud.impl->points = allocate(count);
    cloud.impl->capacity = count;
    cloud.impl->height = std::int32_t(height);
    cloud.impl->width = std::int32_t(width);
    return cloud;
}

} // namespace Talvo
