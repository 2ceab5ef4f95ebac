#include <TalvoCommon/PointCloudWriter.h>
#include <TalvoCommonCompute/HostCloud.h>
#include <TalvoParallel/Array.h>
#include <TalvoParallel/ParallelForEach.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace Talvo::HostCloud {

namespace {

// Points per unit of work: a quarter of a megabyte, a few hundred units for a camera frame.
constexpr std::uint64_t grain = (std::uint64_t(1) << 18) / sizeof(Point);
// Below this many points one thread is as fast as several.
constexpr std::uint64_t serialBelow = Parallel::Detail::kParallelBytesFrom / sizeof(Point);

} // namespace

PointCloud write(std::size_t height, std::size_t width, const Share& share)
{
    PointCloud cloud = PointCloudWriter::unset(height, width);
    Point* points = cloud.dataPtr();
    Parallel::Detail::forEachChunk(
        cloud.size(), serialBelow,
        [&](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>&) {
            share(points, std::size_t(begin), std::size_t(end));
        },
        grain);
    return cloud;
}

PointCloud mapped(std::size_t height, std::size_t width)
{
    PointCloud cloud = PointCloudWriter::unset(height, width);
    auto* bytes = reinterpret_cast<unsigned char*>(cloud.dataPtr());
    const std::uint64_t total = std::uint64_t(cloud.size()) * sizeof(Point);
    static const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    // One write per page makes the kernel map it; the bytes are overwritten by the caller. Work
    // is cut at huge pages, each of which the kernel maps at its first write.
    Parallel::Detail::forEachChunk((total + page - 1) / page, Parallel::Detail::kParallelBytesFrom / page,
        [&](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>&) {
            for (std::uint64_t i = begin; i < end; ++i)
                bytes[i * page] = 0;
        },
        Parallel::Detail::kHugePage / page);
    return cloud;
}

} // namespace Talvo::HostCloud
