// The C entry points of libTalvoVis3DNETNative.so: the point-cloud viewer and its trackball
// for a Windows Forms control. The viewer draws into a framebuffer of its own OpenGL context;
// the control shows the picture in its paint handler. Failures come back as a chain
// (talvo_net_error_*) like those of libTalvoNETNative.so; no exception leaves an entry point.

#include "Errors.h"
#include "Handles.h"

#include <TalvoCommon/InternalExceptions.h>
#include <TalvoViewer/TalvoViewer.h>
#include <TalvoViewer/TrackBall.h>
#include <TalvoViewer/ViewerSurface.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QThread>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace Talvo;
using namespace Talvo::NET;

#define VIS_API extern "C" __attribute__((visibility("default")))

namespace {

using RepaintThunk = void (*)(void* root);

// The process's Qt GUI application: created with the first viewer and kept until exit, since
// Qt allows one per process. Qt sets the numeric locale from the environment; the system's
// number texts need "C".
void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "TalvoVis3DNET";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
}

QSurfaceFormat viewerFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

// The viewer's drawing target for one control: a framebuffer of the control's size whose
// pixels the control copies onto its window.
class ControlSurface final : public ViewerSurface {
public:
    ControlSurface(int width, int height, RepaintThunk repaint, RepaintThunk release, void* root)
        : repaint(repaint), release(release), root(root)
    {
        context = std::make_unique<QOpenGLContext>();
        context->setFormat(viewerFormat());
        if (!context->create())
            throw RuntimeException("QOpenGLContext(3.3) failed: no OpenGL context for the control");
        offscreen = std::make_unique<QOffscreenSurface>();
        offscreen->setFormat(context->format());
        offscreen->create();
        resize(width, height);
    }

    ~ControlSurface() override
    {
        if (context->makeCurrent(offscreen.get())) {
            framebuffer.reset();
            context->doneCurrent();
        }
        if (release)
            release(root);
    }

    QOpenGLContext* surfaceContext() const override { return context.get(); }
    void makeSurfaceCurrent() override
    {
        context->makeCurrent(offscreen.get());
        framebuffer->bind();
    }
    void doneSurfaceCurrent() override { context->doneCurrent(); }
    unsigned surfaceFramebuffer() const override { return framebuffer->handle(); }
    int surfaceWidth() const override { return width; }
    int surfaceHeight() const override { return height; }
    double surfacePixelRatio() const override { return 1.0; }
    void requestSurfaceUpdate() override
    {
        if (repaint)
            repaint(root);
    }

    void resize(int newWidth, int newHeight)
    {
        width = std::max(1, newWidth);
        height = std::max(1, newHeight);
        if (!context->makeCurrent(offscreen.get()))
            throw RuntimeException("The OpenGL context of the control cannot be made current");
        framebuffer = std::make_unique<QOpenGLFramebufferObject>(
            width, height, QOpenGLFramebufferObject::CombinedDepthStencil);
        pixels.assign(std::size_t(width) * std::size_t(height), 0xff000000u);
        context->doneCurrent();
    }

    // Draws a frame and copies it, top row first, as 32-bit B, G, R, X pixels.
    bool paint(TalvoViewer& viewer)
    {
        makeSurfaceCurrent();
        const bool drawn = viewer.paint();
        auto* gl = context->functions();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer->handle());
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        std::vector<std::uint32_t> bottomUp(pixels.size());
        gl->glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
        doneSurfaceCurrent();
        for (int row = 0; row < height; ++row)
            std::memcpy(&pixels[std::size_t(row) * width], &bottomUp[std::size_t(height - 1 - row) * width],
                std::size_t(width) * sizeof(std::uint32_t));
        ++paints;
        return drawn;
    }

    const std::uint32_t* picture() const { return pixels.data(); }
    std::uint64_t paintCount() const { return paints; }

private:
    RepaintThunk repaint;
    RepaintThunk release;
    void* root;
    int width = 1;
    int height = 1;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> offscreen;
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    std::vector<std::uint32_t> pixels;
    std::uint64_t paints = 0;
};

