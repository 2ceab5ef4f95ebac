/*
 * Turns Qt mouse, wheel and key events into actions on the shared trackball, then asks the
 * subclass for a frame through render(). Presses and releases only change the trackball's state
 * and the cursor; moves and whole wheel notches also render. Positions are passed on in widget
 * coordinates.
 */
#include <TalvoViewerWidgets/TrackBallWidget.h>

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdlib>

namespace Talvo {

namespace {

// Qt reports wheel angles in eighths of a degree, and a usual notch is 15 degrees: 15 * 8 = 120.
constexpr int kNotch = 120;

// Other buttons give 0, so their press carries no action. The buttons here must match those in
// releaseAction(), or a drag would start without an end.
std::uint32_t pressAction(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return TMouseState::RotatePress;
    case Qt::RightButton:
        return TMouseState::PanPress;
    case Qt::MiddleButton:
        return TMouseState::ZoomPress;
    default:
        return 0;
    }
}

std::uint32_t releaseAction(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return TMouseState::RotateRelease;
    case Qt::RightButton:
        return TMouseState::PanRelease;
    case Qt::MiddleButton:
        return TMouseState::ZoomRelease;
    default:
        return 0;
    }
}

} // namespace

TrackBallWidget::TrackBallWidget(QWidget* parent)
    : QOpenGLWidget(parent), trackBall_(std::make_shared<TTrackBall>()), rotateCursor(new QCursor(makeRotateCursor()))
{
}

TrackBallWidget::~TrackBallWidget()
{
    delete rotateCursor;
    trackBall_.reset();
}

void TrackBallWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    trackBall_->MouseAction(float(p.x()), float(p.y()), pressAction(event->button()), 0);
    // A second button joining a drag keeps the cursor of the first.
    if (event->buttons() == event->button()) {
        switch (event->button()) {
        case Qt::LeftButton:
            setCursor(*rotateCursor);
            break;
        case Qt::RightButton:
            setCursor(Qt::OpenHandCursor);
            break;
        case Qt::MiddleButton:
            setCursor(Qt::SizeAllCursor);
            break;
        default:
            break;
        }
    }
}

void TrackBallWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    trackBall_->MouseAction(float(p.x()), float(p.y()), releaseAction(event->button()), 0);
    // The arrow returns only when the last button is up, so a drag still going on keeps its
    // cursor.
    if (event->buttons() == Qt::NoButton)
        setCursor(Qt::ArrowCursor);
}

void TrackBallWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    trackBall_->MouseAction(float(p.x()), float(p.y()), TMouseState::Moved, 0);
    render();
}

void TrackBallWidget::wheelEvent(QWheelEvent* event)
{
    // A sideways scroll is no zoom; a fraction of a notch waits for the rest of it.
    const int delta = event->angleDelta().y();
    event->accept();
    if (delta == 0)
        return;
    // A change of direction drops the fraction gathered so far: 80 followed by -40 leaves -40, not
    // 40.
    if ((wheelRemainder < 0) != (delta < 0))
        wheelRemainder = 0;
    wheelRemainder += delta;
    if (std::abs(wheelRemainder) < kNotch)
        return;
    const QPoint p = event->position().toPoint();
    // The whole sum is passed on, not just one notch: 100 and then 100 send 200 and leave nothing
    // over.
    trackBall_->MouseAction(float(p.x()), float(p.y()), TMouseState::Wheel, wheelRemainder);
    wheelRemainder = 0;
    render();
}

void TrackBallWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        resetView();
        render();
        event->accept();
        return;
    }
    // Other keys go to the base class, which lets the parent widget handle them.
    QOpenGLWidget::keyPressEvent(event);
}

void TrackBallWidget::resizeGL(int width, int height) { resizeView(width, height); }

} // namespace Talvo
