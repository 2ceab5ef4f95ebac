/*
 * Checks the camera and the trackball against results computed independently with glm, or by hand
 * where a drag has a simple geometry. The camera tests call single moves and compare position,
 * look-at point, up vector and matrices. The fixture then feeds raw mouse events to a ball in a
 * known state and checks the drag flags and the camera they lead to. Inputs that could make the
 * view degenerate, such as opposite sphere points, a zoom past the look-at point or a window
 * without a size, must leave finite matrices.
 */
#include <TalvoViewer/TrackBall.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/rotate_vector.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vectormath::Aos::Matrix4;
using Vectormath::Aos::Vector3;

constexpr float kPi = 3.14159265358979f;

glm::vec3 g(const Vector3& v) { return v.toGlm(); }

// The camera keeps transposed matrices: compare their transposes with the oracle's.
void expectTransposeNear(const Matrix4& ours, const glm::mat4& oracle, float tolerance)
{
    // Both libraries take the column first, so passing r as our column compares our transposed
    // element with the oracle's plain one.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(ours.getElem(r, c), oracle[c][r], tolerance) << "column " << c << " row " << r;
}

void expectNear(const Vector3& ours, const glm::vec3& oracle, float tolerance)
{
    // A tolerance of 0 demands equal values, which the tests use to show that nothing touched the
    // camera.
    EXPECT_NEAR(ours.getX(), oracle.x, tolerance);
    EXPECT_NEAR(ours.getY(), oracle.y, tolerance);
    EXPECT_NEAR(ours.getZ(), oracle.z, tolerance);
}

bool isFinite(const Matrix4& m)
{
    // One NaN or infinity in the camera's vectors spreads into the view matrix, so checking its
    // sixteen elements is enough to find a broken camera.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m.getElem(c, r)))
                return false;
    return true;
}

struct CameraCase {
    Vector3 position;
    Vector3 lookAt;
    Vector3 up;
};

TEST(TrackBallCamera, ViewAndProjectionTransposesAreTheRightHandedLookAtAndZeroToOnePerspective)
{
    // The second and third up vectors are not perpendicular to the line of sight, and the third
    // does not have unit length either, so the view has to build its own orthogonal axes from
    // them.
    const CameraCase cases[] = {
        {{0, 0, -1}, {0, 0, 0}, {0, -1, 0}},
        {{3, -2, 5}, {0.5f, 1, -4}, {0, 1, 0}},
        {{-100, 40, 900}, {10, 20, 1000}, {0.3f, 0.9f, 0.1f}},
    };
    for (const CameraCase& c : cases) {
        TTrackBallCamera camera;
        camera.Init(c.position, c.lookAt, c.up);
        // The tolerance is wider than for the projections because the translation terms are formed
        // from coordinates of up to 1000, where single precision is coarser.
        expectTransposeNear(camera.GetView(), glm::lookAtRH(g(c.position), g(c.lookAt), g(c.up)), 2e-4f);
    }
    // The first row is a 45 degree field of view in radians with a very wide depth range; the
    // second is taller than wide, with an aspect below 1.
    const float projections[][4] = {{0.7853982f, 640.0f / 480.0f, 0.01f, 5000.0f}, {1.2f, 0.5f, 1.0f, 10.0f}};
    for (const auto& p : projections) {
        TTrackBallCamera camera;
        camera.PerspectiveProjection(p[0], p[1], p[2], p[3]);
        expectTransposeNear(camera.GetProjection(), glm::perspectiveRH_ZO(p[0], p[1], p[2], p[3]), 1e-5f);
    }
}

