#include "ProjectorCameraCalibrationAMP.h"

#include "CalibrationChecks.h"
#include "GcpsText.h"
#include "RayMidpoint.h"
#include "measurement/KernelMath.h"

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
using Kernels::pick;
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

// Read access to an undistortion table.
struct TableView {
    const float* data;
    int rows;
    int cols;

    explicit TableView(const ProjectorCameraCalibrationAMP::Table& table)
        : data(table.data()), rows(table.getExtent()[0]), cols(table.getExtent()[1])
    {
    }

    const float* at(int row, int col) const noexcept { return data + 2 * (std::int64_t(row) * cols + col); }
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
};

// Pixels of one block of a row: small enough that the block's arrays stay in the first-level
// cache, large enough that the vector loops run long.
constexpr int kBlock = 128;

// Where the bilinear lookup of one point reads the projector table: the first element and the
// steps to the next column and row (0 where the coordinate lies on one), with its weights.
struct TableTaps {
    std::int32_t first[kBlock];
    std::int32_t columnStep[kBlock];
    std::int32_t rowStep[kBlock];
    float wx0[kBlock], wx1[kBlock], wy0[kBlock], wy1[kBlock];

    // The taps of point j at (x, y), clamped to the table, so that the coordinates are not
    // negative and truncation is their floor; a coordinate on an integer reads that column or
    // row alone, exactly. The coordinates must not be NaN.
    void set(int j, const TableView& table, float x, float y) noexcept
    {
        const float right = float(table.cols - 1), bottom = float(table.rows - 1);
        const float xl = pick(x > 0.0f, x, 0.0f), yl = pick(y > 0.0f, y, 0.0f);
        const float xc = pick(xl < right, xl, right), yc = pick(yl < bottom, yl, bottom);
        const float x0 = float(int(xc)), y0 = float(int(yc));
        const float x0Next = x0 + 1.0f, y0Next = y0 + 1.0f;
        const bool acrossColumns = xc > x0;
        const bool acrossRows = yc > y0;
        const float x1 = pick(acrossColumns, x0Next, x0), y1 = pick(acrossRows, y0Next, y0);
        const float toRight = x1 - xc, fromLeft = xc - x0, toBottom = y1 - yc, fromTop = yc - y0;
        first[j] = 2 * (int(y0) * table.cols + int(x0));
        columnStep[j] = acrossColumns ? 2 : 0;
        rowStep[j] = acrossRows ? 2 * table.cols : 0;
        wx0[j] = pick(acrossColumns, toRight, 1.0f);
        wx1[j] = pick(acrossColumns, fromLeft, 0.0f);
        wy0[j] = pick(acrossRows, toBottom, 1.0f);
        wy1[j] = pick(acrossRows, fromTop, 0.0f);
    }

    // The bilinear interpolation between the four table elements around point j.
    void read(int j, const float* table, float& xn, float& yn) const noexcept
    {
        const float* p00 = table + first[j];
        const float* p01 = p00 + columnStep[j];
        const float* p10 = p00 + rowStep[j];
        const float* p11 = p10 + columnStep[j];
        const float top0 = p00[0] * wx0[j] + p01[0] * wx1[j];
        const float top1 = p00[1] * wx0[j] + p01[1] * wx1[j];
        const float bottom0 = p10[0] * wx0[j] + p11[0] * wx1[j];
        const float bottom1 = p10[1] * wx0[j] + p11[1] * wx1[j];
        xn = top0 * wy0[j] + bottom0 * wy1[j];
        yn = top1 * wy0[j] + bottom1 * wy1[j];
    }
};

