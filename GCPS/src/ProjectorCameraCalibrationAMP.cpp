#include "ProjectorCameraCalibrationAMP.h"

#include "GcpsText.h"
#include "RayMidpoint.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/ParallelForEach.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace Talvo {
namespace {

using Clock = std::chrono::steady_clock;
using Parallel::Extent;
using Parallel::Index;

constexpr int kTableIterations = 6;
constexpr float kChordHalfWidth = 15.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Intrinsics {
    float fx, cx, fy, cy;

    static Intrinsics of(const cv::Matx33f& k) { return {k(0, 0), k(0, 2), k(1, 1), k(1, 2)}; }
};

// Read access to an undistortion table with lookups clamped to its extent.
struct TableView {
    const float* data;
    int rows;
    int cols;

    explicit TableView(const ProjectorCameraCalibrationAMP::Table& table)
        : data(table.data()), rows(table.getExtent()[0]), cols(table.getExtent()[1])
    {
    }

    const float* at(int row, int col) const { return data + 2 * (std::int64_t(row) * cols + col); }

    const float* nearest(int row, int col) const
    {
        return at(std::clamp(row, 0, rows - 1), std::clamp(col, 0, cols - 1));
    }

    // Bilinear between the four table elements around (x, y); a coordinate within 0.0001 of
    // an integer reads that column or row alone. Floor and ceiling of a table coordinate differ
    // by 0 or exactly 1, so the weights need no division.
    void bilinear(float x, float y, float& xn, float& yn) const
    {
        constexpr float alone = 0.0001f;
        const float xc = std::clamp(x, 0.0f, float(cols - 1));
        const float yc = std::clamp(y, 0.0f, float(rows - 1));
        const float x0 = std::floor(xc), x1 = std::ceil(xc), y0 = std::floor(yc), y1 = std::ceil(yc);
        const float* p00 = at(int(y0), int(x0));
        const float* p01 = at(int(y0), int(x1));
        const float* p10 = at(int(y1), int(x0));
        const float* p11 = at(int(y1), int(x1));
        float top[2] = {p00[0], p00[1]};
        float bottom[2] = {p10[0], p10[1]};
        if (x1 - x0 >= alone) {
            const float w0 = x1 - xc, w1 = xc - x0;
            for (int k = 0; k < 2; ++k) {
                top[k] = p00[k] * w0 + p01[k] * w1;
                bottom[k] = p10[k] * w0 + p11[k] * w1;
            }
        }
        if (y1 - y0 >= alone) {
            const float w0 = y1 - yc, w1 = yc - y0;
            xn = top[0] * w0 + bottom[0] * w1;
            yn = top[1] * w0 + bottom[1] * w1;
            return;
        }
        xn = top[0];
        yn = top[1];
    }
};

// The per-dispatch constants of the triangulation kernels.
struct Triangulation {
    Intrinsics camera;
    Intrinsics projector;
    Lens::Coefficients projectorDistortion;
    cv::Matx33f rotation;
    Rays::Vec3 translation;
    cv::Matx33f fundamental;
    float width;
    float height;
    TableView cameraTable;
    TableView projectorTable;

    // The distorted projector pixel of the ideal pixel (x, m * x + q).
    void distortedOnLine(float x, float m, float q, float& xd, float& yd) const
    {
        const float xn = (x - projector.cx) / projector.fx;
        const float yn = (m * x + q - projector.cy) / projector.fy;
        Lens::distort(projectorDistortion, xn, yn, xd, yd);
        xd = xd * projector.fx + projector.cx;
        yd = yd * projector.fy + projector.cy;
    }

