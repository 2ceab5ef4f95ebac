/*
 * Fills two lookup tables of undistorted ray coordinates on a compute device, one per lens model,
 * and uses them to turn a cloud of decoded stripe codes into 3-D points. prepare comes first: it
 * copies the parameters, then builds both tables. calibrate checks the cloud against the camera
 * table, packs copies, tables and code ranges into one set of constants and runs the row kernel
 * over the cloud. A caller that decodes row by row takes the same constants from rowTriangulation
 * and ends with finishRows. Code ranges and projector size are read when the constants are built,
 * so changing them needs no new copy.
 */
#include "ProjectorCameraCalibrationAMP.h"

#include "CalibrationChecks.h"
#include "GcpsText.h"
#include "Triangulation.h"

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
using Kernels::Intrinsics;
using Parallel::Extent;
using Parallel::Index;

// A fixed count instead of a convergence test, so every table element costs the same work.
constexpr int kTableIterations = 6;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

    // A new table replaces the old one instead of being refilled, so a table pointer identifies
    // its contents: the multi-temperature set relies on this to notice a rebuild. The size checks
    // come before it, so a refused size leaves the former table in the slot.
    slot = std::make_shared<ProjectorCameraCalibrationAMP::Table>(Extent<3>(h, w, 2), view);
    view.wait();
    const Clock::time_point start = Clock::now();
    float* const table = slot->data();
    const Intrinsics k = Intrinsics::of(matrix);
    // Every element is independent, so the initial guess and the six fixed-point steps run as
    // one pass per element.
    Parallel::parallelForEach(view, Extent<2>(h, w), [=](Index<2> i) noexcept {
        // Inverse of the pinhole projection: with cx = 320 and fx = 800, column 400 gives 0.1.
        // Index 0 is the row and index 1 the column.
        const float xd = (float(i[1]) - k.cx) / k.fx;
        const float yd = (float(i[0]) - k.cy) / k.fy;
        // The distorted position is the first guess. xd and yd stay fixed while x and y are
        // refined.
        float x = xd, y = yd;
        for (int step = 0; step < kTableIterations; ++step)
            Lens::undistortStep(distortion, xd, yd, x, y);
        // Row-major with two floats per pixel: for w = 640, row 2 and column 5 start at 2 * (1280
        // + 5) = 2570. The row is widened first so that the product is formed in 64 bits.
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

// Both lens models must be set. It can run without prepare when the tables have been filled by
// other means, as the multi-temperature interpolation does.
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
    // Checked before anything is changed, so refused images leave the copies and tables as they
    // were.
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
    // Earlier work on the view is finished before the clock starts, so it does not count in the
    // logged time.
    const Parallel::AcceleratorView queue = view;
    queue.wait();
    const Clock::time_point start = Clock::now();
    if (!cameraTable || !projectorTable)
        throw LogicException("The undistortion tables have not been prepared.");
    // The kernels clamp their camera lookups to the table: a cloud of another size would get
    // the rays of other pixels, and every point would pass as valid.
    const Parallel::Extent<2> cloudExtent = targetCloud.getImpl().cloud.getExtent();
    // Extents are ordered rows, then columns; the message below swaps them to print width x
    // height.
    const Parallel::Extent<3> tableExtent = cameraTable->getExtent();
    if (cloudExtent[0] != tableExtent[0] || cloudExtent[1] != tableExtent[1])
        throw RuntimeException(Gcps::format("The point cloud of %dx%d points differs from the calibrated camera "
                                            "resolution %dx%d.",
            cloudExtent[1], cloudExtent[0], tableExtent[1], tableExtent[0]));

    if (projector->width() < 1)
        throw RuntimeException("No projector width has been set.");
    if (bidirectional && projector->height() < 1) {
        // The columns are scaled before the rows are found wanting.
        scaleVerticalCodes();
        throw RuntimeException("No projector height has been set.");
    }
    // Scaling and triangulation in one pass over the cloud: one work item per row, each row
    // computed in blocks of structure-of-arrays stages.
    const Kernels::Triangulation k = triangulation();
    DeviceCloudImpl::Points& cloud = targetCloud.getImpl().cloud;
    Point* const points = cloud.data();
    const int cols = cloud.getExtent()[1];
    // Work items share only constants and each gets its own row of `cols` points, so rows can run
    // in any order.
    Parallel::parallelForEach(view, Extent<1>(cloud.getExtent()[0]),
        [=](Index<1> row) { Kernels::triangulateRow(k, points + std::int64_t(row[0]) * cols, row[0], cols); });
    finishRows(start);
}

// Repeats the conditions of calibrate without throwing or touching the cloud; a condition added
// there belongs here too. The constants are a snapshot: fetch them again after a prepare or a
// change of code range.
std::optional<Kernels::Triangulation> ProjectorCameraCalibrationAMP::rowTriangulation() const
{
    if (!cameraTable || !projectorTable || projector->width() < 1 || (bidirectional && projector->height() < 1))
        return std::nullopt;
    const Parallel::Extent<2> cloudExtent = targetCloud.getImpl().cloud.getExtent();
    const Parallel::Extent<3> tableExtent = cameraTable->getExtent();
    if (cloudExtent[0] != tableExtent[0] || cloudExtent[1] != tableExtent[1])
        return std::nullopt;
    return triangulation();
}

// The wait lets queued rows finish before the time is read. The time runs from the caller's
// `start`, so it includes whatever the caller did since then.
void ProjectorCameraCalibrationAMP::finishRows(std::chrono::steady_clock::time_point start)
{
    targetCloud.markModified();
    view.wait();
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
        Gcps::format("Calibration completed in %.2f milliseconds", 1000.0 * secondsSince(start)));
}

// Maps the code range linearly onto 0 to width - 0.5. With range (0, 64) and width 1024, code 32
// becomes 0.5 * 1023.5 = 511.75. A falling range works as well: with (64, 0), code 48 gives -16 /
// -64 = 0.25 of the span. The two ends must differ, as their difference is the divisor.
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

Kernels::Triangulation ProjectorCameraCalibrationAMP::triangulation() const
{
    // The values are matched to the fields by position, so their order must follow
    // Kernels::Triangulation. Both tables are dereferenced, so callers test them first. For a
    // 1024x768 projector the column span is 1023.5 and the row span 383.5.
    return {Intrinsics::of(cameraMatrixCopy), Intrinsics::of(projectorMatrixCopy), projectorDistortionCopy,
        rotationCopy, {translationCopy[0], translationCopy[1], translationCopy[2]}, fundamentalCopy,
        float(projector->width()), float(projector->height()), Kernels::TableView(*cameraTable),
        Kernels::TableView(*projectorTable), verticalCodeRange.first, verticalCodeRange.second,
        float(projector->width()) - 0.5f, horizontalCodeRange.first, horizontalCodeRange.second,
        float(projector->height()) * 0.5f - 0.5f, bidirectional};
}

} // namespace Talvo
