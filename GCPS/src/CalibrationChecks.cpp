/*
 * Refuses a calibration that cannot be used, by throwing an exception that names the item and its
 * source. checkCalibration takes the resolutions first, then each lens, R, T and finally F, and
 * that order matters: the F test samples the image sizes, inverts both camera matrices and needs a
 * T other than zero. It compares the stored F with one computed from K, R and T, measured as a
 * distance in projector pixels. checkImageSize stands apart and compares the camera's resolution
 * with the size of the images. The functions keep no state and leave the calibration unchanged.
 */
#include "CalibrationChecks.h"

#include "GcpsText.h"

#include <TalvoCommon/Exception.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Talvo::CalibrationChecks {
namespace {

template <int Rows, int Cols> bool allFinite(const cv::Matx<float, Rows, Cols>& m)
{
    return std::all_of(m.val, m.val + Rows * Cols, [](float v) { return std::isfinite(v); });
}

// K as the lens model uses it: fx, skew, cx, fy, cy; the third row takes no part.
cv::Matx33d intrinsics(const CameraCalibration& model)
{
    const cv::Matx33f& k = model.cameraMatrix();
    // The determinant of this matrix is fx * fy, so it has an inverse as long as neither focal
    // length is 0, which checkLens makes sure of before epipolarDeviation inverts it.
    return {k(0, 0), k(0, 1), k(0, 2), 0.0, k(1, 1), k(1, 2), 0.0, 0.0, 1.0};
}

void checkResolution(const CameraCalibration& model, const char* item, const char* name, const std::string& source)
{
    const std::int32_t w = model.width();
    const std::int32_t h = model.height();
    // tableCanHold is also false for sizes below 1, so this test must come first to give them
    // their own message.
    if (w < 1 || h < 1)
        throw IOException(Gcps::format(
            "The %s '%s' of %s is %dx%d pixels: width and height must be at least 1", item, name, source, w, h));
    if (!tableCanHold(w, h))
        throw IOException(Gcps::format("The %s '%s' of %s is %dx%d pixels, more than an undistortion table can hold "
                                       "(%d pixels)",
            item, name, source, w, h, std::numeric_limits<std::int32_t>::max() / 2));
}

void checkLens(
    const CameraCalibration& model, const char* device, const ItemNames& names, bool camera, const std::string& source)
{
    const char* matrixName = camera ? names.cameraMatrix : names.projectorMatrix;
    const char* distortionName = camera ? names.cameraDistortion : names.projectorDistortion;
    // This must precede the focal length test: a NaN compares unequal to 0 and would pass there.
    if (!allFinite(model.cameraMatrix()))
        throw IOException(Gcps::format(
            "The %s matrix '%s' of %s holds a value that is not a finite number", device, matrixName, source));
    const float fx = model.cameraMatrix()(0, 0);
    const float fy = model.cameraMatrix()(1, 1);
    if (fx == 0.0f || fy == 0.0f)
        throw IOException(
            Gcps::format("The %s matrix '%s' of %s has the focal lengths fx = %g and fy = %g: neither may "
                         "be 0",
                device, matrixName, source, fx, fy));
    if (!allFinite(cv::Matx<float, 1, 5>(model.distortionCoefficients().val)))
        throw IOException(Gcps::format("The %s distortion coefficients '%s' of %s hold a value that is not a finite "
                                       "number",
            device, distortionName, source));
}

} // namespace

bool tableCanHold(std::int32_t width, std::int32_t height)
{
    // The product is formed in 64 bits because it can overflow 32. The limit is 1073741823 pixels,
    // so that twice the count still fits an int32: 32768 x 32767 passes, 32768 x 32768 is one
    // pixel too many.
    return width >= 1 && height >= 1
        && std::int64_t(width) * std::int64_t(height) <= std::numeric_limits<std::int32_t>::max() / 2;
}

double epipolarDeviation(const ProjectorCameraCalibration& calibration)
{
    const CameraCalibration& camera = *calibration.cameraCalibration();
    const CameraCalibration& projector = *calibration.projectorCalibration();
    const cv::Matx33d r(calibration.rotation());
    const cv::Vec3d t(calibration.translation());
    // The cross product with T as a matrix: cross * v equals T x v.
    const cv::Matx33d cross(0.0, -t[2], t[1], t[2], 0.0, -t[0], -t[1], t[0], 0.0);
    // This form belongs to Xcamera = R * Xprojector + T. It takes a camera pixel on its right and
    // gives a line in the projector image, so swapping the devices or dropping the transpose of R
    // would compare F with the wrong geometry.
    const cv::Matx33d expected = intrinsics(projector).inv().t() * r.t() * cross * intrinsics(camera).inv();
    const cv::Matx33d stored(calibration.fundamentalMatrix());

    const cv::Vec3d centre(0.5 * projector.width(), 0.5 * projector.height(), 1.0);
    // Half the diagonal. A projector of 800x600 has its centre at (400, 300) and a reach of 500
    // pixels.
    const double reach = 0.5 * std::hypot(double(projector.width()), double(projector.height()));
    // Four steps give 5 x 5 samples with the image corners included; a camera 641 pixels wide is
    // sampled at x = 0, 160, 320, 480 and 640.
    constexpr int steps = 4;
    double worst = 0.0;
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            const cv::Vec3d pixel(
                (camera.width() - 1) * double(i) / steps, (camera.height() - 1) * double(j) / steps, 1.0);
            const cv::Vec3d line = expected * pixel;
            const double length = std::hypot(line[0], line[1]);
            // At the epipole itself K, R and T give no line to compare with.
            if (!(length > 0.0))
                continue;
            const cv::Vec3d storedLine = stored * pixel;
            const double storedLength = std::hypot(storedLine[0], storedLine[1]);
            // The negated comparison also catches a NaN length. Infinity exceeds every limit, so
            // checkCalibration refuses such an F.
            if (!(storedLength > 0.0) || !std::isfinite(storedLength))
                return std::numeric_limits<double>::infinity();
            // Two points of the expected line, on either side of the projector's centre.
            const cv::Vec3d normal = line / length;
            // The foot of the perpendicular from the centre. With the normal (1, 0, -100) and the
            // centre (400, 300, 1) the signed distance is 300 and the foot (100, 300, 1); the
            // third component stays 1, as the dot products need.
            const cv::Vec3d foot = centre - normal.dot(centre) * cv::Vec3d(normal[0], normal[1], 0.0);
            const cv::Vec3d along(-normal[1], normal[0], 0.0);
            // The distance to a straight line is largest at an end of a segment, so the two ends
            // stand for everything between them.
            for (const double side : {-reach, reach}) {
                const cv::Vec3d point = foot + side * along;
                // Dividing by storedLength gives pixels and cancels the scale of F, which is
                // defined only up to a factor: F and -2F give the same deviation.
                worst = std::max(worst, std::fabs(storedLine.dot(point)) / storedLength);
            }
        }
    }
    return worst;
}

