#pragma once

#include "CalibrationData.h"
#include "CameraCalibration.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Talvo {

// The projector-camera calibration at one temperature. A point Xp in the projector frame has
// the camera-frame coordinates R * Xp + T; F maps an ideal camera pixel (x, y, 1) to the
// epipolar line (a, b, c), a * X + b * Y + c = 0, in ideal projector pixels. The host point
// computation produces points in the projector frame, in the unit of T.
class ProjectorCameraCalibration : public GcpsCalibration {
public:
    // Decoded code at projector pixel 0 and at the far edge; it may run downwards.
    using CodeRange = std::pair<float, float>;

    ProjectorCameraCalibration();
    ~ProjectorCameraCalibration() override = default;

    const std::shared_ptr<CameraCalibration>& cameraCalibration() const { return camera; }
    const std::shared_ptr<CameraCalibration>& projectorCalibration() const { return projector; }
    const cv::Matx33f& rotation() const { return rotation_; }
    const cv::Vec3f& translation() const { return translation_; }
    const cv::Matx33f& fundamentalMatrix() const { return fundamental_; }
    double temperature() const { return temperature_; }

    void setRotation(const cv::Matx33f& rotation) { rotation_ = rotation; }
    void setTranslation(const cv::Vec3f& translation) { translation_ = translation; }
    void setFundamentalMatrix(const cv::Matx33f& fundamental) { fundamental_ = fundamental; }
    void setTemperature(double temperature) { temperature_ = temperature; }
    void setHorizontalCodeRange(const CodeRange& range) { horizontalCodeRange = range; }
    void setVerticalCodeRange(const CodeRange& range) { verticalCodeRange = range; }

    // Builds both lens models' undistort maps (10 iterations) for images of rows x cols, which
    // must be the camera's resolution; -1 for both when the images' size is not known.
    void prepare(std::int32_t rows, std::int32_t cols) override;
    // The cloud holds the vertical code in x and must cover the camera resolution.
    void computePoints() override;
    void clear() override {}
    void writeToNetCDF(const netCDF::NcGroup& parent) const override;

    // The YAML calibration file, or with `inMemory` its text.
    void loadFromYaml(std::string source, bool inMemory);
    // The group "calibration" of a TDF file.
    void loadFromTdf(const std::string& path);
    // One calibration record and the group's temperature, if it has one.
    bool readFromNetCDF(const netCDF::NcGroup& group);
    void writeRecordToNetCDF(const netCDF::NcGroup& group) const;

    // Finds the projector row of every scaled camera pixel and triangulates it.
    void triangulate();
    // Midpoint of the closest points of the projector ray through `projectorPixel` and the
    // camera ray through `cameraPixel`, in the projector frame.
    cv::Point3f triangulatePoint(const cv::Point2f& projectorPixel, const cv::Point2f& cameraPixel) const;

protected:
    cv::Matx33f rotation_ = cv::Matx33f::eye();
    cv::Vec3f translation_ = cv::Vec3f::all(0.0f);
    cv::Matx33f fundamental_ = cv::Matx33f::eye();
    std::shared_ptr<CameraCalibration> camera;
    std::shared_ptr<CameraCalibration> projector;
    double temperature_ = 20.0;
    CodeRange horizontalCodeRange{0.0f, 64.0f};
    CodeRange verticalCodeRange{0.0f, 64.0f};
};

} // namespace Talvo