    // The midpoint of the camera ray (xc, yc, 1) and the projector ray through pixel (xp, yp).
    void triangulate(Point& p, const float* cameraRay, float xp, float yp) const
    {
        float xn, yn;
        projectorTable.bilinear(xp, yp, xn, yn);
        const cv::Matx33f& r = rotation;
        const Rays::Vec3 dp{r(0, 0) * xn + r(0, 1) * yn + r(0, 2), r(1, 0) * xn + r(1, 1) * yn + r(1, 2),
                            r(2, 0) * xn + r(2, 1) * yn + r(2, 2)};
        const Rays::Vec3 point = Rays::rayMidpoint({cameraRay[0], cameraRay[1], 1.0f}, translation, dp);
        p.x = point.x;
        p.y = point.y;
        p.z = point.z;
    }
};

void calculateUndistortionLUT(const Parallel::AcceleratorView& view, std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& slot,
                              const CameraCalibration& model, const cv::Matx33f& matrix,
                              const Lens::Coefficients& distortion)
{
    const std::int32_t h = model.height();
    const std::int32_t w = model.width();
    if (h < 1 || w < 1)
        throw RuntimeException(Gcps::format("Illegal dimension for calculateUndistortionLUT (h=%d,w=%d)", h, w));
    // Two floats per pixel; device pixels from a file must stay addressable.
    const std::int32_t maximumWidth = std::numeric_limits<std::int32_t>::max() / 2 / h;
    if (w > maximumWidth)
        throw ArgumentOutOfRangeException("width", w, 1, maximumWidth);

    slot = std::make_shared<ProjectorCameraCalibrationAMP::Table>(Extent<3>(h, w, 2), view);
    view.wait();
    const Clock::time_point start = Clock::now();
    float* const table = slot->data();
    const Intrinsics k = Intrinsics::of(matrix);
    // Every element is independent, so the initial guess and the six fixed-point steps run as
    // one pass per element.
    Parallel::parallelForEach(view, Extent<2>(h, w), [=](Index<2> i) {
        const float xd = (float(i[1]) - k.cx) / k.fx;
        const float yd = (float(i[0]) - k.cy) / k.fy;
        float x = xd, y = yd;
        for (int step = 0; step < kTableIterations; ++step)
            Lens::undistortStep(distortion, xd, yd, x, y);
        float* element = table + 2 * (std::int64_t(i[0]) * w + i[1]);
        element[0] = x;
        element[1] = y;
    });
    view.wait();
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
              Gcps::format("Created LUTs for undistortions with %s iterations in %.3f seconds",
                           std::to_string(kTableIterations), secondsSince(start)));
}

} // namespace

ProjectorCameraCalibrationAMP::ProjectorCameraCalibrationAMP() = default;
ProjectorCameraCalibrationAMP::~ProjectorCameraCalibrationAMP() = default;

void ProjectorCameraCalibrationAMP::copyParameters()
{
    cameraMatrixCopy = camera->cameraMatrix();
    projectorMatrixCopy = projector->cameraMatrix();
    cameraDistortionCopy = Lens::Coefficients::from(camera->distortionCoefficients());
    projectorDistortionCopy = Lens::Coefficients::from(projector->distortionCoefficients());
    rotationCopy = rotation_;
    translationCopy = translation_;
    fundamentalCopy = fundamental_;
}

void ProjectorCameraCalibrationAMP::prepare(std::int32_t, std::int32_t)
{
    copyParameters();
    calculateUndistortionLUT(view, cameraTable, *camera, cameraMatrixCopy, cameraDistortionCopy);
    calculateUndistortionLUT(view, projectorTable, *projector, projectorMatrixCopy, projectorDistortionCopy);
}

void ProjectorCameraCalibrationAMP::prepare(const Parallel::AcceleratorView& on, std::int32_t rows, std::int32_t cols)
{
    view = on;
    prepare(rows, cols);
}

void ProjectorCameraCalibrationAMP::calibrate()
{
    const Parallel::AcceleratorView queue = view;
    queue.wait();
    const Clock::time_point start = Clock::now();
    const bool both = bidirectional;
    if (!cameraTable || !projectorTable)
        throw LogicException("The undistortion tables have not been prepared.");

    scaleVerticalCodes();
    if (both) {
        if (projector->height() < 1)
            throw RuntimeException("No projector height has been set.");
        scaleHorizontalCodes();
    }
    triangulatePoints(both);
    targetCloud.markModified();
    queue.wait();
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
              Gcps::format("Calibration completed in %.2f milliseconds", 1000.0 * secondsSince(start)));
}

