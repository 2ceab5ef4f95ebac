/*
 * Holds the pinhole and distortion parameters of one device and converts between its pixels and
 * normalised coordinates. Building the undistort map inverts the lens model once for the whole
 * pixel grid; the two lookups then only read that map. Matrix, coefficients and resolution have to
 * be set before the map is built, because a later setter leaves an existing map as it was.
 */
#include "CameraCalibration.h"

#include "LensDistortion.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Talvo {

void CameraCalibration::setCameraMatrix(const cv::Mat& matrix)
{
    if (matrix.dims > 2 || matrix.rows != 3 || matrix.cols != 3)
        throw ArgumentInvalidException(
            "A 3x3 matrix was expected, but a matrix of invalid dimension was specified.", "KK", matrix);
    // The matrix library's conversion refuses more than one channel and converts the type.
    cameraMatrix_ = cv::Matx33f(matrix);
}

void CameraCalibration::setDistortionCoefficients(const cv::Mat& coefficients)
{
    const bool row = coefficients.rows == 1 && coefficients.cols == 5;
    const bool column = coefficients.rows == 5 && coefficients.cols == 1;
    if (coefficients.dims <= 2 && (row || column)) {
        // Both layouts end as one row: a 5x1 input is read as a column and transposed, which keeps
        // the coefficient order.
        const cv::Matx<float, 1, 5> values
            = row ? cv::Matx<float, 1, 5>(coefficients) : cv::Matx<float, 5, 1>(coefficients).t();
        distortion_ = cv::Vec<float, 5>(values.val);
        return;
    }
    throw ArgumentInvalidException(
        "The distortion coefficient matrix must have the dimensions 1x5 or 5x1.", "kc", coefficients);
}

void CameraCalibration::setResolution(std::int32_t width, std::int32_t height)
{
    width_ = width;
    height_ = height;
}

cv::Point2f CameraCalibration::normalize(float u, float v) const
{
    const float fx = cameraMatrix_(0, 0);
    const float s = cameraMatrix_(0, 1);
    const float cx = cameraMatrix_(0, 2);
    const float fy = cameraMatrix_(1, 1);
    const float cy = cameraMatrix_(1, 2);
    // Solves u = fx * xd + s * yd + cx and v = fy * yd + cy, so yd must be known before xd. Both
    // focal lengths are divisors and must not be zero. With fx = 1000, cx = 500 and no skew, u =
    // 750 gives xd = 0.25.
    const float yd = (v - cy) / fy;
    const float xd = (u - cx) / fx - (s / fx) * yd;
    return {xd, yd};
}

void CameraCalibration::initUndistortMap(std::int32_t iterations)
{
    if (width_ < 1 || height_ < 1)
        throw RuntimeException("Attempted to initialize an undistort map with illegal or unset camera resolution.");
    auto map = std::make_shared<UndistortMap>(height_, width_);
    // The handle changes only after the allocation has succeeded, so a grid size that Matrix
    // refuses leaves the earlier map in place.
    undistortMap_ = map;

    // Each element depends only on its own pixel: the initial guess and the fixed-point steps
    // run element by element.
    const auto k = Lens::Coefficients::from(distortion_);
    for (std::int32_t v = 0; v < height_; ++v) {
        for (std::int32_t u = 0; u < width_; ++u) {
            const cv::Point2f d = normalize(static_cast<float>(u), static_cast<float>(v));
            // The distorted point is its own first guess. Zero iterations therefore store plain
            // normalised coordinates, and with all coefficients zero each step returns d again.
            cv::Point2f element = d;
            for (std::int32_t i = 0; i < iterations; ++i)
                Lens::undistortStep(k, d.x, d.y, element.x, element.y);
            (*map)(v, u) = element;
        }
    }
}

cv::Point2f CameraCalibration::distortPoint(const cv::Point2f& idealPixel) const
{
    const cv::Point2f n = normalize(idealPixel.x, idealPixel.y);
    cv::Point2f d;
    Lens::distort(Lens::Coefficients::from(distortion_), n.x, n.y, d.x, d.y);
    return normalizedToPixel(d);
}

cv::Point2f CameraCalibration::normalizedToPixel(const cv::Point2f& normalized) const
{
    return {normalized.x * cameraMatrix_(0, 0) + cameraMatrix_(0, 2),
        normalized.y * cameraMatrix_(1, 1) + cameraMatrix_(1, 2)};
}

const CameraCalibration::UndistortMap& CameraCalibration::requireMap() const
{
    if (!undistortMap_)
        throw LogicException("The undistort map has not been initialized.");
    return *undistortMap_;
}

cv::Point2f CameraCalibration::lookupUndistortedNearest(const cv::Point& pixel) const
{
    const UndistortMap& map = requireMap();
    // Pixels outside the grid read the nearest edge element: with 640 columns, x = 700 reads
    // column 639 and x = -3 reads column 0.
    const int u = std::clamp(pixel.x, 0, map.cols() - 1);
    const int v = std::clamp(pixel.y, 0, map.rows() - 1);
    return map(v, u);
}

cv::Point2f CameraCalibration::lookupUndistortedBilinear(const cv::Point2f& pixel) const
{
    const UndistortMap& map = requireMap();
    // Without this exit std::max would turn a NaN into 0 and the lookup would return an edge
    // element as if the input were valid.
    if (std::isnan(pixel.x) || std::isnan(pixel.y))
        return pixel;

    float x = std::max(0.0f, pixel.x);
    // Testing the ceiling keeps the right-hand neighbour inside the map: with 640 columns, x =
    // 639.2 has ceiling 640 and is pulled back to 639.
    if (std::ceil(x) >= static_cast<float>(map.cols()))
        x = static_cast<float>(map.cols() - 1);
    float y = std::max(0.0f, pixel.y);
    if (std::ceil(y) >= static_cast<float>(map.rows()))
        y = static_cast<float>(map.rows() - 1);

    const float x0 = std::floor(x);
    const float x1 = std::ceil(x);
    const float y0 = std::floor(y);
    const float y1 = std::ceil(y);
    const auto c0 = static_cast<std::int32_t>(x0);
    const auto c1 = static_cast<std::int32_t>(x1);
    const auto r0 = static_cast<std::int32_t>(y0);
    const auto r1 = static_cast<std::int32_t>(y1);
    const cv::Point2f p00 = map(r0, c0);
    const cv::Point2f p01 = map(r0, c1);
    const cv::Point2f p10 = map(r1, c0);
    const cv::Point2f p11 = map(r1, c1);

    constexpr float epsilon = std::numeric_limits<float>::epsilon();
    cv::Point2f top = p00;
    cv::Point2f bottom = p10;
    // On a whole-number x both columns coincide and the weights would be 0 / 0, so the values of
    // that column stand. Otherwise x = 2.25 weighs column 2 by 0.75 and column 3 by 0.25.
    if (x1 - x0 >= epsilon) {
        const float w0 = (x1 - x) / (x1 - x0);
        const float w1 = (x - x0) / (x1 - x0);
        top = p00 * w0 + p01 * w1;
        bottom = p10 * w0 + p11 * w1;
    }
    if (y1 - y0 >= epsilon)
        return top * ((y1 - y) / (y1 - y0)) + bottom * ((y - y0) / (y1 - y0));
    // For a whole-number y both rows are the same, so the upper one is already the result.
    return top;
}

} // namespace Talvo
