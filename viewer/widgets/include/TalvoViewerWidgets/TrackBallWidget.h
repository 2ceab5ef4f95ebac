#pragma once

#include <TalvoViewer/TrackBall.h>

#include <QOpenGLWidget>

#include <memory>

class QCursor;

namespace Talvo {

// An OpenGL widget whose mouse and keyboard drive a trackball camera: a left drag rotates, a
// right drag pans, a middle drag and the wheel zoom, Escape puts the view back. Subclasses draw.
class TrackBallWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit TrackBallWidget(QWidget* parent = nullptr);
    ~TrackBallWidget() override;

    // Draws one frame (scheduled: repeated calls before the paint give one).
    virtual bool render() = 0;
    // Adapts to a new size in pixels.
    virtual bool resizeView(int width, int height) = 0;
    // Puts the camera back to the view that fits the cloud.
    virtual void resetView() = 0;

    const std::shared_ptr<TTrackBall>& trackBall() const { return trackBall_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeGL(int width, int height) override;

    std::shared_ptr<TTrackBall> trackBall_;
    QCursor* rotateCursor;

private:
    // Wheels that report fractions of a notch (touchpads) add up to whole notches.
    int wheelRemainder = 0;
};

// The rotate cursor: 32 x 32 pixels, hot spot in the centre.
QCursor makeRotateCursor();

} // namespace Talvo
