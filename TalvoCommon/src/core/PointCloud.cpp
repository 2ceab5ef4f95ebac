#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/PointCloudWriter.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <vector>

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

// Below this many bytes one thread is as fast as several.
constexpr std::size_t parallelBytes = std::size_t(8) << 20;
constexpr std::size_t hugePage = std::size_t(2) << 20;

// Storage for `count` points, not yet written. The kernel maps and zeroes fresh pages on their
// first write, one fault per page: for a camera frame that is most of what making its cloud
// costs, so large storage asks for huge pages (a fraction of the faults, where the system gives
// them on request) and is written on several threads (inShares).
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

// Runs task(begin, end) over shares of [0, count) points: on the calling thread alone for a
// few points, else on several threads, the caller taking the first share. The first exception
// of a share is rethrown once every share has ended.
template <typename Task> void inShares(std::size_t count, const Task& task)
{
    if (count == 0)
        return;
    const std::size_t threads = count * sizeof(Point) < parallelBytes
        ? 1
        : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&](std::size_t share) {
        try {
            task(count * share / threads, count * (share + 1) / threads);
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    std::size_t started = 1;
    for (; started < threads; ++started) {
        try {
            workers.emplace_back(run, started);
        } catch (const std::system_error&) {
            break; // no more threads: the caller runs the remaining shares
        }
    }
    run(0);
    for (std::size_t share = started; share < threads; ++share)
        run(share);
    for (auto& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void fillDefault(Point* points, std::size_t begin, std::size_t end)
{
    std::uninitialized_fill(points + begin, points + end, Point());
}

void copyPoints(Point* to, const Point* from, std::size_t begin, std::size_t end)
{
    if (end > begin)
        std::memcpy(to + begin, from + begin, (end - begin) * sizeof(Point));
}

} // namespace

PointCloud::PointCloud() : impl(std::make_shared<PointCloudImpl>()) {}

PointCloud::PointCloud(std::size_t height, std::size_t width) : impl(std::make_shared<PointCloudImpl>())
{
    const std::size_t count = checkedCount(height, width);
    impl->points = allocate(count);
    impl->capacity = count;
    Point* points = impl->points.get();
    inShares(count, [points](std::size_t begin, std::size_t end) { fillDefault(points, begin, end); });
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
        Point* to = fresh.get();
        const Point* from = impl->points.get();
        inShares(count, [to, from, kept](std::size_t begin, std::size_t end) {
            copyPoints(to, from, begin, std::min(end, kept));
            fillDefault(to, std::max(begin, kept), end);
        });
        impl->points = std::move(fresh);
        impl->capacity = count;
    } else {
        // Points beyond the kept ones may hold what an earlier, larger size left there.
        Point* added = impl->points.get() + kept;
        inShares(count - kept, [added](std::size_t begin, std::size_t end) { fillDefault(added, begin, end); });
    }
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

PointCloud PointCloud::clone() const
{
    const Point* from = impl->points.get();
    return PointCloudWriter::write(
        height(), width(), [from](Point* to, std::size_t begin, std::size_t end) { copyPoints(to, from, begin, end); });
}

PointCloud PointCloudWriter::write(std::size_t height, std::size_t width, const Share& share)
{
    const std::size_t count = checkedCount(height, width);
    PointCloud cloud;
    cloud.impl->points = allocate(count);
    cloud.impl->capacity = count;
    Point* points = cloud.impl->points.get();
    inShares(count, [&share, points](std::size_t begin, std::size_t end) { share(points, begin, end); });
    cloud.impl->height = std::int32_t(height);
    cloud.impl->width = std::int32_t(width);
    return cloud;
}

} // namespace Talvo
