#pragma once

#include <TalvoCommon/Point.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoViewer/Export.h>
#include <TalvoViewer/TrackBall.h>
#include <TalvoViewer/ViewerSurface.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Talvo {

// A vertex of the viewer is a measured point: x, y, z, the contrast (never drawn) and the
// packed colour.
using Vertex = Point;

class TalvoViewerImpl;

// Draws one organised point cloud, as points or as grid triangles, in the points' colours or
// in one constant colour, through a trackball camera. Copies share one implementation. Every
// operation runs on the GUI thread; the cloud's producer may run elsewhere and holds the
// cloud's lock while it writes.
//
// OpenGL work happens in paint(), which the surface calls from its paint callback; render()
// asks the surface for that paint. The points are copied into the graphics buffer only when
// the cloud changed since the last paint (its modification count).
class TALVO_VIEWER_API TalvoViewer {
public:
    struct ColorRGBAFloat {
        float r = 0.0f;
        float g = 0.0f;
        float b = 0.0f;
        float a = 0.0f;
    };

    TalvoViewer();
    TalvoViewer(const TalvoViewer& other);
    TalvoViewer& operator=(const TalvoViewer& other);
    virtual ~TalvoViewer();

    // Creates the shaders and buffers in the surface's context; RuntimeException when the
    // context offers less than OpenGL 3.3 or a shader does not build.
    void initialize(ViewerSurface* surface);
    // Releases every OpenGL object; harmless when repeated.
    void uninitialize();
    // False for a zero size or before initialize; sets the camera's projection and window size.
    bool resize(int width, int height);
    // False when there is no camera, no target or no cloud; otherwise schedules a paint.
    bool render();
    // Draws one frame; the surface's context must be current. False when there is no camera,
    // no target or no cloud; true without drawing when the cloud changed and its producer
    // holds the lock for more than 20 ms.
    bool paint();
    // Fits the camera to the cloud's bounds and renders; false, camera unchanged, when the
    // cloud has no valid point.
    bool initializeView();
    void setTrackBall(std::shared_ptr<TTrackBall> trackBall);
    ComputeDevice computeDevice();

    void enableColors(bool enabled);
    bool colorsEnabled() const;
    void enableMeshing(bool enabled);
    bool meshingEnabled() const;
    void setBackgroundColor(const ColorRGBAFloat& color);
    ColorRGBAFloat backgroundColor() const;
    void setTime(double time);

    // Draws the producer's cloud, sharing its points.
    void setDeviceCloud(DeviceCloud cloud);
    // A new n x 1 cloud with a copy of the points.
    void loadPoints(const std::vector<Vertex>& points);
    void loadPoints(const Vertex* points, int n);
    void loadPointCloud(PointCloud cloud);
    // Overwrites the current cloud; n must be its rows x cols (ArgumentOutOfRangeException).
    void updatePoints(const Vertex* points, int n);
    void createPointCloudAMP(int rows, int cols);
    // A 1200 x 1920 cloud with the animated test pattern.
    void setupInitialCloud();
    // The test pattern's next step on the current cloud.
    void updatePointCloudAMP();
    DeviceCloud getVertices();
    // Minimum and maximum of x, y and z over the points whose z is a number, in the order
    // min x, max x, min y, max y, min z, max z; (+inf, -inf, ...) when there is none.
    std::vector<float> getBounds();

    // How many times paint copied points into the graphics buffer.
    std::uint64_t uploadCount() const;

private:
    std::shared_ptr<TalvoViewerImpl> impl;
};

} // namespace Talvo