void ProjectorCameraCalibrationAMP::scaleVerticalCodes()
{
    const std::int32_t width = projector->width();
    if (width < 1)
        throw RuntimeException("No projector width has been set.");
    const Parallel::ArrayView<Point, 2> points(targetCloud.getImpl().cloud);
    const auto [a, b] = verticalCodeRange;
    const float span = float(width) - 0.5f;
    Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) {
        Point& p = points[i];
        p.x = (p.x - a) / (b - a) * span;
    });
}

void ProjectorCameraCalibrationAMP::scaleHorizontalCodes()
{
    const Parallel::ArrayView<Point, 2> points(targetCloud.getImpl().cloud);
    const auto [a, b] = horizontalCodeRange;
    // Horizontal codes span the rows 0 to H / 2 - 0.5.
    const float span = float(projector->height()) * 0.5f - 0.5f;
    Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) {
        Point& p = points[i];
        p.y = (p.y - a) / (b - a) * span;
    });
}

void ProjectorCameraCalibrationAMP::triangulatePoints(bool both)
{
    const Parallel::ArrayView<Point, 2> points(targetCloud.getImpl().cloud);
    const Triangulation k{Intrinsics::of(cameraMatrixCopy),
                          Intrinsics::of(projectorMatrixCopy),
                          projectorDistortionCopy,
                          rotationCopy,
                          {translationCopy[0], translationCopy[1], translationCopy[2]},
                          fundamentalCopy,
                          float(projector->width()),
                          float(projector->height()),
                          TableView(*cameraTable),
                          TableView(*projectorTable)};
    if (both) {
        Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) {
            Point& p = points[i];
            const float xp = p.x;
            const float yp = p.y;
            if (!(xp >= 0.0f && xp <= k.width && yp >= 0.0f && yp <= k.height)) {
                p.z = kNaN;
                return;
            }
            k.triangulate(p, k.cameraTable.nearest(i[0], i[1]), xp, yp);
        });
        return;
    }
    // Vertical stripes only: the row is where the chord of the distorted epipolar curve,
    // between two points 30 projector pixels apart, crosses the decoded column.
    Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) {
        Point& p = points[i];
        const float xp = p.x;
        if (!(xp >= 0.0f && xp <= k.width)) {
            p.z = kNaN;
            return;
        }
        const float* ray = k.cameraTable.nearest(i[0], i[1]);
        const float u = ray[0] * k.camera.fx + k.camera.cx;
        const float v = ray[1] * k.camera.fy + k.camera.cy;
        const cv::Matx33f& f = k.fundamental;
        const float la = f(0, 0) * u + f(0, 1) * v + f(0, 2);
        const float lb = f(1, 0) * u + f(1, 1) * v + f(1, 2);
        const float lc = f(2, 0) * u + f(2, 1) * v + f(2, 2);
        // A vertical epipolar line gives no row for the column: the point is invalid.
        if (lb == 0.0f) {
            p.z = kNaN;
            return;
        }
        const float m = -la / lb;
        const float q = -lc / lb;
        float x1, y1, x2, y2;
        k.distortedOnLine(xp - kChordHalfWidth, m, q, x1, y1);
        k.distortedOnLine(xp + kChordHalfWidth, m, q, x2, y2);
        const float slope = (y2 - y1) / (x2 - x1);
        const float yp = (y1 - slope * x1) + slope * xp;
        p.y = yp;
        if (!(yp >= 0.0f && yp <= k.height)) {
            p.z = kNaN;
            return;
        }
        k.triangulate(p, ray, xp, yp);
    });
}

} // namespace Talvo
