/*
 * Draws small point clouds through a TalvoViewer into an offscreen framebuffer and compares single
 * pixels with the colours they should have. The fixture ties a surface, a trackball and a viewer
 * together; a test hands the viewer a cloud, calls draw() and reads the image where project() says
 * a world point lands. project() does that sum with glm, apart from the viewer, but from the same
 * trackball, so a call to lookFrom() moves both. Upload and update counters cover what pixels
 * cannot show.
 */
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoViewer/TalvoViewer.h>
#include <TalvoViewerTesting/OffscreenSurface.h>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <limits>

namespace {

using Talvo::DeviceCloud;
using Talvo::Point;
using Talvo::PointCloud;
using Talvo::TalvoViewer;
using Talvo::Testing::OffscreenSurface;

// Odd, so that the view's centre is the centre of a pixel.
constexpr int kSize = 65;
const float nan = std::numeric_limits<float>::quiet_NaN();

// The colour is packed as 0xAARRGGBB: 0xFFFF8000 is opaque with red 255, green 128 and blue 0.
Point point(float x, float y, float z, std::uint32_t rgba)
{
    Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.rgba = rgba;
    return p;
}

// Points fill the grid row by row, so in a 2 x 2 cloud points[2] becomes row 1, column 0. The loop
// runs over the list, not the grid, so the list must not hold more than rows * cols points.
PointCloud cloudOf(std::size_t rows, std::size_t cols, const std::vector<Point>& points)
{
    PointCloud cloud(rows, cols);
    for (std::size_t i = 0; i < points.size(); ++i)
        cloud(i) = points[i];
    return cloud;
}

// A 3 x 3 grid over [-0.5, 0.5]^2 at depth z, all in one colour.
PointCloud grid(float z, std::uint32_t rgba)
{
    // The steps give -0.5, 0 and 0.5 on both axes, so node (1, 1) sits at the origin, where the
    // tests read it.
    std::vector<Point> points;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            points.push_back(point(-0.5f + 0.5f * c, -0.5f + 0.5f * r, z, rgba));
    return cloudOf(3, 3, points);
}

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

class ViewerRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        surface = std::make_unique<OffscreenSurface>(kSize, kSize);
        ball = std::make_shared<TTrackBall>();
        viewer.setTrackBall(ball);
        viewer.initialize(surface.get());
        ASSERT_TRUE(viewer.resize(kSize, kSize));
        lookFrom({0, 0, -2});
    }
    // The viewer lets go of its OpenGL objects here, while the surface and its context still
    // exist.
    void TearDown() override { viewer.uninitialize(); }

    void lookFrom(const Vectormath::Aos::Vector3& position)
    {
        // With up along -y and the camera on the negative z side, x grows to the right and y grows
        // downwards in the image.
        ball->Init(position, {0, 0, 0}, {0, -1, 0}, ViewSize{kSize, kSize});
        // The angle is 45 degrees in radians. These four values must stay equal to those in
        // project(), or the tests read the wrong pixels.
        ball->SetCameraPerspectiveProjection(0.7853982f, 1.0f, 0.01f, 5000.0f);
    }

    // Where glm puts a world point on the image, rows from the top.
    QPoint project(float x, float y, float z) const
    {
        const glm::mat4 view = glm::lookAtRH(ball->Position().toGlm(), ball->LookAt().toGlm(), ball->Up().toGlm());
        const glm::mat4 projection = glm::perspectiveRH_ZO(0.7853982f, 1.0f, 0.01f, 5000.0f);
        const glm::vec4 clip = projection * view * glm::vec4(x, y, z, 1.0f);
        const float nx = clip.x / clip.w;
        const float ny = clip.y / clip.w;
        // Clip space has y upwards while image rows count downwards, hence 1 - ny. The origin
        // gives nx = ny = 0, so 0.5 * 65 = 32.5 and pixel (32, 32), the centre.
        return QPoint(int(std::floor((nx + 1.0f) / 2.0f * kSize)), int(std::floor((1.0f - ny) / 2.0f * kSize)));
    }

    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // It also demands that paint() returns true for a frame skipped because of a locked cloud.
    QImage draw()
    {
        surface->makeSurfaceCurrent();
        const bool drawn = viewer.paint();
        surface->doneSurfaceCurrent();
        EXPECT_TRUE(drawn);
        return surface->grab();
    }

    static QColor at(const QImage& image, QPoint p) { return image.pixelColor(p); }

    // Members are destroyed in reverse order, so the viewer goes before the trackball and the
    // surface it was given.
    std::unique_ptr<OffscreenSurface> surface;
    std::shared_ptr<TTrackBall> ball;
    TalvoViewer viewer;
};

