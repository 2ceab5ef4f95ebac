#include "ProjectorCameraCalibrationAMP.h"

#include "CalibrationChecks.h"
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

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

    const float* at(int row, int col) const noexcept { return data + 2 * (std::int64_t(row) * cols + col); }

    const float* nearest(int row, int col) const noexcept
    {
        return at(std::clamp(row, 0, rows - 1), std::clamp(col, 0, cols - 1));
    }

    // Bilinear between the four table elements around (x, y); a coordinate within 0.0001 of
    // an integer reads that column or row alone. Floor and ceiling of a table coordinate differ
    // by 0 or exactly 1, so the weights need no division. Selects instead of branches keep the
    // dispatch loop vectorisable; the coordinates must not be NaN.
    void bilinear(float x, float y, float& xn, float& yn) const noexcept
    {
        constexpr float alone = 0.0001f;
        const float xc = std::clamp(x, 0.0f, float(cols - 1));
        const float yc = std::clamp(y, 0.0f, float(rows - 1));
        const float x0 = std::floor(xc), x1 = std::ceil(xc), y0 = std::floor(yc), y1 = std::ceil(yc);
        const float* p00 = at(int(y0), int(x0));
        const float* p01 = at(int(y0), int(x1));
        const float* p10 = at(int(y1), int(x0));
        const float* p11 = at(int(y1), int(x1));
        // Weights (1, 0) read the first column or row alone, exactly.
        const bool acrossColumns = x1 - x0 >= alone;
        const float wx0 = acrossColumns ? x1 - xc : 1.0f;
        const float wx1 = acrossColumns ? xc - x0 : 0.0f;
        const bool acrossRows = y1 - y0 >= alone;
        const float wy0 = acrossRows ? y1 - yc : 1.0f;
        const float wy1 = acrossRows ? yc - y0 : 0.0f;
        const float top0 = p00[0] * wx0 + p01[0] * wx1;
        const float top1 = p00[1] * wx0 + p01[1] * wx1;
        const float bottom0 = p10[0] * wx0 + p11[0] * wx1;
        const float bottom1 = p10[1] * wx0 + p11[1] * wx1;
        xn = top0 * wy0 + bottom0 * wy1;
        yn = top1 * wy0 + bottom1 * wy1;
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
    // Code to projector pixel: (code - start) / (end - start) * span, per stripe set.
    float columnStart, columnEnd, columnSpan;
    float rowStart, rowEnd, rowSpan;

    float column(float code) const noexcept { return (code - columnStart) / (columnEnd - columnStart) * columnSpan; }
    float row(float code) const noexcept { return (code - rowStart) / (rowEnd - rowStart) * rowSpan; }

    // The distorted projector pixel of the ideal pixel (x, m * x + q).
    void distortedOnLine(float x, float m, float q, float& xd, float& yd) const noexcept
    {
        const float xn = (x - projector.cx) / projector.fx;
        const float yn = (m * x + q - projector.cy) / projector.fy;
        Lens::distort(projectorDistortion, xn, yn, xd, yd);
        xd = xd * projector.fx + projector.cx;
        yd = yd * projector.fy + projector.cy;
    }

    // The midpoint of the camera ray (xc, yc, 1) and the projector ray through pixel (xp, yp).
    Rays::Vec3 triangulate(const float* cameraRay, float xp, float yp) const noexcept
    {
        float xn, yn;
        projectorTable.bilinear(xp, yp, xn, yn);
        const cv::Matx33f& r = rotation;
        const Rays::Vec3 dp{r(0, 0) * xn + r(0, 1) * yn + r(0, 2), r(1, 0) * xn + r(1, 1) * yn + r(1, 2),
            r(2, 0) * xn + r(2, 1) * yn + r(2, 2)};
        return Rays::rayMidpoint({cameraRay[0], cameraRay[1], 1.0f}, translation, dp);
    }

    // A valid point takes the triangulated point; any other keeps its projector pixel (xp, yp)
    // in x and y and gets z = NaN.
    // Plain selects, which g++ may turn into a branch that skips invalid points: with 16-byte
    // vectors and no gather instruction, the vectorised loop measured slower than the scalar one.
    void store(Point& p, bool valid, const Rays::Vec3& point, float xp, float yp) const noexcept
    {
        p.x = valid ? point.x : xp;
        p.y = valid ? point.y : yp;
        p.z = valid ? point.z : kNaN;
    }
};