TEST(TrackBallCamera, MovesMatchTheRotationsAndTranslationsTheyName)
{
    // The camera looks along -z from a distance of 5, and side works out as (-1, 0, 0). Pan(2, -1)
    // must therefore move both points by (-2, -1, 0), and Zoom(0.5) must put the camera at z =
    // 8.5.
    const glm::vec3 p(1, 2, 6), l(1, 2, 1), up(0, 1, 0);
    const glm::vec3 side = glm::normalize(glm::cross(p - l, up));
    struct Case {
        const char* name;
        void (*apply)(TTrackBallCamera&);
        glm::vec3 position, lookAt, up;
    } cases[] = {
        {"orbit about up", [](TTrackBallCamera& c) { c.GeoSynchronousOrbit(30); },
            l + glm::rotate(p - l, glm::radians(30.0f), up), l, up},
        {"polar orbit", [](TTrackBallCamera& c) { c.PolarOrbit(-20); },
            l + glm::rotate(p - l, glm::radians(-20.0f), side), l, glm::rotate(up, glm::radians(-20.0f), side)},
        {"yaw", [](TTrackBallCamera& c) { c.Yaw(45); }, p, p + glm::rotate(l - p, glm::radians(45.0f), up), up},
        {"pitch", [](TTrackBallCamera& c) { c.Pitch(10); }, p, p + glm::rotate(l - p, glm::radians(10.0f), side),
            glm::rotate(up, glm::radians(10.0f), side)},
        {"roll", [](TTrackBallCamera& c) { c.Roll(90); }, p, l,
            glm::rotate(up, glm::radians(90.0f), glm::normalize(p - l))},
        {"pan", [](TTrackBallCamera& c) { c.Pan(2, -1); }, p + 2.0f * side - up, l + 2.0f * side - up, up},
        {"move", [](TTrackBallCamera& c) { c.Move(-2); }, p - 2.0f * glm::normalize(p - l),
            l - 2.0f * glm::normalize(p - l), up},
        {"zoom", [](TTrackBallCamera& c) { c.Zoom(0.5f); }, p + 0.5f * (p - l), l, up},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each move starts from a new camera, so an error in one case cannot carry over to the
        // next.
        TTrackBallCamera camera;
        camera.Init(Vector3(p), Vector3(l), Vector3(up));
        c.apply(camera);
        expectNear(camera.Position(), c.position, 1e-4f);
        expectNear(camera.LookAt(), c.lookAt, 1e-4f);
        expectNear(camera.Up(), c.up, 1e-4f);
        expectTransposeNear(camera.GetView(), glm::lookAtRH(c.position, c.lookAt, c.up), 1e-4f);
    }
}

TEST(TrackBallCamera, ZoomOntoOrPastTheLookAtPointIsIgnored)
{
    // The factor -0.99999 stops short of the look-at point but leaves only 0.00001 of the
    // distance, below the limit of 0.001. NaN fails the comparison and must be refused as well.
    for (float factor : {-1.0f, -1.5f, -0.99999f, std::numeric_limits<float>::quiet_NaN()}) {
        TTrackBallCamera camera;
        camera.Init({0, 0, -10}, {0, 0, 0}, {0, -1, 0});
        camera.Zoom(factor);
        expectNear(camera.Position(), {0, 0, -10}, 0.0f);
        EXPECT_TRUE(isFinite(camera.GetView()));
    }
}

