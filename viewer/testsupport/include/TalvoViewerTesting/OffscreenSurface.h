#pragma once

#include <TalvoViewer/ViewerSurface.h>

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <memory>

namespace Talvo::Testing {

// A QGuiApplication must exist; under X the process needs a display (xvfb-run).
QGuiApplication& guiApplication();

// Draws into a framebuffer object of a fixed size instead of a window.
class OffscreenSurface final : public ViewerSurface {
public:
    // Throws std::runtime_error when no OpenGL 3.3 context can be made.
    OffscreenSurface(int width, int height);
    ~OffscreenSurface() override;

    QOpenGLContext* surfaceContext() const override { return context.get(); }
    void makeSurfaceCurrent() override;
    void doneSurfaceCurrent() override;
    unsigned surfaceFramebuffer() const override { return framebuffer->handle(); }
    int surfaceWidth() const override { return width; }
    int surfaceHeight() const override { return height; }
    double surfacePixelRatio() const override { return 1.0; }
    void requestSurfaceUpdate() override { ++updateRequests; }

    // The framebuffer's colours without alpha, top row first; waits for the drawing to finish.
    QImage grab();
    void finish();

    int updateRequests = 0;

private:
    int width;
    int height;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> offscreen;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
};

} // namespace Talvo::Testing