void calculateUndistortionLUT(const Parallel::AcceleratorView& view,
    std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& slot, const CameraCalibration& model,
    const cv::Matx33f& matrix, const Lens::Coefficients& distortion)
{
    const std::int32_t h = model.height();
    const std::int32_t w = model.width();
    if (h < 1 || w < 1)
        throw RuntimeException(Gcps::format("Illegal dimension for calculateUndistortionLUT (h=%d,w=%d)", h, w));
    // Two floats per pixel; device pixels from a file must stay addressable.
    if (!CalibrationChecks::tableCanHold(w, h))
        throw RuntimeException(Gcps::format("An undistortion table of %dx%d pixels is larger than a table can hold "
                                            "(%d pixels)",
            w, h, std::numeric_limits<std::int32_t>::max() / 2));

    slot = std::make_shared<ProjectorCameraCalibrationAMP::Table>(Extent<3>(h, w, 2), view);
    view.wait();
    const Clock::time_point start = Clock::now();
    float* const table = slot->data();
    const Intrinsics k = Intrinsics::of(matrix);
    // Every element is independent, so the initial guess and the six fixed-point steps run as
    // one pass per element.
    Parallel::parallelForEach(view, Extent<2>(h, w), [=](Index<2> i) noexcept {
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

void ProjectorCameraCalibrationAMP::prepare(std::int32_t rows, std::int32_t cols)
{
    CalibrationChecks::checkImageSize(*camera, rows, cols);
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
    // The kernels clamp their camera lookups to the table: a cloud of another size would get
    // the rays of other pixels, and every point would pass as valid.
    const Parallel::Extent<2> cloudExtent = targetCloud.getImpl().cloud.getExtent();
    const Parallel::Extent<3> tableExtent = cameraTable->getExtent();
    if (cloudExtent[0] != tableExtent[0] || cloudExtent[1] != tableExtent[1])
        throw RuntimeException(Gcps::format("The point cloud of %dx%d points differs from the calibrated camera "
                                            "resolution %dx%d.",
            cloudExtent[1], cloudExtent[0], tableExtent[1], tableExtent[0]));

    if (projector->width() < 1)
        throw RuntimeException("No projector width has been set.");
    if (both && projector->height() < 1) {
        // The columns are scaled before the rows are found wanting.
        scaleVerticalCodes();
        throw RuntimeException("No projector height has been set.");
    }
    // Scaling and triangulation in one pass over the cloud.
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
    // Plain copies: a structured binding cannot be captured by every compiler we build with.
    const float a = verticalCodeRange.first;
    const float b = verticalCodeRange.second;
    const float span = float(width) - 0.5f;
    Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) noexcept {
        Point& p = points[i];
        p.x = (p.x - a) / (b - a) * span;
    });
}

void ProjectorCameraCalibrationAMP::triangulatePoints(bool both)
{
    const Parallel::ArrayView<Point, 2> points(targetCloud.getImpl().cloud);
    const Triangulation k{Intrinsics::of(cameraMatrixCopy), Intrinsics::of(projectorMatrixCopy),
        projectorDistortionCopy, rotationCopy, {translationCopy[0], translationCopy[1], translationCopy[2]},
        fundamentalCopy, float(projector->width()), float(projector->height()), TableView(*cameraTable),
        TableView(*projectorTable), verticalCodeRange.first, verticalCodeRange.second,
        float(projector->width()) - 0.5f, horizontalCodeRange.first, horizontalCodeRange.second,
        float(projector->height()) * 0.5f - 0.5f};
    // Both kernels scale the codes, compute every point and select the result. Where a point is
    // not triangulated, its projector pixel may be NaN or far outside the table: a select takes
    // it to pixel (0, 0) before the lookup.
    if (both) {
        Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) noexcept {
            Point& p = points[i];
            const float xp = k.column(p.x);
            const float yp = k.row(p.y);
            const bool valid = (xp >= 0.0f) & (xp <= k.width) & (yp >= 0.0f) & (yp <= k.height);
            const Rays::Vec3 point
                = k.triangulate(k.cameraTable.nearest(i[0], i[1]), valid ? xp : 0.0f, valid ? yp : 0.0f);
            k.store(p, valid, point, xp, yp);
        });
        return;
    }
    // Vertical stripes only: the row is where the chord of the distorted epipolar curve,
    // between two points 30 projector pixels apart, crosses the decoded column.
    Parallel::parallelForEach(view, points.getExtent(), [=](Index<2> i) noexcept {
        Point& p = points[i];
        const float xp = k.column(p.x);
        const bool inColumns = (xp >= 0.0f) & (xp <= k.width);
        const float* ray = k.cameraTable.nearest(i[0], i[1]);
        const float u = ray[0] * k.camera.fx + k.camera.cx;
        const float v = ray[1] * k.camera.fy + k.camera.cy;
        const cv::Matx33f& f = k.fundamental;
        const float la = f(0, 0) * u + f(0, 1) * v + f(0, 2);
        const float lb = f(1, 0) * u + f(1, 1) * v + f(1, 2);
        const float lc = f(2, 0) * u + f(2, 1) * v + f(2, 2);
        // A vertical epipolar line gives no row for the column: the point is invalid.
        const bool hasRow = inColumns & (lb != 0.0f);
        const float m = -la / lb;
        const float q = -lc / lb;
        float x1, y1, x2, y2;
        k.distortedOnLine(xp - kChordHalfWidth, m, q, x1, y1);
        k.distortedOnLine(xp + kChordHalfWidth, m, q, x2, y2);
        const float slope = (y2 - y1) / (x2 - x1);
        const float row = (y1 - slope * x1) + slope * xp;
        const float yp = hasRow ? row : p.y;
        const bool valid = hasRow & (row >= 0.0f) & (row <= k.height);
        const Rays::Vec3 point = k.triangulate(ray, valid ? xp : 0.0f, valid ? row : 0.0f);
        k.store(p, valid, point, xp, yp);
    });
}

} // namespace Talvo