TEST(TrackBallCamera, DefaultUpVectorIsPerpendicularWithPositiveY)
{
    // The positions cover a camera above and below the look-at point. For (0, -1, 1) the result is
    // about (0, 0.707, 0.707): up still has a positive y although the camera is below.
    for (const Vector3& position : {Vector3(3, 4, 5), Vector3(3, -4, 5), Vector3(0, -1, 1)}) {
        TTrackBallCamera camera;
        camera.Init({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
        // The overload without an up vector is the one that derives the default; Init keeps what
        // it is given.
        camera.SetPosition(position);
        const glm::vec3 n = glm::normalize(g(position));
        EXPECT_NEAR(glm::dot(g(camera.Up()), n), 0.0f, 1e-5f);
        EXPECT_GT(camera.Up().getY(), 0.0f);
        EXPECT_TRUE(isFinite(camera.GetView()));
    }
}

TEST(TrackBallBox, EmptyBoxIsInvalidOnePointMakesItValidAndNaNLeavesBoundsAlone)
{
    TBoundingBox box;
    EXPECT_FALSE(box.IsValid());
    // An empty box starts inverted, with its minimum at the largest float, so the first point sets
    // both ends of each axis.
    EXPECT_EQ(box.MinX(), std::numeric_limits<float>::max());
    box.Extend(1, 2, 3);
    EXPECT_TRUE(box.IsValid());
    EXPECT_EQ(box.SizeX(), 0.0f);
    EXPECT_EQ(box.SizeY(), 0.0f);
    EXPECT_EQ(box.SizeZ(), 0.0f);
    // Only y is a number here: its range grows from 2..2 to 2..5, while x and z keep the extents
    // of the first point.
    box.Extend(std::nanf(""), 5, std::nanf(""));
    EXPECT_EQ(box.SizeX(), 0.0f);
    EXPECT_EQ(box.SizeY(), 3.0f);
    EXPECT_EQ(box.MinZ(), 3.0f);
}

// Holds a ball whose camera is 2 units in front of the look-at point with -y as up, in a 400 x 300
// window and with a box 2 units wide. The expected values in the tests follow from these numbers.
class TrackBallTest : public ::testing::Test {
protected:
    static constexpr float w = 400.0f;
    static constexpr float h = 300.0f;

    void SetUp() override
    {
        // Tests with several cases call SetUp again for each one, so a new ball has to clear the
        // drag flags left by the case before.
        ball = TTrackBall();
        TBoundingBox box;
        box.Extend(-1, -1, 4);
        box.Extend(1, 1, 6);
        ball.SetBoundingBox(box);
        ball.Init({0, 0, 3}, {0, 0, 5}, {0, -1, 0}, ViewSize{400, 300});
        // The projection comes after Init, which would zero it.
        ball.SetCameraPerspectiveProjection(0.7853982f, w / h, 0.01f, 5000.0f);
    }

    void expectUnchanged() const
    {
        expectNear(ball.Position(), {0, 0, 3}, 0.0f);
        expectNear(ball.LookAt(), {0, 0, 5}, 0.0f);
        expectNear(ball.Up(), {0, -1, 0}, 0.0f);
    }

    TTrackBall ball;
};

TEST_F(TrackBallTest, PressesStartOnlyTheDragsTheyMayJoin)
{
    // Each step is an action code and the flags expected after it: 2 and 3 press and release the
    // rotation, 5 presses the pan and 8 the zoom.
    struct Step {
        std::uint32_t action;
        bool rotating, panning, zooming;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"pan joins a rotation", {{2, true, false, false}, {5, true, true, false}, {3, false, true, false}}},
        {"zoom cannot join a rotation", {{2, true, false, false}, {8, true, false, false}}},
        {"zoom cannot join a pan", {{5, false, true, false}, {8, false, true, false}}},
        {"rotation cannot join a zoom", {{8, false, false, true}, {2, false, false, true}, {5, false, false, true}}},
        {"a release without a press", {{3, false, false, false}, {9, false, false, false}}},
        {"unknown codes", {{0, false, false, false}, {4, false, false, false}, {12, false, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Step& s : c.steps) {
            ball.MouseAction(200, 150, s.action);
            EXPECT_EQ(ball.IsRotating(), s.rotating);
            EXPECT_EQ(ball.IsPanning(), s.panning);
            EXPECT_EQ(ball.IsZooming(), s.zooming);
        }
        // Presses and releases alone must not move the camera; only moves and the wheel do.
        expectUnchanged();
    }
}

TEST_F(TrackBallTest, EventsThatMustNotMoveTheCamera)
{
    const struct {
        const char* name;
        // The fields of an event are x, y, wheel delta and action, where 1 is a move and 11 the
        // wheel.
        std::vector<TMouseState> events;
    } cases[] = {
        {"a move without a drag", {{250, 100, 0, 1}}},
        {"the wheel during a rotation", {{200, 150, 0, 2}, {200, 150, -120, 11}}},
        {"the wheel during a pan", {{200, 150, 0, 5}, {200, 150, 120, 11}}},
        {"a zoom drag below one pixel", {{200, 150, 0, 8}, {200, 150.9f, 0, 1}, {300, 150.9f, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const TMouseState& e : c.events)
            ball.MouseAction(e);
        expectUnchanged();
    }
}

TEST_F(TrackBallTest, LeftDragNearTheCentreOrbitsAboutTheUpAxis)
{
    // Start (0, 0, 1) on the sphere, end (x, 0, z): the arc's angle about y is asin(x).
    const float dx = 40.0f;
    // x is 0.2 and the border weight 0.16, so the orbit is -0.2014 * 100 * 0.84, about -16.9
    // degrees. The drag stays on the horizontal centre line, which leaves no polar orbit or roll.
    const float x = 2.0f * dx / w;
    const float border = 0.8f * (dx / (w / 2.0f));
    const float degrees = -std::asin(x) * 100.0f * (1.0f - border);
    ball.MouseAction(200, 150, 2);
    ball.MouseAction(200 + dx, 150, 1);
    const glm::vec3 expected
        = glm::vec3(0, 0, 5) + glm::rotate(glm::vec3(0, 0, -2), glm::radians(degrees), glm::vec3(0, -1, 0));
    expectNear(ball.Position(), expected, 1e-4f);
    expectNear(ball.LookAt(), {0, 0, 5}, 1e-6f);
    expectNear(ball.Up(), {0, -1, 0}, 1e-5f);
}

TEST_F(TrackBallTest, LeftDragAtTheBorderRolls)
{
    // From the right edge's middle, (1, 0, 0) on the rim, to the top right corner, (0.8, -0.6, 0):
    // the arc turns only about z, so the camera stays and its up vector rolls about the view.
    ball.MouseAction(400, 150, 2);
    ball.MouseAction(400, 0, 1);
    // At the corner both distances from the centre are 1, so the weight is 0.8 * 1.414 = 1.131.
    // The arc of -0.6435 radians then becomes a roll of about -72.8 degrees.
    const float border = 0.8f * std::sqrt(2.0f);
    const float degrees = std::atan2(-0.6f, 0.8f) * 100.0f * border;
    expectNear(ball.Position(), {0, 0, 3}, 1e-6f);
    expectNear(ball.LookAt(), {0, 0, 5}, 1e-6f);
    expectNear(ball.Up(), glm::rotate(glm::vec3(0, -1, 0), glm::radians(degrees), glm::vec3(0, 0, -1)), 1e-4f);
}

TEST_F(TrackBallTest, RightDragPansByTheBoxWidthAndZoomsFollowTheirSigns)
{
    ball.MouseAction(200, 150, 5);
    ball.MouseAction(300, 180, 1);
    // Box width 2: 100 px of 400 is 0.5, 30 px of 300 is 0.2, along side and up.
    const glm::vec3 side = glm::normalize(glm::cross(glm::vec3(0, 0, -2), glm::vec3(0, -1, 0)));
    // side is (-1, 0, 0) and up is -y, so the camera must move by (-0.5, -0.2, 0), opposite to the
    // pointer in x.
    const glm::vec3 step = 0.5f * side + 0.2f * glm::vec3(0, -1, 0);
    expectNear(ball.Position(), glm::vec3(0, 0, 3) + step, 1e-5f);
    expectNear(ball.LookAt(), glm::vec3(0, 0, 5) + step, 1e-5f);
    ball.MouseAction(300, 180, 6);

    // All start at a distance of 2. A wheel delta of 0 acts like a positive one. The 75.5 pixel
    // drag counts as 75, giving 2.5, and the same distance upwards gives 1.5.
    const struct {
        std::vector<TMouseState> events;
        float distance;
    } zooms[] = {
        {{{0, 0, -120, 11}}, 2.0f * 1.15f},
        {{{0, 0, 120, 11}}, 2.0f * 0.85f},
        {{{0, 0, 0, 11}}, 2.0f * 0.85f},
        {{{10, 100, 0, 8}, {10, 175.5f, 0, 1}}, 2.0f * (1.0f + 75.0f / h)},
        {{{10, 100, 0, 8}, {10, 25, 0, 1}}, 2.0f * (1.0f - 75.0f / h)},
    };
    for (const auto& z : zooms) {
        SetUp();
        for (const TMouseState& e : z.events)
            ball.MouseAction(e);
        EXPECT_NEAR(glm::length(g(ball.Position()) - g(ball.LookAt())), z.distance, 1e-5f);
    }
}

TEST_F(TrackBallTest, DragsThatWouldBreakTheCameraLeaveItUsable)
{
    // Opposite rim points: the shortest arc has no axis.
    ball.MouseAction(-500, 150, 2);
    // The two points map to (-1, 0, 0) and (1, 0, 0), whose dot product is -1, so the quaternion's
    // divisor is 0 and the step must be skipped.
    ball.MouseAction(900, 150, 1);
    EXPECT_TRUE(isFinite(ball.GetView()));
    // A zoom drag upwards by the window height or more.
    ball.MouseAction(900, 150, 3);
    ball.MouseAction(10, 300, 8);
    // 320 pixels up in a window 300 high is a factor of about -1.07, which would carry the camera
    // through the look-at point.
    ball.MouseAction(10, -20, 1);
    EXPECT_TRUE(isFinite(ball.GetView()));
    EXPECT_GT(glm::length(g(ball.Position()) - g(ball.LookAt())), 0.0f);

    // Events before the window has a size, and panning without a box.
    TTrackBall fresh;
    // The press is dropped while the window size is zero, so the move after it finds no drag to
    // continue.
    fresh.MouseAction(10, 10, 2);
    fresh.MouseAction(20, 20, 1);
    EXPECT_FALSE(fresh.IsRotating());
    fresh.Init({0, 0, 3}, {0, 0, 5}, {0, -1, 0}, ViewSize{400, 300});
    fresh.MouseAction(10, 10, 5);
    fresh.MouseAction(20, 20, 1);
    EXPECT_TRUE(isFinite(fresh.GetView()));
}

TEST_F(TrackBallTest, InitZeroesTheProjection)
{
    // A caller that calls Init again must therefore set the perspective again before drawing.
    ball.Init({0, 0, 1}, {0, 0, 0}, {0, 1, 0}, ViewSize{10, 10});
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(ball.GetProjection().getElem(c, r), 0.0f);
}

} // namespace
