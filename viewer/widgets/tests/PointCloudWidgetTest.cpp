/*
 * Sends synthetic mouse, wheel and key events to a shown widget and checks what they do to the
 * camera, the cursor, the number of frames and the pixels drawn. The fixture fits the view to a
 * small plane, keeps that view for comparison and zeroes the frame count last, so a test counts
 * from a settled state. Events go through sendEvent, which returns after the widget has handled
 * them, so a result can be checked on the next line.
 */
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <glm/glm.hpp>

namespace {

using Talvo::DX11PointCloudWidget;
using Talvo::Point;

// Made on the first call and never deleted, so it outlives the widgets of the whole run.
// QApplication holds a reference to argc and uses argv for its lifetime, hence the statics.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "TalvoViewerWidgetsTest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Counts the frames asked for.
class CountingWidget : public DX11PointCloudWidget {
public:
    bool render() override
    {
        // Counted before the base class draws, so a call counts whatever it returns.
        ++renders;
        return DX11PointCloudWidget::render();
    }
    int renders = 0;
};

// A 5 x 5 grid over [-1, 1]^2 at z = 2, one colour.
std::vector<Point> plane(std::uint32_t rgba)
{
    std::vector<Point> points;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            Point p;
            p.x = -1.0f + 0.5f * c;
            p.y = -1.0f + 0.5f * r;
            p.z = 2.0f;
            p.rgba = rgba;
            points.push_back(p);
        }
    return points;
}

// Each test gets a fresh widget, so a drag or switch from one test can't reach the next.
class PointCloudWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        widget = std::make_unique<CountingWidget>();
        // An odd size has a middle pixel: 50, with 50 pixels on either side.
        widget->resize(101, 101);
        widget->show();
        // A failed ASSERT in SetUp skips the test body, so no test runs against a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        const std::vector<Point> points = plane(0xFFFF8000u);
        PointCloudDevice(points);
        widget->resetView();
        // Pending events are handled before the count is zeroed; a late repaint would otherwise
        // count as a frame of the test.
        QCoreApplication::processEvents();
        fitted = view();
        widget->renders = 0;
    }

    void PointCloudDevice(const std::vector<Point>& points)
    {
        // The cloud has 25 places and the copy below checks no bounds, so points must hold no more
        // than that.
        Talvo::PointCloud cloud(5, 5);
        std::copy(points.begin(), points.end(), cloud.dataPtr());
        widget->setDeviceCloud(Talvo::DeviceCloud(cloud));
    }

    glm::mat4 view() const { return ball().GetView().toGlm(); }
    const TTrackBall& ball() const { return *widget->trackBall(); }
    // From the camera to the point it looks at: 2 after the fit, which the zoom factors below
    // multiply.
    float distance() const { return glm::length(ball().Position().toGlm() - ball().LookAt().toGlm()); }

    // button is the one that changed and held is the state after the event: a release leaves its
    // own button out of held, and a move passes NoButton.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, pos, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &event);
    }
    // One notch is 120. The pixel delta stays empty, so the angle alone carries the scroll.
    void wheel(int delta, Qt::Orientation orientation = Qt::Vertical)
    {
        const QPoint angle = orientation == Qt::Vertical ? QPoint(0, delta) : QPoint(delta, 0);
        QWheelEvent event(QPointF(50, 50), widget->mapToGlobal(QPoint(50, 50)), QPoint(), angle, Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget.get(), &event);
    }

    std::unique_ptr<CountingWidget> widget;
    glm::mat4 fitted;
};

