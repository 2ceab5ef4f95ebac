/*
 * Checks points and the clouds that hold them: colour packing, default values, indexing, shared
 * and cloned storage, resizing, and the sizes that are refused. Clouds come from the constructor,
 * from clone, or from PointCloudWriter for a caller to fill, and are then read back point by
 * point. Frame-sized cases of 1200 x 1920 stand beside tiny ones, so that large allocations are
 * covered too. A replacement pthread_create in the middle of the code lets one test count the
 * threads its own thread starts while a cloud is made, cloned or resized.
 */
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/PointCloudWriter.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace Talvo;

namespace {

TEST(Point, ColourPackingAndDefaults)
{
    Point p;
    // The default rgba is 0xff000000, and the expected order 0, 0, 0, 255 is how a little-endian
    // machine lays it out: alpha sits in the last byte.
    unsigned char bytes[4];
    std::memcpy(bytes, &p.rgba, 4);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(p.x + p.y + p.z + p.contrast, 0.0f);
    p.setRgb(10, 20, 30);
    // setRgb also makes the point opaque: 10, 20, 30 are 0x0a, 0x14, 0x1e below an alpha of 0xff.
    // With setRgba the alpha is the last argument but still lands in the top byte.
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
    // Storage is row by row: row 1, column 2 of three columns is 1 * 3 + 2 = 5.
    EXPECT_EQ(&cloud(1, 2), &cloud(5));
    EXPECT_EQ(&cloud(1, 2), cloud.dataPtr() + 5);
    for (std::size_t i = 0; i < cloud.size(); ++i)
        EXPECT_EQ(cloud(i).rgba, 0xff000000u);
}

// Every point of a frame-sized cloud starts as a default point.
TEST(PointCloud, LargeCloudsStartWithDefaultPoints)
{
    const PointCloud cloud(1200, 1920);
    ASSERT_EQ(cloud.size(), 1200u * 1920u);
    const Point fresh;
    std::size_t different = 0;
    // Mismatches are counted and checked once, so a broken cloud gives one failure instead of up
    // to 2304000.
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
// a cloud already has gives default points, for a few points and for a frame.
TEST(PointCloud, ShrinkThenGrowGivesDefaultPoints)
{
    const struct {
        std::size_t h, w;
    } table[] = {{2, 3}, {1200, 1920}};
    for (const auto& row : table) {
        PointCloud cloud(row.h, row.w);
        // Every point is marked, so one that survives the shrink to a single point shows up after
        // growing again. Point 0 is kept by both resizes and must still be 1, which is why the
        // stale count starts at 1.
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

// Threads this test's thread starts while it counts: every thread of the process goes through
// pthread_create, std::thread's too.
thread_local bool countingThreads = false;
std::atomic<int> threadsStarted{0};

} // namespace

// Has to stay outside the unnamed namespace, with C linkage and this exact name, for the dynamic
// linker to pick it over the C library's function.
extern "C" int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition that follows this one in the search order; a plain call by
    // name would come back here without end. The static keeps the lookup to the first call.
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    // The flag belongs to the calling thread, so threads started meanwhile by other threads, such
    // as a logger's, are not counted.
    if (countingThreads)
        ++threadsStarted;
    return next(thread, attributes, start, argument);
}

namespace {

// Resets the shared counter on entry, so each result stands for one operation and calls must not
// be nested or overlap.
template <typename Operation> int threadsStartedBy(const Operation& operation)
{
    threadsStarted = 0;
    countingThreads = true;
    operation();
    countingThreads = false;
    return threadsStarted.load();
}

// This library runs no threads but its logging's: making, copying and resizing a frame-sized
// cloud, and making one for a caller to fill, all run on the caller's thread.
TEST(PointCloud, FrameSizedCloudsStartNoThread)
{
    // Proves that the replacement is really reached. Without it, the zeros expected below would
    // also pass if nothing were counted.
    ASSERT_EQ(threadsStartedBy([] { std::thread([] {}).join(); }), 1) << "the count misses threads";
    // Made before any counting, so the clone row measures the copy alone.
    const PointCloud frame(1200, 1920);
    const struct {
        const char* name;
        std::function<void()> operation;
    } table[] = {
        {"construct", [] { const PointCloud cloud(1200, 1920); }},
        {"clone", [&] { const PointCloud copy = frame.clone(); }},
        {"grow",
            [] {
                PointCloud cloud(1, 1);
                cloud.resize(1200, 1920);
            }},
        {"grow within the storage",
            [] {
                PointCloud cloud(1200, 1920);
                cloud.resize(1, 1);
                cloud.resize(1200, 1920);
            }},
        {"unset", [] { const PointCloud cloud = PointCloudWriter::unset(1200, 1920); }},
    };
    for (const auto& row : table)
        EXPECT_EQ(threadsStartedBy(row.operation), 0) << row.name;
}

// A cloud made for its caller to fill has the size asked for and storage of its own; the sizes
// are checked as by the constructor.
TEST(PointCloudWriter, UnsetCloudsHaveTheirSizeAndCheckIt)
{
    const struct {
        std::size_t h, w;
    } table[] = {{0, 5}, {3, 7}, {1200, 1920}};
    for (const auto& row : table) {
        PointCloud cloud = PointCloudWriter::unset(row.h, row.w);
        ASSERT_EQ(cloud.height(), row.h);
        ASSERT_EQ(cloud.width(), row.w);
        EXPECT_EQ(cloud.dataPtr() == nullptr, cloud.isEmpty());
        // Each point gets its own index before anything is read, so the clone's content can be
        // checked without relying on what an unset cloud holds at first.
        for (std::size_t i = 0; i < cloud.size(); ++i)
            cloud(i).rgba = std::uint32_t(i);
        const PointCloud clone = cloud.clone();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < cloud.size(); ++i)
            wrong += clone(i).rgba != std::uint32_t(i);
        EXPECT_EQ(wrong, 0u) << row.h << " x " << row.w;
    }
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits.
    EXPECT_THROW(PointCloudWriter::unset(65536, 65536), ArgumentOutOfRangeException);
}

TEST(PointCloud, CopiesShareAndClonesDoNot)
{
    PointCloud a(2, 2);
    PointCloud copy = a;
    PointCloud clone = a.clone();
    // Written after both the copy and the clone exist: the copy sees the 4 because it shares the
    // storage, the clone keeps its 0.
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
        // kept is the smaller of 6 and h * w. Points keep their linear index, not their row and
        // column: index 3 is (1, 0) in the 2 x 3 cloud and becomes (1, 1) in the 3 x 2 one.
        std::size_t h, w, kept;
    } table[] = {{3, 2, 6}, {4, 4, 6}, {1, 1, 1}, {2, 3, 6}};
    for (const auto& row : table) {
        PointCloud cloud(2, 3);
        // Values run from 1 to 6, so no kept point can be mistaken for a default one with x = 0.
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
        // The limit lies below 2^31, as the second row shows. 46341 * 46341 is 2147488281, just
        // above the largest signed 32-bit value 2147483647, and 1 x 2^32 has a width that would be
        // cut to 0 in 32 bits.
        std::size_t h, w;
    } table[] = {{65536, 65536}, {std::size_t(1) << 31, 1}, {1, std::size_t(1) << 32}, {46341, 46341}};
    for (const auto& row : table) {
        EXPECT_THROW(PointCloud(row.h, row.w), ArgumentOutOfRangeException);
        PointCloud cloud(2, 2);
        EXPECT_THROW(cloud.resize(row.h, row.w), ArgumentOutOfRangeException);
        // A refused resize must leave the cloud as it was, with its 2 x 2 size.
        EXPECT_EQ(cloud.size(), 4u);
        EXPECT_EQ(cloud.height(), 2u);
    }
}

} // namespace