// Allows one step per channel for rounding between float and 8-bit colours; alpha is not compared.
void expectColour(const QColor& actual, const QColor& expected)
{
    EXPECT_NEAR(actual.red(), expected.red(), 1);
    EXPECT_NEAR(actual.green(), expected.green(), 1);
    EXPECT_NEAR(actual.blue(), expected.blue(), 1);
}

TEST_F(ViewerRenderTest, ColoursAndMeshingChooseWhatCoversThePixels)
{
    // Channels that differ, so that a swap of red and blue shows.
    viewer.setDeviceCloud(DeviceCloud(grid(0.0f, 0xFFFF8000u)));
    viewer.setBackgroundColor({0.2f, 0.4f, 0.6f, 0.0f});
    // The background floats times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153.
    const QColor background = rgb(51, 102, 153);
    const struct {
        bool colours, meshing;
        QColor node, betweenNodes;
    } cases[] = {
        {true, false, rgb(255, 128, 0), background},
        {false, false, rgb(0, 255, 0), background},
        {true, true, rgb(255, 128, 0), rgb(255, 128, 0)},
        {false, true, rgb(0, 255, 0), rgb(0, 255, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "colours " << c.colours << " meshing " << c.meshing);
        viewer.enableColors(c.colours);
        viewer.enableMeshing(c.meshing);
        const QImage image = draw();
        expectColour(at(image, project(0, 0, 0)), c.node);
        // At depth 0 the nodes land on pixels 12, 32 and 52, and this spot on (42, 44). Only a
        // triangle can cover it, and it lies off both diagonals of its cell.
        expectColour(at(image, project(0.25f, 0.3f, 0)), c.betweenNodes);
        expectColour(at(image, QPoint(0, 0)), background);
    }
}

TEST_F(ViewerRenderTest, NearerPointsHideFartherOnesWhateverTheirOrder)
{
    // Both points lie on the camera's axis and so share one pixel. Seen from z = -2, blue is at
    // distance 1 and red at distance 3.
    const Point nearBlue = point(0, 0, -1, 0xFF0000FFu);
    const Point farRed = point(0, 0, 1, 0xFFFF0000u);
    for (const auto& order : {std::vector<Point>{nearBlue, farRed}, std::vector<Point>{farRed, nearBlue}}) {
        viewer.setDeviceCloud(DeviceCloud(cloudOf(2, 1, order)));
        expectColour(at(draw(), project(0, 0, 0)), rgb(0, 0, 255));
    }
    // From the other side the red point is the near one.
    lookFrom({0, 0, 2});
    // The viewer still holds the last cloud, with red stored before blue, so red has to win by its
    // depth and not by its place in the list.
    expectColour(at(draw(), project(0, 0, 0)), rgb(255, 0, 0));
}

TEST_F(ViewerRenderTest, PointsLandWhereTheCameraProjectsThem)
{
    // A camera off the axis makes the view oblique, so that a mistake in one axis or in the
    // rotation moves the points.
    lookFrom({0.4f, -0.3f, -3});
    const Point points[] = {point(0.3f, -0.2f, 0.5f, 0xFFFF0000u), point(-0.6f, 0.4f, -0.2f, 0xFF00FF00u),
        point(0.1f, 0.7f, 1.5f, 0xFF0000FFu)};
    viewer.setDeviceCloud(DeviceCloud(cloudOf(3, 1, {points[0], points[1], points[2]})));
    const QImage image = draw();
    const QColor colours[] = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)};
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            lit += image.pixelColor(x, y) != QColor(0, 0, 0);
    // Exactly three lit pixels mean that each point covers one pixel, none hides another and
    // nothing else is drawn.
    EXPECT_EQ(lit, 3);
    for (int i = 0; i < 3; ++i)
        expectColour(at(image, project(points[i].x, points[i].y, points[i].z)), colours[i]);
}

