#pragma once

#include <TalvoViewer/TalvoViewer.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>

#include <cstdint>
#include <memory>
#include <string>

namespace Talvo {

class TalvoViewerImpl {
public:
    using ColorRGBAFloat = TalvoViewer::ColorRGBAFloat;

    TalvoViewerImpl() = default;
    TalvoViewerImpl(const TalvoViewerImpl&) = delete;
    TalvoViewerImpl& operator=(const TalvoViewerImpl&) = delete;
    virtual ~TalvoViewerImpl();

    void initialize(ViewerSurface* surface);
    void uninitialize();
    bool resize(int width, int height);
    bool render();
    bool paint();
    bool initializeView();

    void setDeviceCloud(DeviceCloud newCloud);
    void loadPointCloud(const Vertex* points, int n);
    void updatePoints(const Vertex* points, int n);
    void createPointCloudAMP(int newRows, int newCols);
    void setupInitialCloud();
    void updatePointCloudAMP();
    std::vector<float> getBounds();

    ViewerSurface* surface = nullptr;
    std::unique_ptr<QOpenGLFunctions_3_3_Core> gl;
    // The OpenGL version of the context, as "major.minor".
    std::string featureLevel;
    // Points or grid triangles, each in the points' colours or in the constant colour.
    std::unique_ptr<QOpenGLShaderProgram> programs[2][2];
    GLuint vertexArray = 0;
    GLuint cloudBuffer = 0;
    GLuint indexBuffer = 0;
    ComputeDevice device;
    DeviceCloud cloud;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::int32_t indexCount = 0;
    bool meshing = false;
    bool colours = true;
    ColorRGBAFloat background;
    double time = 0.0;
    // OpenGL has no occlusion status: a hidden window simply gets no paint.
    bool occluded = false;
    std::shared_ptr<TTrackBall> trackBall;
    Vectormath::Aos::Matrix4 transposedView;
    Vectormath::Aos::Matrix4 transposedProjection;

    // The target exists after a resize to a non-zero size.
    int targetWidth = 0;
    int targetHeight = 0;

    // The grid the index list belongs to, and the grid whose list the index buffer holds.
    std::int32_t indexRows = 0;
    std::int32_t indexCols = 0;
    std::int32_t bufferedIndexRows = -1;
    std::int32_t bufferedIndexCols = -1;

    // What the cloud buffer holds: the cloud state (its modification count) and its grid.
    bool cloudBuffered = false;
    std::uint64_t bufferedStamp = 0;
    std::int64_t bufferedBytes = -1;
    std::int32_t bufferedRows = 0;
    std::int32_t bufferedCols = 0;
    std::uint64_t uploads = 0;

private:
    bool initialised() const { return gl != nullptr; }
    void createPipeline();
    void createIndexBuffer();
    void uploadIndices();
    // False when the producer held the lock too long.
    bool uploadCloud();
    void draw();
    void checkError(const char* call);
};

} // namespace Talvo