void checkCalibration(const ProjectorCameraCalibration& calibration, const ItemNames& names, const std::string& source)
{
    const CameraCalibration& camera = *calibration.cameraCalibration();
    const CameraCalibration& projector = *calibration.projectorCalibration();
    checkResolution(camera, "camera image size", names.cameraSize, source);
    checkResolution(projector, "projector image size", names.projectorSize, source);
    checkLens(camera, "camera", names, true, source);
    checkLens(projector, "projector", names, false, source);

    const cv::Matx33f& rotation = calibration.rotation();
    // A NaN would slip through the tolerance test below, where its comparison is false.
    if (!allFinite(rotation))
        throw IOException(
            Gcps::format("The rotation '%s' of %s holds a value that is not a finite number", names.rotation, source));
    const cv::Matx33d r(rotation);
    // Zero when the columns of R are orthogonal and of unit length. An R scaled by 1.001 leaves
    // about 0.002 on the diagonal and is refused; one scaled by 1.0004 leaves about 0.0008 and
    // passes.
    const cv::Matx33d gram = r.t() * r - cv::Matx33d::eye();
    const double skew
        = *std::max_element(gram.val, gram.val + 9, [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    constexpr double tolerance = 1e-3;
    if (std::fabs(skew) > tolerance)
        throw IOException(Gcps::format("The rotation '%s' of %s is not a rotation: R^T R differs from the identity by "
                                       "up to %.3g",
            names.rotation, source, std::fabs(skew)));
    // R^T R cannot tell a reflection from a rotation: diag(1, 1, -1) gives the identity too, but
    // its determinant is -1.
    if (cv::determinant(r) < 0.0)
        throw IOException(Gcps::format("The rotation '%s' of %s is a reflection (determinant %.3g), not a rotation",
            names.rotation, source, cv::determinant(r)));

    const cv::Vec3f& t = calibration.translation();
    if (!allFinite(cv::Matx31f(t.val)))
        throw IOException(Gcps::format(
            "The translation '%s' of %s holds a value that is not a finite number", names.translation, source));
    // With T = 0 the expected F would be all zeros, epipolarDeviation would skip every sample and
    // return 0, and any finite F would seem to fit.
    if (t == cv::Vec3f::all(0.0f))
        throw IOException(Gcps::format("The translation '%s' of %s is zero: the camera and the projector cannot share "
                                       "one centre",
            names.translation, source));

    if (!allFinite(calibration.fundamentalMatrix()))
        throw IOException(Gcps::format(
            "The fundamental matrix '%s' of %s holds a value that is not a finite number", names.fundamental, source));
    const double deviation = epipolarDeviation(calibration);
    // Written as a negation so that a NaN is refused as well. A deviation of exactly 5 passes and
    // gets the warning below.
    if (!(deviation <= kRefusedEpipolarDeviation))
        throw IOException(Gcps::format("The fundamental matrix '%s' of %s does not fit the camera matrices, R and T: "
                                       "its epipolar lines lie up to %.3g projector pixels from theirs",
            names.fundamental, source, deviation));
    if (deviation > kWarnedEpipolarDeviation)
        Gcps::log(Gcps::Warning, __FILE__, __LINE__,
            Gcps::format("The fundamental matrix '%s' of %s differs from the one the camera matrices, R and T "
                         "give: its epipolar lines lie up to %.3g projector pixels from theirs",
                names.fundamental, source, deviation));
}

void checkImageSize(const CameraCalibration& camera, std::int32_t rows, std::int32_t cols)
{
    // Both counts negative means the size is not known yet. A single negative count goes on to the
    // comparison.
    if (rows < 0 && cols < 0)
        return;
    if (rows == camera.height() && cols == camera.width())
        return;
    throw RuntimeException(Gcps::format("The calibration is for a camera of %dx%d pixels, but the images have %dx%d "
                                        "pixels.",
        camera.width(), camera.height(), cols, rows));
}

} // namespace Talvo::CalibrationChecks
