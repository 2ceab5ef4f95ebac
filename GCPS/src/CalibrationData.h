#pragma once

#include <TalvoCommon/PointCloud.h>

#include <cstdint>

namespace netCDF {
class NcGroup;
}

namespace Talvo {

// Root of every calibration object; frames hold it by shared ownership and test for the kinds
// below it.
class CalibrationData {
public:
    virtual ~CalibrationData() = default;
};

// What the decoders ask of a calibration.
class GcpsCalibration : public CalibrationData {
public:
    ~GcpsCalibration() override = default;

    // Builds the tables the point computation needs for images of rows x cols; -1 for both when
    // the size is not known yet. A calibration for another image size is refused.
    virtual void prepare(std::int32_t rows, std::int32_t cols) = 0;
    // Turns the decoded coordinates of the calibration's point cloud into 3D points, in place.
    virtual void computePoints() = 0;
    virtual void clear() = 0;
    // Writes the calibration as the group "calibration" of `parent`.
    virtual void writeToNetCDF(const netCDF::NcGroup& parent) const = 0;

    // Shares the caller's cloud; no copy of the points.
    void setPointCloud(const PointCloud& cloud) { pointCloud = cloud; }

protected:
    PointCloud pointCloud;
};

} // namespace Talvo
