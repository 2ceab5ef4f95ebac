/*
 * Fills point clouds through a share callback and through a mapping, then reads each point back to
 * find points left out, written twice or misplaced. In both ways a point's value is its own index,
 * so a single pass over the cloud shows where a value came from. The remaining test covers
 * refusals: an exception in a share must come out of the call that started it, and an oversized
 * cloud must be rejected.
 */
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/HostCloud.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace Talvo {
namespace {

// Shares cover every point exactly once, on one thread for a few points and on several for a
// frame; clones of either copy every point.
TEST(HostCloud, SharesWriteEveryPointOnce)
{
    // The first size has no points at all. The last has 2,319,131, an odd count that cannot split
    // evenly between two shares.
    const struct {
        std::size_t h, w;
    } table[] = {{0, 5}, {1, 1}, {3, 7}, {1200, 1920}, {1201, 1931}};
    for (const auto& row : table) {
        // The counters are atomic because shares may run at once; with plain ints, two shares
        // writing one point could lose an increment and hide the duplicate.
        std::vector<std::atomic<int>> writes(row.h * row.w);
        const PointCloud cloud = HostCloud::write(row.h, row.w, [&](Point* points, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                points[i].x = float(i);
                points[i].rgba = std::uint32_t(i);
                ++writes[i];
            }
        });
        ASSERT_EQ(cloud.height(), row.h);
        ASSERT_EQ(cloud.width(), row.w);
        const PointCloud clone = cloud.clone();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < cloud.size(); ++i)
            wrong += writes[i] != 1 || cloud(i).x != float(i) || clone(i).rgba != std::uint32_t(i);
        EXPECT_EQ(wrong, 0u) << row.h << " x " << row.w;
        if (!cloud.isEmpty()) {
            EXPECT_NE(clone.dataPtr(), cloud.dataPtr());
        }
    }
}

TEST(HostCloud, FailuresReachTheCallerAndSizesAreChecked)
{
    for (const std::size_t rows : {std::size_t(2), std::size_t(1200)}) {
        std::atomic<int> shares{0};
        EXPECT_THROW(HostCloud::write(rows, 1920,
                         [&](Point*, std::size_t begin, std::size_t) {
                             ++shares;
                             if (begin == 0)
                                 throw std::runtime_error("share failed");
                         }),
            std::runtime_error);
        EXPECT_GE(shares, 1);
    }
    // 65536 x 65536 is 2^32 points, one more than a 32-bit unsigned count can hold.
    EXPECT_THROW(HostCloud::write(65536, 65536, [](Point*, std::size_t, std::size_t) {}), ArgumentOutOfRangeException);
    EXPECT_THROW(HostCloud::mapped(65536, 65536), ArgumentOutOfRangeException);
}

// A mapped cloud has its size and takes every point written into it, up to the last byte.
TEST(HostCloud, MappedCloudsTakeEveryPoint)
{
    for (const auto& [h, w] : {std::pair<std::size_t, std::size_t>{0, 3}, {2, 3}, {1201, 1931}}) {
        PointCloud cloud = HostCloud::mapped(h, w);
        ASSERT_EQ(cloud.height(), h);
        ASSERT_EQ(cloud.width(), w);
        for (std::size_t i = 0; i < cloud.size(); ++i)
            cloud(i) = Point{float(i), 0.0f, 0.0f, 0.0f, std::uint32_t(i)};
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < cloud.size(); ++i)
            wrong += cloud(i).x != float(i) || cloud(i).rgba != std::uint32_t(i);
        EXPECT_EQ(wrong, 0u) << h << " x " << w;
    }
}

} // namespace
} // namespace Talvo
