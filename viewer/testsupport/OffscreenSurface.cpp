/*
 * Gives the viewer an OpenGL 3.3 core context and a framebuffer object to draw into without a
 * window. The constructor leaves the context released, and each use makes it current and releases
 * it again, so calls do not depend on what ran before.
 */
#include <TalvoViewerTesting/OffscreenSurface.h>

#include <QGuiApplication>
#include <QOpenGLFunctions>

#include <stdexcept>

namespace Talvo::Testing {

QGuiApplication& guiApplication()
{
    // Qt allows one application object per process, so an existing one is reused.
    if (auto* existing = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return *existing;
    // Qt keeps referring to argc and argv while the application lives, so they must be static.
    static int argc = 1;
    static char name[] = "TalvoViewerTest";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    return *application;
}

namespace {

QSurfaceFormat viewerFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

} // namespace

OffscreenSurface::OffscreenSurface(int width, int height) : width(width), height(height)
{
    guiApplication();
    context = std::make_unique<QOpenGLContext>();
    context->setFormat(viewerFormat());
    if (!context->create())
        throw std::runtime_error("no OpenGL context");
    offscreen = std::make_unique<QOffscreenSurface>();
    offscreen->setFormat(context->format());
    offscreen->create();
    // The framebuffer object below can only be made while the context is current.
    if (!context->makeCurrent(offscreen.get()))
        throw std::runtime_error("the OpenGL context cannot be made current");
    framebuffer
        = std::make_unique<QOpenGLFramebufferObject>(width, height, QOpenGLFramebufferObject::CombinedDepthStencil);
    context->doneCurrent();
}

OffscreenSurface::~OffscreenSurface()
{
    // Deleting the framebuffer needs its context current, so it goes before the members are
    // destroyed.
    context->makeCurrent(offscreen.get());
    framebuffer.reset();
    context->doneCurrent();
}

void OffscreenSurface::makeSurfaceCurrent()
{
    context->makeCurrent(offscreen.get());
    framebuffer->bind();
}

void OffscreenSurface::doneSurfaceCurrent() { context->doneCurrent(); }

void OffscreenSurface::finish()
{
    makeSurfaceCurrent();
    context->functions()->glFinish();
    doneSurfaceCurrent();
}

QImage OffscreenSurface::grab()
{
    makeSurfaceCurrent();
    // toImage() flips OpenGL's bottom-up rows, so row 0 is the top.
    QImage image = framebuffer->toImage();
    doneSurfaceCurrent();
    // The colour as drawn, whatever the alpha: the viewer's windows show no alpha.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

} // namespace Talvo::Testing