// The points of one row of the cloud (row `r`, `cols` points from `points`), in blocks of three
// loops: the per-pixel arithmetic up to the projector pixel, which vectorises; the lookups in the
// projector table, which are gathers; the triangulation and the stores, which vectorise again.
// The cloud has the camera table's extent, so the camera ray of a point is the table element of
// its own pixel.
void triangulateRow(const Triangulation& k, Point* points, int r, int cols, bool both) noexcept
{
    const float* const cameraRays = k.cameraTable.at(r, 0);
    const float* const projectorTable = k.projectorTable.data;
    TableTaps taps;
    float xs[kBlock], ys[kBlock], valid[kBlock];
    for (int c0 = 0; c0 < cols; c0 += kBlock) {
        const int n = std::min(kBlock, cols - c0);
        Point* const p = points + c0;
        const float* const ray = cameraRays + 2 * std::int64_t(c0);
        // The decoded codes first, in a loop of their own: g++ does not vectorise loads of
        // one field of the 20-byte points.
        float codeX[kBlock], codeY[kBlock];
        for (int j = 0; j < n; ++j) {
            codeX[j] = p[j].x;
            codeY[j] = p[j].y;
        }
        if (both) {
            for (int j = 0; j < n; ++j) {
                const float xp = k.column(codeX[j]);
                const float yp = k.row(codeY[j]);
                const bool ok = (xp >= 0.0f) & (xp <= k.width) & (yp >= 0.0f) & (yp <= k.height);
                xs[j] = xp;
                ys[j] = yp;
                valid[j] = pick(ok, 1.0f, 0.0f);
                // Where a point is not triangulated its projector pixel may be NaN or far
                // outside the table: the lookup then reads pixel (0, 0).
                taps.set(j, k.projectorTable, pick(ok, xp, 0.0f), pick(ok, yp, 0.0f));
            }
        } else {
            // Vertical stripes only: the row is where the chord of the distorted epipolar curve,
            // between two points 30 projector pixels apart, crosses the decoded column.
            for (int j = 0; j < n; ++j) {
                const float xp = k.column(codeX[j]);
                const bool inColumns = (xp >= 0.0f) & (xp <= k.width);
                const float u = ray[2 * j] * k.camera.fx + k.camera.cx;
                const float v = ray[2 * j + 1] * k.camera.fy + k.camera.cy;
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
                const bool ok = hasRow & (row >= 0.0f) & (row <= k.height);
                xs[j] = xp;
                ys[j] = pick(hasRow, row, codeY[j]);
                valid[j] = pick(ok, 1.0f, 0.0f);
                taps.set(j, k.projectorTable, pick(ok, xp, 0.0f), pick(ok, row, 0.0f));
            }
        }
        float xn[kBlock], yn[kBlock];
        for (int j = 0; j < n; ++j)
            taps.read(j, projectorTable, xn[j], yn[j]);
        // A valid point takes the triangulated point; any other keeps its projector pixel in x
        // and y and gets z = NaN.
        const cv::Matx33f& rm = k.rotation;
        for (int j = 0; j < n; ++j) {
            const Rays::Vec3 dp{rm(0, 0) * xn[j] + rm(0, 1) * yn[j] + rm(0, 2),
                rm(1, 0) * xn[j] + rm(1, 1) * yn[j] + rm(1, 2), rm(2, 0) * xn[j] + rm(2, 1) * yn[j] + rm(2, 2)};
            const Rays::Vec3 point = Rays::rayMidpoint({ray[2 * j], ray[2 * j + 1], 1.0f}, k.translation, dp);
            const bool ok = valid[j] != 0.0f;
            p[j].x = pick(ok, point.x, xs[j]);
            p[j].y = pick(ok, point.y, ys[j]);
            p[j].z = pick(ok, point.z, kNaN);
        }
    }
}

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
    DeviceCloudImpl::Points& cloud = targetCloud.getImpl().cloud;
    const Triangulation k{Intrinsics::of(cameraMatrixCopy), Intrinsics::of(projectorMatrixCopy),
        projectorDistortionCopy, rotationCopy, {translationCopy[0], translationCopy[1], translationCopy[2]},
        fundamentalCopy, float(projector->width()), float(projector->height()), TableView(*cameraTable),
        TableView(*projectorTable), verticalCodeRange.first, verticalCodeRange.second, float(projector->width()) - 0.5f,
        horizontalCodeRange.first, horizontalCodeRange.second, float(projector->height()) * 0.5f - 0.5f};
    Point* const points = cloud.data();
    const int cols = cloud.getExtent()[1];
    // One work item per row; each row is computed in blocks of structure-of-arrays stages.
    Parallel::parallelForEach(view, Extent<1>(cloud.getExtent()[0]),
        [=](Index<1> row) { triangulateRow(k, points + std::int64_t(row[0]) * cols, row[0], cols, both); });
}

} // namespace Talvo
