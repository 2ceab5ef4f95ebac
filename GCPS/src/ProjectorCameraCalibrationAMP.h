#pragma once

#include "GcpsCalibrationAMP.h"
#include "LensDistortion.h"
#include "ProjectorCameraCalibration.h"
#include "Triangulation.h"

#include <TalvoParallel/Array.h>

#include <chrono>
#include <memory>
#include <optional>

namespace Talvo {

// The projector-camera calibration on a compute device: two undistortion tables in device
// memory and the kernels that scale decoded codes to projector pixels and triangulate them,
// uni-directionally (vertical stripes, the projector row found on the epipolar curve) or
// bidirectionally (both stripe directions decoded). Points come out in the camera frame.
//
// The kernels read copies of the parameters, refreshed from the lens models and the base by
// copyParameters (which prepare calls): parameters changed afterwards take effect on the
// device only through prepare or copyParameters.
class ProjectorCameraCalibrationAMP : public ProjectorCameraCalibration, public GcpsCalibrationAMP {
public:
    // Element (v, u, 0..1) holds the undistorted normalised coordinates of device pixel (u, v).
    using Table = Parallel::Array<float, 3>;

    ProjectorCameraCalibrationAMP();
    ~ProjectorCameraCalibrationAMP() override;

    // Refreshes the copies, then builds the camera table and the projector table on the
    // calibration's view, at the lens models' resolutions. Images of rows x cols (-1 for both when
    // their size is not known) must have the camera's resolution; another is refused first.
    void prepare(std::int32_t rows, std::int32_t cols) override;
    void prepare(const Parallel::AcceleratorView& view, std::int32_t rows, std::int32_t cols) override;
    void computePoints() override { calibrate(); }
    void calibrate() override;

    void setBidirectional(bool value) { bidirectional = value; }
    void copyParameters();

    // Null before the first prepare.
    std::shared_ptr<Table> cameraUndistortionTable() const { return cameraTable; }
    std::shared_ptr<Table> projectorUndistortionTable() const { return projectorTable; }

    // x of every point of the target cloud from its vertical code to a projector column.
    // calibrate does the same inside its one pass over the cloud.
    void scaleVerticalCodes();

    // For a decode that triangulates every row of the target cloud as soon as it has decoded
    // it: the constants of calibrate's pass, or nothing where calibrate would refuse the cloud
    // (calibrate then says why). Kernels::triangulateRow with them does to a row what calibrate
    // does; finishRows, with the time the rows were started, what calibrate does after them.
    std::optional<Kernels::Triangulation> rowTriangulation() const;
    void finishRows(std::chrono::steady_clock::time_point start);

private:
    Kernels::Triangulation triangulation() const;

    std::shared_ptr<Table> projectorTable;
    std::shared_ptr<Table> cameraTable;
    cv::Matx33f cameraMatrixCopy = cv::Matx33f::zeros();
    cv::Matx33f projectorMatrixCopy = cv::Matx33f::zeros();
    Lens::Coefficients cameraDistortionCopy;
    Lens::Coefficients projectorDistortionCopy;
    cv::Matx33f rotationCopy = cv::Matx33f::zeros();
    cv::Vec3f translationCopy = cv::Vec3f::all(0.0f);
    cv::Matx33f fundamentalCopy = cv::Matx33f::zeros();
    bool bidirectional = false;
};

} // namespace Talvo