// A viewer that owns the surface it draws on and lets its OpenGL objects go while that
// surface still exists.
class ControlViewer final : public TalvoViewer {
public:
    ControlViewer() { ensureGuiApplication(); }
    ~ControlViewer() override
    {
        try {
            uninitialize();
        } catch (...) {
        }
    }

    void attach(std::unique_ptr<ControlSurface> next)
    {
        if (surface)
            uninitialize();
        surface = std::move(next);
        initialize(surface.get());
    }

    ControlSurface& checkedSurface()
    {
        if (!surface)
            throw LogicException("The viewer is not initialized on a window");
        return *surface;
    }

    bool hasSurface() const { return surface != nullptr; }

private:
    std::unique_ptr<ControlSurface> surface;
};

// What a managed shared pointer owns: one native shared pointer on the heap.
struct SharedBox {
    virtual ~SharedBox() = default;
};

template <class T> struct SharedPtrBox final : SharedBox {
    explicit SharedPtrBox(std::shared_ptr<T> ptr) : ptr(std::move(ptr)) {}
    std::shared_ptr<T> ptr;
};

template <class T> std::shared_ptr<T>& sharedOf(void* box)
{
    auto* typed = dynamic_cast<SharedPtrBox<T>*>(static_cast<SharedBox*>(box));
    if (!typed || !typed->ptr)
        throw ArgumentNullException("sharedPtr");
    return typed->ptr;
}

ControlViewer& viewerOf(void* box) { return static_cast<ControlViewer&>(*sharedOf<TalvoViewer>(box)); }

// OpenGL objects and Qt objects belong to the GUI thread. A box released elsewhere (by a
// finaliser) waits until the GUI thread next calls in.
std::mutex pendingMutex;
std::vector<SharedBox*> pendingReleases;

bool onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

void releasePending()
{
    if (!onGuiThread())
        return;
    std::vector<SharedBox*> boxes;
    {
        const std::lock_guard lock(pendingMutex);
        boxes.swap(pendingReleases);
    }
    for (SharedBox* box : boxes)
        delete box;
}

} // namespace

VIS_API Error* talvo_vis_viewer_create(void** out)
{
    return guard([&] {
        releasePending();
        *out = new SharedPtrBox<TalvoViewer>(std::make_shared<ControlViewer>());
    });
}

VIS_API Error* talvo_vis_trackball_create(void** out)
{
    return guard([&] { *out = new SharedPtrBox<TTrackBall>(std::make_shared<TTrackBall>()); });
}

// A second box sharing the object of the first.
VIS_API Error* talvo_vis_shared_copy(void* box, void** out)
{
    return guard([&] {
        if (auto* viewer = dynamic_cast<SharedPtrBox<TalvoViewer>*>(static_cast<SharedBox*>(box)))
            *out = new SharedPtrBox<TalvoViewer>(viewer->ptr);
        else
            *out = new SharedPtrBox<TTrackBall>(sharedOf<TTrackBall>(box));
    });
}

VIS_API void talvo_vis_shared_release(void* box) noexcept
{
    try {
        if (!onGuiThread()) {
            const std::lock_guard lock(pendingMutex);
            pendingReleases.push_back(static_cast<SharedBox*>(box));
            return;
        }
        delete static_cast<SharedBox*>(box);
        releasePending();
    } catch (...) {
    }
}

// Draws for a window of the given size; repaint asks the window to paint, release frees root
// when the viewer lets the window go.
VIS_API Error* talvo_vis_viewer_initialize(
    void* viewer, std::int32_t width, std::int32_t height, RepaintThunk repaint, RepaintThunk release, void* root)
{
    return guard([&] {
        std::unique_ptr<ControlSurface> surface;
        try {
            surface = std::make_unique<ControlSurface>(width, height, repaint, release, root);
        } catch (...) {
            if (release)
                release(root);
            throw;
        }
        viewerOf(viewer).attach(std::move(surface));
    });
}