TEST_F(ViewerRenderTest, PointsAndTrianglesWithoutDepthAreLeftOut)
{
    // Corner (1, 0) has no depth: of the two triangles of the cell only the one without it
    // is drawn, and as points it is missing.
    const std::uint32_t white = 0xFFFFFFFFu;
    viewer.setDeviceCloud(DeviceCloud(cloudOf(2, 2,
        {point(-0.5f, -0.5f, 0, white), point(0.5f, -0.5f, 0, white), point(-0.5f, 0.5f, nan, white),
            point(0.5f, 0.5f, 0, white)})));
    viewer.enableMeshing(true);
    QImage image = draw();
    // This spot is in the half with corners (0, 0), (0, 1) and (1, 1). The cell must therefore be
    // split from (0, 0) to (1, 1): along the other diagonal both triangles would contain the
    // missing corner.
    expectColour(at(image, project(0.25f, -0.25f, 0)), rgb(255, 255, 255));
    expectColour(at(image, project(-0.25f, 0.25f, 0)), rgb(0, 0, 0));
    viewer.enableMeshing(false);
    image = draw();
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            lit += image.pixelColor(x, y) != QColor(0, 0, 0);
    EXPECT_EQ(lit, 3);
}

TEST_F(ViewerRenderTest, MeshingAHostCloudOfAnotherGridDrawsItsPoints)
{
    viewer.setDeviceCloud(DeviceCloud(grid(0.0f, 0xFFFFFFFFu)));
    viewer.enableMeshing(true);
    // Draws the 3 x 3 grid as a mesh first, so that the host points below replace a grid that was
    // really in use.
    draw();
    viewer.loadPoints(std::vector<Point>{point(0, 0, 0, 0xFFFF0000u), point(0.3f, 0.3f, 0, 0xFFFF0000u)});
    const QImage image = draw();
    expectColour(at(image, project(0, 0, 0)), rgb(255, 0, 0));
    expectColour(at(image, project(0.3f, 0.3f, 0)), rgb(255, 0, 0));
    // The earlier mesh covered this spot, so black shows that none of it is left.
    expectColour(at(image, project(0.15f, 0.0f, 0)), rgb(0, 0, 0));
}

// A grid over [-0.5, 0.5]^2 at depth 0, all white.
PointCloud whiteGrid(int rows, int cols)
{
    // Needs at least two rows and two columns, because one of either would divide zero by zero.
    // Four columns give x = -0.5, -0.167, 0.167 and 0.5.
    std::vector<Point> points;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            points.push_back(
                point(-0.5f + float(c) / float(cols - 1), -0.5f + float(r) / float(rows - 1), 0, 0xFFFFFFFFu));
    return cloudOf(std::size_t(rows), std::size_t(cols), points);
}

