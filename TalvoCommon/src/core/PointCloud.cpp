#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/PointCloud.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Talvo {

namespace {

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

// The kernel maps and zeroes the pages of fresh storage on first write, one fault per page; for
// a camera frame that is most of what creating its cloud costs. Several threads have the kernel
// map the storage before the points are written, each a share of the pages.
void populateInParallel(void* storage, std::size_t bytes)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(storage) + page - 1) / page * page;
    const std::uintptr_t end = (std::uintptr_t(storage) + bytes) / page * page;
    if (end <= first)
        return;
    // Huge pages, where the system gives them on request, need a fraction of the faults.
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    const std::uintptr_t hugeFirst = (first + hugePage - 1) / hugePage * hugePage;
    const std::uintptr_t hugeEnd = end / hugePage * hugePage;
    if (hugeEnd > hugeFirst)
        ::madvise(reinterpret_cast<void*>(hugeFirst), hugeEnd - hugeFirst, MADV_HUGEPAGE);
    const std::size_t pages = (end - first) / page;
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::size_t share = (pages + threads - 1) / threads;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < threads && i * share < pages; ++i) {
        const std::uintptr_t from = first + i * share * page;
        const std::size_t length = std::min(share, pages - i * share) * page;
        // Without the advice (older kernels) the faults simply happen while the points are written.
        workers.emplace_back([from, length] { ::madvise(reinterpret_cast<void*>(from), length, MADV_POPULATE_WRITE); });
    }
    for (auto& worker : workers)
        worker.join();
}

void makePoints(std::vector<Point>& points, std::size_t count)
{
    if (points.empty() && count * sizeof(Point) >= parallelBytes) {
        std::vector<Point> fresh;
        fresh.reserve(count);
        populateInParallel(fresh.data(), count * sizeof(Point));
        fresh.resize(count);
        points.swap(fresh);
        return;
    }
    points.resize(count);
}

} // namespace

PointCloud::PointCloud() : impl(std::make_shared<PointCloudImpl>()) {}

PointCloud::PointCloud(std::size_t height, std::size_t width) : impl(std::make_shared<PointCloudImpl>())
{
    makePoints(impl->points, checkedCount(height, width));
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

void PointCloud::resize(std::size_t height, std::size_t width)
{
    impl->points.resize(checkedCount(height, width));
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

PointCloud PointCloud::clone() const
{
    PointCloud copy;
    *copy.impl = *impl;
    return copy;
}

} // namespace Talvo