VIS_API Error* talvo_vis_viewer_resize(void* viewer, std::int32_t width, std::int32_t height)
{
    return guard([&] {
        ControlViewer& v = viewerOf(viewer);
        v.checkedSurface().resize(width, height);
        v.resize(width, height);
    });
}

// The picture stays valid until the next paint or resize.
VIS_API Error* talvo_vis_viewer_paint(
    void* viewer, const std::uint32_t** pixels, std::int32_t* width, std::int32_t* height)
{
    return guard([&] {
        releasePending();
        ControlViewer& v = viewerOf(viewer);
        ControlSurface& surface = v.checkedSurface();
        surface.paint(v);
        *pixels = surface.picture();
        *width = surface.surfaceWidth();
        *height = surface.surfaceHeight();
    });
}

VIS_API Error* talvo_vis_viewer_paint_count(void* viewer, std::uint64_t* count)
{
    return guard([&] {
        ControlViewer& v = viewerOf(viewer);
        *count = v.hasSurface() ? v.checkedSurface().paintCount() : 0;
    });
}

VIS_API Error* talvo_vis_viewer_render(void* viewer)
{
    return guard([&] { viewerOf(viewer).render(); });
}

VIS_API Error* talvo_vis_viewer_initialize_view(void* viewer)
{
    return guard([&] { viewerOf(viewer).initializeView(); });
}

VIS_API Error* talvo_vis_viewer_set_trackball(void* viewer, void* trackBall)
{
    return guard([&] { viewerOf(viewer).setTrackBall(sharedOf<TTrackBall>(trackBall)); });
}

VIS_API Error* talvo_vis_viewer_setup_initial_cloud(void* viewer)
{
    return guard([&] { viewerOf(viewer).setupInitialCloud(); });
}

VIS_API Error* talvo_vis_viewer_enable_colors(void* viewer, std::int32_t enabled)
{
    return guard([&] { viewerOf(viewer).enableColors(enabled != 0); });
}

VIS_API Error* talvo_vis_viewer_colors_enabled(void* viewer, std::int32_t* enabled)
{
    return guard([&] { *enabled = viewerOf(viewer).colorsEnabled(); });
}

VIS_API Error* talvo_vis_viewer_enable_meshing(void* viewer, std::int32_t enabled)
{
    return guard([&] { viewerOf(viewer).enableMeshing(enabled != 0); });
}

VIS_API Error* talvo_vis_viewer_meshing_enabled(void* viewer, std::int32_t* enabled)
{
    return guard([&] { *enabled = viewerOf(viewer).meshingEnabled(); });
}

// cloud: a device-cloud handle of the bindings; the viewer shares its points.
VIS_API Error* talvo_vis_viewer_set_device_cloud(void* viewer, const void* cloud)
{
    return guard([&] { viewerOf(viewer).setDeviceCloud(unbox<DeviceCloud>(cloud)); });
}

// cloud: a point-cloud handle of the bindings; the viewer copies the points as an n x 1 cloud.
VIS_API Error* talvo_vis_viewer_load_point_cloud(void* viewer, const void* cloud)
{
    return guard([&] { viewerOf(viewer).loadPointCloud(unbox<PointCloud>(cloud)); });
}

// A compute-device handle of the bindings over the viewer's device.
VIS_API Error* talvo_vis_viewer_compute_device(void* viewer, void** out)
{
    return guard([&] { *out = makeHandle(viewerOf(viewer).computeDevice()); });
}

VIS_API Error* talvo_vis_trackball_mouse(
    void* trackBall, float x, float y, std::uint32_t action, std::int32_t wheelDelta)
{
    return guard([&] { sharedOf<TTrackBall>(trackBall)->MouseAction(x, y, action, wheelDelta); });
}

// The camera position, for tests: x, y, z.
VIS_API Error* talvo_vis_trackball_position(void* trackBall, float* xyz)
{
    return guard([&] {
        const auto& p = sharedOf<TTrackBall>(trackBall)->Position();
        xyz[0] = p.getX();
        xyz[1] = p.getY();
        xyz[2] = p.getZ();
    });
}
