#pragma once

#include "Matrix.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

namespace Talvo {

// Pinhole model with Brown-Conrady distortion (k1, k2, p1, p2, k3, the OpenCV order) of one
// device of the projector-camera pair: the camera, or the projector as an inverse camera.
// All arithmetic is single precision.
class CameraCalibration {
public:
    // Element (v, u) holds the undistorted normalised coordinates of device pixel (u, v).
    using UndistortMap = Matrix<cv::Point_<float>>;

    CameraCalibration() = default;

    // ArgumentInvalidException ("KK") unless 3 x 3; any single-channel numeric type.
    void setCameraMatrix(const cv::Mat& matrix);
    // ArgumentInvalidException ("kc") unless 1 x 5 or 5 x 1.
    void setDistortionCoefficients(const cv::Mat& coefficients);
    void setResolution(std::int32_t width, std::int32_t height);

    const cv::Matx33f& cameraMatrix() const { return cameraMatrix_; }
    cv::Vec<float, 5> distortionCoefficients() const { return distortion_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    // Empty until initUndistortMap has run. A new map replaces the handle; holders of the
    // previous one keep it intact.
    std::shared_ptr<const UndistortMap> undistortMap() const { return undistortMap_; }

    // Inverts the distortion at every pixel by `iterations` fixed-point steps; RuntimeException
    // for an unset resolution (the previous map stays).
    void initUndistortMap(std::int32_t iterations);

    // Forward lens model of an ideal pixel. The skew is removed on the way in only.
    cv::Point2f distortPoint(const cv::Point2f& idealPixel) const;
    cv::Point2f normalizedToPixel(const cv::Point2f& normalized) const;

    // Map lookups; LogicException before the map exists.
    cv::Point2f lookupUndistortedNearest(const cv::Point& pixel) const;
    cv::Point2f lookupUndistortedBilinear(const cv::Point2f& pixel) const;

private:
    cv::Point2f normalize(float u, float v) const;
    const UndistortMap& requireMap() const;

    cv::Matx33f cameraMatrix_ = cv::Matx33f::eye();
    cv::Vec<float, 5> distortion_ = cv::Vec<float, 5>::all(0.0f);
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::shared_ptr<UndistortMap> undistortMap_;
};

} // namespace Talvo