TEST_F(ViewerRenderTest, AGridOfAnotherShapeWithAsManyCellsIsMeshedByItsOwnShape)
{
    viewer.enableMeshing(true);
    // 2 x 4 and 4 x 2 points both have three cells; a point between the nodes of a cell is
    // covered only when the triangles follow the grid that is drawn.
    for (const auto& [rows, cols] : {std::pair{2, 4}, std::pair{4, 2}, std::pair{3, 3}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        viewer.setDeviceCloud(DeviceCloud(whiteGrid(rows, cols)));
        const QImage image = draw();
        expectColour(at(image, project(0.1f, 0.05f, 0)), rgb(255, 255, 255));
    }
}

TEST_F(ViewerRenderTest, PointsAreUploadedOnlyWhenTheCloudChanged)
{
    // This handle is kept so that the test can act as the producer: changes made through it must
    // reach the cloud the viewer holds.
    DeviceCloud cloud(grid(0.0f, 0xFFFF0000u));
    viewer.setDeviceCloud(cloud);
    draw();
    draw();
    EXPECT_EQ(viewer.uploadCount(), 1u);
    // The same cloud again changes nothing; a producer's change is uploaded once.
    viewer.setDeviceCloud(cloud);
    draw();
    EXPECT_EQ(viewer.uploadCount(), 1u);
    cloud.lock();
    cloud.getImpl().cloud(1, 1).rgba = 0xFF0000FFu;
    cloud.markModified();
    cloud.unlock();
    expectColour(at(draw(), project(0, 0, 0)), rgb(0, 0, 255));
    draw();
    EXPECT_EQ(viewer.uploadCount(), 2u);

    // While the producer holds the lock with a change, the frame is skipped: nothing uploaded,
    // the picture stays.
    cloud.lock();
    cloud.getImpl().cloud(1, 1).rgba = 0xFF00FF00u;
    cloud.markModified();
    // This same thread holds the lock, so the viewer cannot wait for its release and has to give
    // up the frame.
    expectColour(at(draw(), project(0, 0, 0)), rgb(0, 0, 255));
    EXPECT_EQ(viewer.uploadCount(), 2u);
    cloud.unlock();
    expectColour(at(draw(), project(0, 0, 0)), rgb(0, 255, 0));
    EXPECT_EQ(viewer.uploadCount(), 3u);

    // Another cloud, and a host copy, are new points.
    viewer.setDeviceCloud(DeviceCloud(grid(0.0f, 0xFFFF0000u)));
    draw();
    // The grid is a temporary that dies with this statement, so its nine points must be copied
    // before the next draw uses them.
    viewer.updatePoints(grid(0.0f, 0xFFFFFFFFu).dataPtr(), 9);
    expectColour(at(draw(), project(0, 0, 0)), rgb(255, 255, 255));
    // Three uploads so far, one for the new cloud and one for the host copy.
    EXPECT_EQ(viewer.uploadCount(), 5u);
}

TEST_F(ViewerRenderTest, RenderNeedsCameraTargetAndCloud)
{
    // No cloud yet.
    EXPECT_FALSE(viewer.render());
    EXPECT_FALSE(viewer.paint());
    viewer.setDeviceCloud(DeviceCloud(grid(0.0f, 0xFFFF0000u)));
    // render() only asks the surface for an update; the drawing itself happens in paint().
    const int requests = surface->updateRequests;
    EXPECT_TRUE(viewer.render());
    EXPECT_EQ(surface->updateRequests, requests + 1);
    // A zero size is refused and keeps the target.
    EXPECT_FALSE(viewer.resize(0, 10));
    EXPECT_TRUE(viewer.render());

    TalvoViewer withoutCamera;
    withoutCamera.initialize(surface.get());
    withoutCamera.resize(kSize, kSize);
    withoutCamera.setDeviceCloud(DeviceCloud(grid(0.0f, 0xFFFF0000u)));
    EXPECT_FALSE(withoutCamera.render());

    // Without a call to resize() the viewer has no target to draw into.
    TalvoViewer withoutTarget;
    withoutTarget.setTrackBall(ball);
    withoutTarget.initialize(surface.get());
    withoutTarget.setDeviceCloud(DeviceCloud(grid(0.0f, 0xFFFF0000u)));
    EXPECT_FALSE(withoutTarget.render());

    // After uninitialize nothing draws until the next initialize, which uploads again.
    viewer.uninitialize();
    EXPECT_FALSE(viewer.render());
    viewer.initialize(surface.get());
    viewer.resize(kSize, kSize);
    viewer.enableMeshing(true);
    // Neither the cloud nor the camera was set again, so red here shows that the viewer kept both
    // through uninitialize().
    expectColour(at(draw(), project(0.25f, 0.25f, 0)), rgb(255, 0, 0));
}

TEST_F(ViewerRenderTest, TestPatternFillsTheFittedView)
{
    viewer.setupInitialCloud();
    // The view is fitted to the cloud, so the pattern has to be set up first; this replaces the
    // camera from SetUp().
    ASSERT_TRUE(viewer.initializeView());
    const QImage image = draw();
    // The pattern's centre: red 64, green 128, blue 160.
    expectColour(at(image, QPoint(kSize / 2, kSize / 2)), rgb(64, 128, 160));
}

} // namespace
