#pragma once

#include <TalvoViewer/TalvoViewer.h>
#include <TalvoViewerWidgets/TrackBallWidget.h>

#include <QColor>
#include <QMetaObject>

#include <functional>
#include <string>

namespace Talvo {

// The 3D view: a trackball widget that owns a viewer and draws its cloud. The viewer's OpenGL
// objects are made when the widget first shows (and again when it moves to another window);
// a failure then goes to the initialisation-failure handler.
class DX11PointCloudWidget : public TrackBallWidget, public ViewerSurface {
public:
    explicit DX11PointCloudWidget(QWidget* parent = nullptr);
    ~DX11PointCloudWidget() override;

    void initialize();
    void setupInitialCloud();
    void uninitialize();
    void setDeviceCloud(DeviceCloud cloud);
    void loadPoints(const Vertex* points, unsigned count, bool reset);
    void updatePoints(const Vertex* points, unsigned count);
    void initializeView();
    void setColors(bool enabled);
    void setMeshing(bool enabled);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor& color);
    ComputeDevice computeDevice();
    TalvoViewer& viewer() const { return *viewer_; }

    // Called with the error text when the viewer cannot be set up; by default it is logged.
    void setInitializationFailureHandler(std::function<void(const std::string&)> handler);

    bool render() override;
    bool resizeView(int width, int height) override;
    void resetView() override;

    QOpenGLContext* surfaceContext() const override;
    void makeSurfaceCurrent() override;
    void doneSurfaceCurrent() override;
    unsigned surfaceFramebuffer() const override;
    int surfaceWidth() const override;
    int surfaceHeight() const override;
    double surfacePixelRatio() const override;
    void requestSurfaceUpdate() override;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    TalvoViewer* viewer_;
    std::function<void(const std::string&)> failureHandler;
    QMetaObject::Connection contextLost;
    bool paintFailureReported = false;
};

} // namespace Talvo
