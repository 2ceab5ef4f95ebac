#pragma once

#include <TalvoViewer/Export.h>

class QOpenGLContext;

namespace Talvo {

// The window a viewer draws on: an OpenGL context with a framebuffer, and a way to ask for a
// repaint. The surface calls TalvoViewer::paint from its paint callback.
class TALVO_VIEWER_API ViewerSurface {
public:
    virtual ~ViewerSurface();

    // Null before the surface has a context.
    virtual QOpenGLContext* surfaceContext() const = 0;
    virtual void makeSurfaceCurrent() = 0;
    virtual void doneSurfaceCurrent() = 0;
    // The framebuffer to draw into while the context is current.
    virtual unsigned surfaceFramebuffer() const = 0;
    // Size in device-independent pixels.
    virtual int surfaceWidth() const = 0;
    virtual int surfaceHeight() const = 0;
    virtual double surfacePixelRatio() const = 0;
    // Schedules a paint; repeated requests before it runs give one paint.
    virtual void requestSurfaceUpdate() = 0;
};

} // namespace Talvo
