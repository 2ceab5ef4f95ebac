#pragma once

// Checks of a calibration as it is read: what cannot be right is refused with the file and the
// item named, before any table is built from it.

#include "CameraCalibration.h"
#include "ProjectorCameraCalibration.h"

#include <cstdint>
#include <string>

namespace Talvo::CalibrationChecks {

// The names under which a format stores the items, for messages.
struct ItemNames {
    const char* cameraMatrix;
    const char* cameraDistortion;
    const char* cameraSize;
    const char* projectorMatrix;
    const char* projectorDistortion;
    const char* projectorSize;
    const char* rotation;
    const char* translation;
    const char* fundamental;
};

// A fundamental matrix whose epipolar lines lie farther than this many projector pixels from
// those that K, R and T give is refused; rounding stays below a thousandth of a pixel.
inline constexpr double kRefusedEpipolarDeviation = 5.0;
// Beyond this, a warning gives the deviation.
inline constexpr double kWarnedEpipolarDeviation = 0.05;

// The undistortion tables address their two floats per pixel in 32-bit signed arithmetic.
bool tableCanHold(std::int32_t width, std::int32_t height);

// IOException naming `source` and the item for: a resolution below 1 or beyond what a table can
// hold; a value that is not finite in any matrix or coefficient; a focal length of 0; an R that
// is not a rotation; T = 0; an F far from the one K, R and T give (a small difference is logged
// as a warning with its size).
void checkCalibration(const ProjectorCameraCalibration& calibration, const ItemNames& names, const std::string& source);

// The largest distance, in ideal projector pixels, between the epipolar lines of the stored F
// and of the F that K, R and T give, over a grid of camera pixels and along the projector's
// extent; infinite when the stored F gives no line.
double epipolarDeviation(const ProjectorCameraCalibration& calibration);

// When an image size is given (either count not negative) and differs from the camera's
// resolution: a RuntimeException that names both sizes, before anything is allocated. A
// calibration for another camera would build tables of its own size (gigabytes, from a file of a
// few lines) and could not turn a single cloud of the images into points.
void checkImageSize(const CameraCalibration& camera, std::int32_t rows, std::int32_t cols);

} // namespace Talvo::CalibrationChecks
