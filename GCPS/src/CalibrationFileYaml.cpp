// The YAML calibration file (OpenCV persistence format): two devices' intrinsics, distortion
// and resolutions and their relative geometry.
//
//   cam_KK, proj_KK    3 x 3      camera matrices
//   cam_kc, proj_kc    1 x 5/5 x 1  distortion k1, k2, p1, p2, k3
//   R 3 x 3, T 3 x 1, F 3 x 3     rotation, translation, fundamental matrix
//   cam_image_size, proj_image_size  2 x 1 int32: height (row 0), width (row 1)

#include "ProjectorCameraCalibration.h"

#include "GcpsText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <exception>

namespace Talvo {
namespace {

struct ImageSize {
    std::int32_t width;
    std::int32_t height;
};

// Both elements are read as stored, so anything but a 2 x 1 int32 column would be read out of
// bounds or misread.
ImageSize readImageSize(const cv::Mat& size, const char* key)
{
    if (size.dims > 2 || size.rows != 2 || size.cols != 1 || size.type() != CV_32SC1)
        throw ArgumentInvalidException("The image size must be a 2x1 matrix of 32-bit integers.", key, size);
    return {size.at<std::int32_t>(1, 0), size.at<std::int32_t>(0, 0)};
}

} // namespace

void ProjectorCameraCalibration::loadFromYaml(std::string source, bool inMemory)
{
    try {
        cv::FileStorage storage(source, cv::FileStorage::READ | (inMemory ? cv::FileStorage::MEMORY : 0));
        if (!storage.isOpened())
            throw IOException(inMemory ? std::string("Could not read YAML from memory stream")
                                       : Gcps::format("Could not open file: %s", source));

        cv::Mat cameraMatrix, cameraDistortion, projectorMatrix, projectorDistortion, rotation, translation,
            fundamental, cameraSize, projectorSize;
        storage["cam_KK"] >> cameraMatrix;
        storage["cam_kc"] >> cameraDistortion;
        storage["proj_KK"] >> projectorMatrix;
        storage["proj_kc"] >> projectorDistortion;
        storage["R"] >> rotation;
        storage["T"] >> translation;
        storage["F"] >> fundamental;
        storage["cam_image_size"] >> cameraSize;
        storage["proj_image_size"] >> projectorSize;

        const ImageSize cameraResolution = readImageSize(cameraSize, "cam_image_size");
        const ImageSize projectorResolution = readImageSize(projectorSize, "proj_image_size");
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
                  Gcps::format("Calibrated camera has resolution %dx%d", cameraResolution.width,
                               cameraResolution.height));
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
                  Gcps::format("Calibrated projector has resolution %dx%d", projectorResolution.width,
                               projectorResolution.height));

        camera->setCameraMatrix(cameraMatrix);
        camera->setDistortionCoefficients(cameraDistortion);
        camera->setResolution(cameraResolution.width, cameraResolution.height);
        projector->setCameraMatrix(projectorMatrix);
        projector->setDistortionCoefficients(projectorDistortion);
        projector->setResolution(projectorResolution.width, projectorResolution.height);

        // The matrix library's conversion refuses other shapes and more than one channel.
        rotation_ = cv::Matx33f(rotation);
        translation_ = cv::Vec3f(cv::Matx31f(translation).val);
        fundamental_ = cv::Matx33f(fundamental);

        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
                  inMemory ? std::string("Successfully read calibration data from memory in YAML format")
                           : Gcps::format("Successfully read calibration data from file %s", source));
    } catch (const std::exception&) {
        std::throw_with_nested(RuntimeException(
            Gcps::format("Error while reading calibration data from %s.", inMemory ? std::string("memory") : source)));
    }
}

} // namespace Talvo
