/*
 * Checks the viewer's cloud handling and compute kernels without opening a window. The kernel
 * tests compare small grids with hand-made results and sample a camera-sized grid at a few points.
 * The viewer tests pass clouds in through its different entry points, then read them back through
 * getVertices to check the shape, the contents and the modification count. Refused input has to
 * leave the shown cloud as it was. The last test follows the bounds into the trackball, where they
 * decide the camera's position.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoViewer/TalvoViewer.h>
#include <TalvoViewer/ViewerKernels.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Talvo::DeviceCloud;
using Talvo::Point;
using Talvo::PointCloud;
using Talvo::TalvoViewer;
namespace Kernels = Talvo::ViewerKernels;

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

Point point(float x, float y, float z)
{
    Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

PointCloud cloudOf(std::size_t rows, std::size_t cols, const std::vector<Point>& points)
{
    // The points fill the cloud in its linear order, so the list must not be longer than rows *
    // cols.
    PointCloud cloud(rows, cols);
    for (std::size_t i = 0; i < points.size(); ++i)
        cloud(i) = points[i];
    return cloud;
}

TEST(ViewerKernels, GridTrianglesFollowTheRowMajorCellOrder)
{
    // The points are numbered 0 1 2 in the first row and 3 4 5 in the second. The left cell gives
    // 0, 4, 1 and 4, 0, 3; the right cell repeats this one higher.
    EXPECT_EQ(Kernels::gridIndices(2, 3), (std::vector<std::uint32_t>{0, 4, 1, 4, 0, 3, 1, 5, 2, 5, 1, 4}));
    EXPECT_TRUE(Kernels::gridIndices(1, 5).empty());
    EXPECT_TRUE(Kernels::gridIndices(5, 1).empty());
    // 6 * 1199 * 1919 = 13805286.
    EXPECT_EQ(Kernels::gridIndexCount(1200, 1920), 13805286);
    // Last cell of a camera-sized grid: its bottom-right corner is the grid's last point.
    const std::vector<std::uint32_t> full = Kernels::gridIndices(1200, 1920);
    // The second index of a cell's six is its bottom-right corner, which for the last cell is the
    // fifth from the end.
    EXPECT_EQ(full[full.size() - 5], 1200u * 1920u - 1u);
}

TEST(ViewerKernels, TestPatternAtCornersAndCentre)
{
    Kernels::Points points(1200, 1920, Talvo::Parallel::Accelerator().getDefaultView());
    // The kernel does not write contrast, so a marker placed before the runs must still be there
    // after both.
    points(600, 960).contrast = 7.0f;
    // Distances from the centre (row 600, column 960) to the first and last points. The centre
    // itself has distance 0, so its depth is just 0.1 * sin(time).
    const float d00 = std::sqrt(960.0f * 960.0f + 600.0f * 600.0f);
    const float dLast = std::sqrt(959.0f * 959.0f + 599.0f * 599.0f);
    for (float time : {0.0f, 0.2f}) {
        SCOPED_TRACE(time);
        Kernels::testPattern(points, time);
        const struct {
            int r, c;
            float x, y, z;
            std::uint32_t rgba;
        } cases[] = {
            {0, 0, -0.5f, -0.5f, 0.1f * std::sin(0.01f * d00 + time), 0xFF404040u},
            {1199, 1919, 1919.0f / 1920.0f - 0.5f, 1199.0f / 1200.0f - 0.5f, 0.1f * std::sin(0.01f * dLast + time),
                0xFF40BFFFu},
            {600, 960, 0.0f, 0.0f, 0.1f * std::sin(time), 0xFF4080A0u},
        };
        for (const auto& c : cases) {
            const Point& p = points(c.r, c.c);
            EXPECT_FLOAT_EQ(p.x, c.x);
            EXPECT_FLOAT_EQ(p.y, c.y);
            EXPECT_NEAR(p.z, c.z, 1e-6f);
            EXPECT_EQ(p.rgba, c.rgba) << std::hex << p.rgba;
        }
        EXPECT_EQ(points(600, 960).contrast, 7.0f);
    }
}

TEST(ViewerKernels, BoundsSkipPointsWithoutDepth)
{
    // The expected order is min x, max x, min y, max y, min z, max z. A NaN depth drops the whole
    // point, so the x of 100 in the second case must not appear, whereas a NaN x leaves the y and
    // z of its point in use.
    const struct {
        const char* name;
        std::size_t rows, cols;
        std::vector<Point> points;
        std::array<float, 6> expected;
    } cases[] = {
        {"valid points over rows", 2, 2, {point(1, 2, 3), point(-1, 5, 4), point(0, 0, 9), point(4, -3, 3.5f)},
            {-1, 4, -3, 5, 3, 9}},
        {"NaN z skipped", 1, 3, {point(1, 1, 1), point(100, -100, nan), point(2, 3, 4)}, {1, 2, 1, 3, 1, 4}},
        {"NaN x keeps the x bounds", 1, 2, {point(1, 1, 1), point(nan, 7, 8)}, {1, 1, 1, 7, 1, 8}},
        {"no valid point", 2, 1, {point(1, 1, nan), point(2, 2, nan)}, {inf, -inf, inf, -inf, inf, -inf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceCloud cloud(cloudOf(c.rows, c.cols, c.points));
        EXPECT_EQ(Kernels::bounds(cloud.getImpl().cloud), c.expected);
        // The same cloud goes through the viewer, which has to return the kernel's six values in
        // the same order, including infinities when no point is valid.
        TalvoViewer viewer;
        viewer.setDeviceCloud(cloud);
        const std::vector<float> viaViewer = viewer.getBounds();
        EXPECT_EQ(std::vector<float>(c.expected.begin(), c.expected.end()), viaViewer);
    }
}

TEST(ViewerCloud, UpdatePointsOverwritesOnlyWithTheGridsCount)
{
    TalvoViewer viewer;
    viewer.createPointCloudAMP(2, 3);
    const std::vector<Point> points
        = {point(1, 2, 3), point(4, 5, 6), point(7, 8, 9), point(1, 1, 1), point(2, 2, 2), point(3, 3, 3)};
    // The handle shares the viewer's cloud and is not a copy, so it sees later updates and their
    // modification count.
    DeviceCloud cloud = viewer.getVertices();
    const std::uint64_t before = cloud.getModificationCount();
    try {
        // The grid holds 2 * 3 = 6 points, so 5 must be refused before anything is written. The
        // unchanged count and the zero depth afterwards show that.
        viewer.updatePoints(points.data(), 5);
        FAIL() << "no exception";
    } catch (const Talvo::ArgumentOutOfRangeException& e) {
        EXPECT_NE(std::string(e.what()).find("TalvoViewer: updatePoints called with the wrong number of points"),
            std::string::npos);
        EXPECT_NE(std::string(e.what()).find("[6, 6] but the passed value was: 5"), std::string::npos);
    }
    EXPECT_EQ(cloud.getModificationCount(), before);
    EXPECT_EQ(cloud.copyToCPU()(0).z, 0.0f);
    // The lock is free again after the refusal.
    EXPECT_TRUE(cloud.tryLock());
    // The lock taken by the check above has to be given back, or the update that follows would
    // find it held.
    cloud.unlock();

    viewer.updatePoints(points.data(), 6);
    EXPECT_NE(cloud.getModificationCount(), before);
    // Row 1, column 2 is element 1 * 3 + 2 = 5, the last point in the list.
    EXPECT_EQ(cloud.copyToCPU()(1, 2).x, 3.0f);
}

TEST(ViewerCloud, HostPointsBecomeOneColumn)
{
    TalvoViewer viewer;
    viewer.loadPoints(std::vector<Point>{point(1, 2, 3), point(4, 5, 6), point(7, 8, 9)});
    DeviceCloud cloud = viewer.getVertices();
    EXPECT_EQ(cloud.rows(), 3u);
    EXPECT_EQ(cloud.cols(), 1u);
    EXPECT_EQ(cloud.copyToCPU()(2).y, 8.0f);
    // A 2 x 2 host cloud loses its grid on the way in: it arrives as 4 rows of one column.
    viewer.loadPointCloud(cloudOf(2, 2, {point(1, 1, 1), point(2, 2, 2), point(3, 3, 3), point(4, 4, 4)}));
    EXPECT_EQ(viewer.getVertices().rows(), 4u);
    // An empty cloud is refused and the shown one stays.
    EXPECT_THROW(viewer.loadPoints(std::vector<Point>{}), Talvo::ArgumentOutOfRangeException);
    EXPECT_EQ(viewer.getVertices().rows(), 4u);
}

// The same shape again keeps the index list; another shape rebuilds it, also one with as many
// cells, whose triangles would join other points.
TEST(ViewerCloud, IndexBufferIsRebuiltOnlyWhenTheShapeChanges)
{
    Talvo::Testing::CapturingLogger log;
    TalvoViewer viewer;
    const std::vector<Point> six(6, point(1, 1, 1));
    viewer.setDeviceCloud(DeviceCloud(cloudOf(2, 3, six)));
    viewer.setDeviceCloud(DeviceCloud(cloudOf(2, 3, six)));
    viewer.setDeviceCloud(DeviceCloud(cloudOf(3, 2, six)));
    viewer.setDeviceCloud(DeviceCloud(cloudOf(3, 3, std::vector<Point>(9, point(1, 1, 1)))));
    // Four clouds give three messages, as the second repeats the first shape. 2 x 3 and 3 x 2 both
    // need 12 indices, so the list cannot be kept on size alone; 3 x 3 has four cells and needs
    // 24.
    EXPECT_EQ(log.messages(),
        (std::vector<std::string>{"Creating new index buffer. Old size: 0, new size:12",
            "Creating new index buffer. Old size: 12, new size:12",
            "Creating new index buffer. Old size: 12, new size:24"}));
    // An empty handle changes nothing.
    EXPECT_THROW(viewer.setDeviceCloud(DeviceCloud()), Talvo::LogicException);
    EXPECT_EQ(viewer.getVertices().rows(), 3u);
}

TEST(ViewerCloud, TestPatternTimeAdvancesForEveryPattern)
{
    TalvoViewer viewer;
    // Taken as the starting point because the clock is shared by the whole process and other tests
    // may already have advanced it.
    const float t = Kernels::testPatternTime();
    viewer.setupInitialCloud();
    viewer.updatePointCloudAMP();
    EXPECT_FLOAT_EQ(Kernels::testPatternTime(), t + 2 * Kernels::kTestPatternTimeStep);
    Kernels::Points expected(1200, 1920, Talvo::Parallel::Accelerator().getDefaultView());
    // The initial cloud is drawn at t and the update one step later, so the visible pattern
    // belongs to t + step while the clock already stands at t + 2 * step.
    Kernels::testPattern(expected, t + Kernels::kTestPatternTimeStep);
    const PointCloud drawn = viewer.getVertices().copyToCPU();
    for (const auto& [r, c] : {std::pair{0, 0}, std::pair{300, 1000}, std::pair{1199, 1919}})
        EXPECT_EQ(drawn(std::size_t(r), std::size_t(c)).z, expected(r, c).z);
}

TEST(ViewerCloud, InitializeViewFitsTheCameraToTheBounds)
{
    using Vectormath::Aos::Vector3;
    // The camera looks at the centre of the bounds and backs off along -z. The first box is 4 wide
    // with its centre at z = 12, which gives 8. The second has no width, so its largest extent of
    // 6 takes 11 to 5. For a single point every extent is 0 and the distance is 1.
    const struct {
        const char* name;
        std::vector<Point> points;
        bool fits;
        Vector3 position, lookAt;
    } cases[] = {
        {"a box", {point(0, 0, 10), point(4, 2, 14)}, true, Vector3(2, 1, 8), Vector3(2, 1, 12)},
        {"no width: backs off by the largest extent", {point(1, 0, 10), point(1, 6, 12)}, true, Vector3(1, 3, 5),
            Vector3(1, 3, 11)},
        {"one point", {point(1, 2, 3)}, true, Vector3(1, 2, 2), Vector3(1, 2, 3)},
        {"no valid point", {point(1, 2, nan), point(3, 4, nan)}, false, Vector3(9, 9, 9), Vector3(9, 9, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TalvoViewer viewer;
        auto ball = std::make_shared<TTrackBall>();
        // A start far from the fitted results, with +y as up, shows whether the fit ran. In the
        // case without a valid point this camera must remain.
        ball->Init({9, 9, 9}, {9, 9, 10}, {0, 1, 0}, ViewSize{10, 10});
        viewer.setTrackBall(ball);
        viewer.loadPoints(c.points);
        // Not drawn (no window), but the camera is set.
        EXPECT_FALSE(viewer.initializeView());
        EXPECT_EQ(ball->BoundingBox().IsValid(), c.fits);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(ball->Position()[i], c.position[i]);
            EXPECT_FLOAT_EQ(ball->LookAt()[i], c.lookAt[i]);
        }
        // A successful fit also turns the camera over to -y as up.
        EXPECT_FLOAT_EQ(ball->Up().getY(), c.fits ? -1.0f : 1.0f);
    }
}

} // namespace