TEST_F(PointCloudWidgetTest, LeftDragOrbitsAndEscapePutsTheFittedViewBack)
{
    mouse(QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(ball().IsRotating());
    EXPECT_EQ(widget->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(widget->cursor().hotSpot(), QPoint(16, 16));
    // A press only starts the drag; the first frame comes with the move.
    EXPECT_EQ(widget->renders, 0);
    mouse(QEvent::MouseMove, {70, 40}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(widget->renders, 1);
    EXPECT_NE(view(), fitted);
    // The orbit keeps the distance to the cloud's centre.
    EXPECT_NEAR(distance(), 2.0f, 1e-4f);
    mouse(QEvent::MouseButtonRelease, {70, 40}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(ball().IsRotating());
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);

    QTest::keyClick(widget.get(), Qt::Key_Escape);
    EXPECT_EQ(view(), fitted);
    // A lower bound: the move gave one frame and Escape has to add at least one.
    EXPECT_GE(widget->renders, 2);
    // Other keys are not the widget's.
    QTest::keyClick(widget.get(), Qt::Key_A);
    EXPECT_EQ(view(), fitted);
}

TEST_F(PointCloudWidgetTest, ASecondButtonChangesTheDragButNotTheCursor)
{
    mouse(QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_TRUE(ball().IsRotating());
    EXPECT_TRUE(ball().IsPanning());
    EXPECT_EQ(widget->cursor().shape(), Qt::BitmapCursor);
    // The right button is still held, so the cursor of the first press stays until the last
    // release. A right drag alone would show the open hand.
    mouse(QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::RightButton);
    EXPECT_EQ(widget->cursor().shape(), Qt::BitmapCursor);
    mouse(QEvent::MouseButtonRelease, {50, 50}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PointCloudWidgetTest, RightDragPansMiddleDragAndWheelZoom)
{
    const glm::vec3 lookAt = ball().LookAt().toGlm();
    mouse(QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(widget->cursor().shape(), Qt::OpenHandCursor);
    mouse(QEvent::MouseMove, {75, 50}, Qt::NoButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {75, 50}, Qt::RightButton, Qt::NoButton);
    // 25 of 101 pixels of a box 2 wide, sideways: the distance stays.
    EXPECT_NEAR(glm::length(ball().LookAt().toGlm() - lookAt), 2.0f * 25.0f / 101.0f, 1e-5f);
    EXPECT_NEAR(distance(), 2.0f, 1e-5f);

    mouse(QEvent::MouseButtonPress, {50, 50}, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_EQ(widget->cursor().shape(), Qt::SizeAllCursor);
    mouse(QEvent::MouseMove, {50, 60}, Qt::NoButton, Qt::MiddleButton);
    mouse(QEvent::MouseButtonRelease, {50, 60}, Qt::MiddleButton, Qt::NoButton);
    // Ten pixels down out of 101 lengthen the distance by that share: 2 * 1.099 = 2.198.
    const float dragged = 2.0f * (1.0f + 10.0f / 101.0f);
    EXPECT_NEAR(distance(), dragged, 1e-5f);

    // Taken after the drags, so that only wheel events count from here.
    const int renders = widget->renders;
    wheel(-120);
    EXPECT_NEAR(distance(), dragged * 1.15f, 1e-5f);
    EXPECT_EQ(widget->renders, renders + 1);
    // Sideways scrolling is no zoom; half notches add up to one.
    wheel(120, Qt::Horizontal);
    wheel(60);
    EXPECT_NEAR(distance(), dragged * 1.15f, 1e-5f);
    wheel(60);
    // The steps multiply and don't cancel: one notch out and one in leave 1.15 * 0.85 = 0.9775 of
    // the distance.
    EXPECT_NEAR(distance(), dragged * 1.15f * 0.85f, 1e-5f);
    // Of the four wheel events only the full notch and the second half notch drew a frame.
    EXPECT_EQ(widget->renders, renders + 2);
}

TEST_F(PointCloudWidgetTest, SwitchesAndBackgroundShowInTheNextFrame)
{
    widget->setBackgroundColor(QColor(10, 20, 30));
    EXPECT_EQ(widget->backgroundColor(), QColor(10, 20, 30, 255));
    // The widget reports an opaque colour while the viewer holds it with alpha 0.
    EXPECT_EQ(widget->viewer().backgroundColor().a, 0.0f);
    const QPoint centre(50, 50);
    // Halfway between two grid nodes only triangles cover the pixel: x = 0.25 on the plane two
    // units ahead, where the view is 2 tan(pi / 8) wide either side.
    const QPoint between(50 + int(101 * 0.25f / (2.0f * 2.0f * 0.41421356f)), 50);
    // The offset is 25.25 / 1.657 = 15.2, cut to 15, so between is pixel 65. The next grid node is
    // about 30 pixels from the centre, which leaves this pixel to the background unless triangles
    // are drawn. Without colours the points come out green.
    const struct {
        bool colours, meshing;
        QRgb atCentre, atBetween;
    } cases[] = {
        {true, false, qRgb(255, 128, 0), qRgb(10, 20, 30)},
        {false, false, qRgb(0, 255, 0), qRgb(10, 20, 30)},
        {true, true, qRgb(255, 128, 0), qRgb(255, 128, 0)},
    };
    for (const auto& c : cases) {
        widget->setColors(c.colours);
        widget->setMeshing(c.meshing);
        const QImage image = widget->grabFramebuffer();
        // The mask drops alpha and compares red, green and blue; the two switches are printed to
        // tell which case failed.
        EXPECT_EQ(image.pixel(centre) & 0xFFFFFF, c.atCentre & 0xFFFFFF) << c.colours << c.meshing;
        EXPECT_EQ(image.pixel(between) & 0xFFFFFF, c.atBetween & 0xFFFFFF) << c.colours << c.meshing;
    }
}

TEST_F(PointCloudWidgetTest, ZeroSizeIsRefusedAndFocusComesByClick)
{
    // One zero side is enough for a refusal, and a refused size draws no frame.
    EXPECT_FALSE(widget->resizeView(0, 50));
    EXPECT_EQ(widget->renders, 0);
    EXPECT_TRUE(widget->resizeView(101, 101));
    EXPECT_EQ(widget->focusPolicy(), Qt::ClickFocus);
}

} // namespace
