#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/PointCloudWriter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Talvo;

namespace {

TEST(Point, ColourPackingAndDefaults)
{
    Point p;
    unsigned char bytes[4];
    std::memcpy(bytes, &p.rgba, 4);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(p.x + p.y + p.z + p.contrast, 0.0f);
    p.setRgb(10, 20, 30);
    EXPECT_EQ(p.rgba, 0xff0a141eu);
    EXPECT_EQ(p.red(), 10);
    EXPECT_EQ(p.green(), 20);
    EXPECT_EQ(p.blue(), 30);
    p.setRgba(1, 2, 3, 4);
    EXPECT_EQ(p.rgba, 0x04010203u);
}

TEST(PointCloud, EmptyAndIndexing)
{
    PointCloud empty;
    EXPECT_EQ(empty.height(), 0u);
    EXPECT_EQ(empty.width(), 0u);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.dataPtr(), nullptr);

    PointCloud cloud(2, 3);
    EXPECT_EQ(cloud.size(), 6u);
    EXPECT_FALSE(cloud.isEmpty());
    EXPECT_EQ(&cloud(1, 2), &cloud(5));
    EXPECT_EQ(&cloud(1, 2), cloud.dataPtr() + 5);
    for (std::size_t i = 0; i < cloud.size(); ++i)
        EXPECT_EQ(cloud(i).rgba, 0xff000000u);
}

// A frame-sized cloud is made on several threads; every point starts as a default point.
TEST(PointCloud, LargeCloudsStartWithDefaultPoints)
{
    const PointCloud cloud(1200, 1920);
    ASSERT_EQ(cloud.size(), 1200u * 1920u);
    const Point fresh;
    std::size_t different = 0;
    for (std::size_t i = 0; i < cloud.size(); ++i)
        different += std::memcmp(&cloud(i), &fresh, sizeof(Point)) != 0;
    EXPECT_EQ(different, 0u);
    PointCloud grown(1, 1);
    grown(0).x = 3.0f;
    grown.resize(1200, 1920);
    EXPECT_EQ(grown(0).x, 3.0f);
    EXPECT_EQ(grown(1200 * 1920 - 1).rgba, 0xff000000u);
}

// Points that a smaller size left behind are not handed out again: growing within the storage
// a cloud already has gives default points, on one thread and on several.
TEST(PointCloud, ShrinkThenGrowGivesDefaultPoints)
{
    const struct {
        std::size_t h, w;
    } table[] = {{2, 3}, {1200, 1920}};
    for (const auto& row : table) {
        PointCloud cloud(row.h, row.w);
        for (std::size_t i = 0; i < cloud.size(); ++i)
            cloud(i).x = 1.0f;
        cloud.resize(1, 1);
        cloud.resize(row.h, row.w);
        ASSERT_EQ(cloud.size(), row.h * row.w);
        std::size_t stale = 0;
        for (std::size_t i = 1; i < cloud.size(); ++i)
            stale += cloud(i).x != 0.0f || cloud(i).rgba != 0xff000000u;
        EXPECT_EQ(cloud(0).x, 1.0f);
        EXPECT_EQ(stale, 0u) << row.h << " x " << row.w;
    }
}

// Shares cover every point exactly once, on one thread for a few points and on several for a
// frame; clones of either copy every point.
TEST(PointCloudWriter, SharesWriteEveryPointOnce)
{
    const struct {
        std::size_t h, w;
    } table[] = {{0, 5}, {1, 1}, {3, 7}, {1200, 1920}, {1201, 1931}};
    for (const auto& row : table) {
        std::vector<std::atomic<int>> writes(row.h * row.w);
        const PointCloud cloud
            = PointCloudWriter::write(row.h, row.w, [&](Point* points, std::size_t begin, std::size_t end) {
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

TEST(PointCloudWriter, FailuresReachTheCallerAndSizesAreChecked)
{
    for (const std::size_t rows : {std::size_t(2), std::size_t(1200)}) {
        std::atomic<int> shares{0};
        EXPECT_THROW(PointCloudWriter::write(rows, 1920,
                         [&](Point*, std::size_t begin, std::size_t) {
                             ++shares;
                             if (begin == 0)
                                 throw std::runtime_error("share failed");
                         }),
            std::runtime_error);
        EXPECT_GE(shares, 1);
    }
    EXPECT_THROW(
        PointCloudWriter::write(65536, 65536, [](Point*, std::size_t, std::size_t) {}), ArgumentOutOfRangeException);
}

TEST(PointCloud, CopiesShareAndClonesDoNot)
{
    PointCloud a(2, 2);
    PointCloud copy = a;
    PointCloud clone = a.clone();
    a(0, 1).x = 4.0f;
    EXPECT_EQ(copy(0, 1).x, 4.0f);
    EXPECT_EQ(clone(0, 1).x, 0.0f);
    EXPECT_EQ(clone.height(), 2u);
    copy.resize(1, 1);
    EXPECT_EQ(a.size(), 1u); // the resize is seen through every handle
}

TEST(PointCloud, ResizeKeepsStorageOrder)
{
    const struct {
        std::size_t h, w, kept;
    } table[] = {{3, 2, 6}, {4, 4, 6}, {1, 1, 1}, {2, 3, 6}};
    for (const auto& row : table) {
        PointCloud cloud(2, 3);
        for (std::size_t i = 0; i < 6; ++i)
            cloud(i).x = float(i + 1);
        cloud.resize(row.h, row.w);
        ASSERT_EQ(cloud.size(), row.h * row.w);
        EXPECT_EQ(cloud.height(), row.h);
        EXPECT_EQ(cloud.width(), row.w);
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            EXPECT_EQ(cloud(i).x, i < row.kept ? float(i + 1) : 0.0f);
            if (i >= row.kept) {
                EXPECT_EQ(cloud(i).rgba, 0xff000000u);
            }
        }
    }
}

TEST(PointCloud, RefusesSizesBeyondThirtyTwoBits)
{
    const struct {
        std::size_t h, w;
    } table[] = {{65536, 65536}, {std::size_t(1) << 31, 1}, {1, std::size_t(1) << 32}, {46341, 46341}};
    for (const auto& row : table) {
        EXPECT_THROW(PointCloud(row.h, row.w), ArgumentOutOfRangeException);
        PointCloud cloud(2, 2);
        EXPECT_THROW(cloud.resize(row.h, row.w), ArgumentOutOfRangeException);
        EXPECT_EQ(cloud.size(), 4u);
        EXPECT_EQ(cloud.height(), 2u);
    }
}

} // namespace
