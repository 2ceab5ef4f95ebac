/*
 * Connects a TalvoViewer to a Qt OpenGL widget, which serves as the viewer's surface. Changes to
 * the camera or size end in render(), which asks the viewer for a frame; the request comes back
 * through requestSurfaceUpdate() as update(), and Qt later calls paintGL(), where the viewer
 * draws. The viewer's OpenGL objects follow the widget's context, so they are released when that
 * context goes and built again in the next initializeGL(). Setters for the cloud, points, colours
 * and background pass straight to the viewer.
 */
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <TalvoCommon/Log.h>

#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <exception>

namespace Talvo {

namespace {

// Without a logger the text is dropped.
void logError(const std::string& text)
{
    if (auto* logger = Log::Detail::tryGetLogger())
        logger->addMessage(Log::Level::Error, __FILE__, __LINE__, text);
}

// A swap interval of 0 keeps buffer swaps from waiting for the screen's refresh.
QSurfaceFormat viewFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(0);
    format.setSwapInterval(0);
    return format;
}

} // namespace

DX11PointCloudWidget::DX11PointCloudWidget(QWidget* parent)
    : TrackBallWidget(parent),
      viewer_(new TalvoViewer()),
      failureHandler([](const std::string& text) { logError("Failed to initialize the 3D view: " + text); })
{
    // The format only counts if it is set before the widget creates its context.
    setFormat(viewFormat());
    // A frame skipped while the producer writes leaves the last picture in place.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    viewer_->setTrackBall(trackBall_);
}

DX11PointCloudWidget::~DX11PointCloudWidget()
{
    // The base class destroys the context after this body has run. Were the connection still in
    // place, its handler would then use the deleted viewer.
    QObject::disconnect(contextLost);
    makeCurrent();
    viewer_->uninitialize();
    doneCurrent();
    delete viewer_;
}

void DX11PointCloudWidget::initialize()
{
    // There is no context before the widget is first shown; initializeGL() calls this again once
    // there is one.
    if (!context())
        return;
    viewer_->initialize(this);
    // Moving the widget to another window replaces its context: the viewer lets go of the
    // old objects and builds new ones in the next initializeGL.
    QObject::disconnect(contextLost);
    // The signal comes while the old context can still be made current, which releasing its
    // objects requires.
    contextLost = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        viewer_->uninitialize();
        doneCurrent();
    });
    // The viewer cannot render until resize() has given it a target, so the current size is passed
    // on at once.
    resizeView(width(), height());
}

void DX11PointCloudWidget::setupInitialCloud()
{
    viewer_->setupInitialCloud();
    resetView();
}

void DX11PointCloudWidget::uninitialize()
{
    makeCurrent();
    viewer_->uninitialize();
    doneCurrent();
}

void DX11PointCloudWidget::setDeviceCloud(DeviceCloud cloud) { viewer_->setDeviceCloud(std::move(cloud)); }

void DX11PointCloudWidget::loadPoints(const Vertex* points, unsigned count, bool reset)
{
    viewer_->loadPoints(points, int(count));
    // Without reset the camera stays where the user left it.
    if (reset)
        resetView();
}

void DX11PointCloudWidget::updatePoints(const Vertex* points, unsigned count)
{
    viewer_->updatePoints(points, int(count));
}

void DX11PointCloudWidget::initializeView() { viewer_->initializeView(); }

void DX11PointCloudWidget::setColors(bool enabled) { viewer_->enableColors(enabled); }

void DX11PointCloudWidget::setMeshing(bool enabled) { viewer_->enableMeshing(enabled); }

QColor DX11PointCloudWidget::backgroundColor() const
{
    const TalvoViewer::ColorRGBAFloat c = viewer_->backgroundColor();
    // The alpha is fixed at 1 because setBackgroundColor() stores 0, which would come back as a
    // fully transparent colour.
    return QColor::fromRgbF(c.r, c.g, c.b, 1.0);
}

void DX11PointCloudWidget::setBackgroundColor(const QColor& color)
{
    viewer_->setBackgroundColor({float(color.redF()), float(color.greenF()), float(color.blueF()), 0.0f});
}

ComputeDevice DX11PointCloudWidget::computeDevice() { return viewer_->computeDevice(); }

void DX11PointCloudWidget::setInitializationFailureHandler(std::function<void(const std::string&)> handler)
{
    failureHandler = std::move(handler);
}

bool DX11PointCloudWidget::render() { return viewer_->render(); }

bool DX11PointCloudWidget::resizeView(int width, int height)
{
    // A refused size, such as a zero width, asks for no frame.
    if (!viewer_->resize(width, height))
        return false;
    render();
    return true;
}

void DX11PointCloudWidget::resetView()
{
    viewer_->initializeView();
    render();
}

void DX11PointCloudWidget::initializeGL()
{
    try {
        initialize();
    } catch (const std::exception& e) {
        // An empty handler is allowed and silences the failure.
        if (failureHandler)
            failureHandler(e.what());
    }
}

void DX11PointCloudWidget::paintGL()
{
    // Qt's paint path does not survive exceptions: a failure is logged once and the frame
    // stays empty.
    try {
        viewer_->paint();
    } catch (const std::exception& e) {
        if (!paintFailureReported)
            logError(std::string("Failed to draw the 3D view: ") + e.what());
        // The flag is never cleared, so later failures, even of another kind, are not logged.
        paintFailureReported = true;
    }
}

QOpenGLContext* DX11PointCloudWidget::surfaceContext() const { return context(); }
void DX11PointCloudWidget::makeSurfaceCurrent() { makeCurrent(); }
void DX11PointCloudWidget::doneSurfaceCurrent() { doneCurrent(); }
unsigned DX11PointCloudWidget::surfaceFramebuffer() const { return defaultFramebufferObject(); }
int DX11PointCloudWidget::surfaceWidth() const { return width(); }
int DX11PointCloudWidget::surfaceHeight() const { return height(); }
double DX11PointCloudWidget::surfacePixelRatio() const { return devicePixelRatioF(); }
// update() only schedules a paint, and Qt merges several calls into one.
void DX11PointCloudWidget::requestSurfaceUpdate() { update(); }

} // namespace Talvo
