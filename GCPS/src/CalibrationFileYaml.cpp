// The YAML calibration file (OpenCV persistence format): two devices' intrinsics, distortion
// and resolutions and their relative geometry.
//
//   cam_KK, proj_KK    3 x 3      camera matrices
//   cam_kc, proj_kc    1 x 5/5 x 1  distortion k1, k2, p1, p2, k3
//   R 3 x 3, T 3 x 1, F 3 x 3     rotation, translation, fundamental matrix
//   cam_image_size, proj_image_size  2 x 1 int32: height (row 0), width (row 1)

#include "CalibrationFileYaml.h"

#include "CalibrationChecks.h"
#include "GcpsText.h"
#include "OpenCvYaml.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <exception>
#include <fstream>
#include <sstream>

namespace Talvo::CalibrationYaml {
namespace {

// The entries are matched to the fields of ItemNames by position and all have the same type, so a
// swapped pair would compile and put the wrong key into the messages.
constexpr CalibrationChecks::ItemNames kItems{
    "cam_KK", "cam_kc", "cam_image_size", "proj_KK", "proj_kc", "proj_image_size", "R", "T", "F"};

// Named fields keep width and height apart, since the file stores them in the opposite order.
struct ImageSize {
    std::int32_t width;
    std::int32_t height;
};

// Both elements are read as stored, so anything but a 2 x 1 int32 column would be misread.
ImageSize readImageSize(const cv::Mat& size, const char* key)
{
    // at<int32_t> reinterprets the stored bytes without converting them, hence the exact type
    // test. A matrix of more than two dimensions has no usable rows and cols, so dims is tested
    // first.
    if (size.dims > 2 || size.rows != 2 || size.cols != 1 || size.type() != CV_32SC1)
        throw ArgumentInvalidException("The image size must be a 2x1 matrix of 32-bit integers.", key, size);
    // A stored column of 600, 800 is an image 800 wide and 600 high.
    return {size.at<std::int32_t>(1, 0), size.at<std::int32_t>(0, 0)};
}

// Takes other element types by converting them to float, but not other shapes: a T stored as 1x3
// is refused.
template <int Rows, int Cols> cv::Matx<float, Rows, Cols> readFixed(const cv::Mat& m, const char* what, const char* key)
{
    if (m.dims > 2 || m.rows != Rows || m.cols != Cols)
        throw ArgumentInvalidException(Gcps::format("The %s must be a %dx%d matrix.", what, Rows, Cols), key, m);
    // The conversion fills a new continuous buffer, so one pointer reaches all the elements in row
    // order; the Matx copies them before the buffer goes.
    cv::Mat converted;
    m.convertTo(converted, CV_32F);
    return cv::Matx<float, Rows, Cols>(converted.ptr<float>());
}

std::string readFile(const std::string& path)
{
    // Binary mode hands the bytes on as they are, without translating line ends.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw IOException(Gcps::format("Could not open file: %s", path));
    std::string text;
    char buffer[4096];
    // A short last block sets the fail state although it delivered data, so gcount decides too. A
    // file of 5000 bytes gives 4096, then 904 with the stream failed, then 0, which ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, std::size_t(file.gcount()));
        // One byte more than a text may hold is enough for the refusal.
        if (text.size() > OpenCvYaml::kMaximumTextSize)
            break;
    }
    // Only bad() marks a real read error here; the end of the file also leaves the fail state set.
    if (file.bad())
        throw IOException(Gcps::format("Could not open file: %s", path));
    return text;
}

// Reads all nine items and both image sizes before the first setter, so a failure up to there
// leaves the calibration as it was. A later one, in readFixed or in the checks, can leave it
// holding new values, so callers must not go on using it after an exception.
void readText(ProjectorCameraCalibration& calibration, const std::string& text, const std::string& source)
{
    const YAML::Node document = OpenCvYaml::parseMap(text, source);
    const auto matrix = [&](const char* key) { return OpenCvYaml::readMatrix(document, key, source); };
    const cv::Mat cameraMatrix = matrix("cam_KK");
    const cv::Mat cameraDistortion = matrix("cam_kc");
    const cv::Mat projectorMatrix = matrix("proj_KK");
    const cv::Mat projectorDistortion = matrix("proj_kc");
    const cv::Mat rotation = matrix("R");
    const cv::Mat translation = matrix("T");
    const cv::Mat fundamental = matrix("F");
    const cv::Mat cameraSize = matrix("cam_image_size");
    const cv::Mat projectorSize = matrix("proj_image_size");

    const ImageSize cameraResolution = readImageSize(cameraSize, "cam_image_size");
    const ImageSize projectorResolution = readImageSize(projectorSize, "proj_image_size");
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
        Gcps::format("Calibrated camera has resolution %dx%d", cameraResolution.width, cameraResolution.height));
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
        Gcps::format(
            "Calibrated projector has resolution %dx%d", projectorResolution.width, projectorResolution.height));

    CameraCalibration& camera = *calibration.cameraCalibration();
    CameraCalibration& projector = *calibration.projectorCalibration();
    camera.setCameraMatrix(cameraMatrix);
    camera.setDistortionCoefficients(cameraDistortion);
    camera.setResolution(cameraResolution.width, cameraResolution.height);
    projector.setCameraMatrix(projectorMatrix);
    projector.setDistortionCoefficients(projectorDistortion);
    projector.setResolution(projectorResolution.width, projectorResolution.height);

    calibration.setRotation(readFixed<3, 3>(rotation, "rotation", "R"));
    calibration.setTranslation(cv::Vec3f(readFixed<3, 1>(translation, "translation", "T").val));
    calibration.setFundamentalMatrix(readFixed<3, 3>(fundamental, "fundamental matrix", "F"));
    // Comes last because the test of F needs both lens models, R and T in place.
    CalibrationChecks::checkCalibration(calibration, kItems, source);
}

// Must be called from inside a catch handler: throw_with_nested attaches the exception being
// handled as the cause, and outside a handler there would be none.
[[noreturn]] void rethrowNamed(const std::string& where)
{
    std::throw_with_nested(RuntimeException(Gcps::format("Error while reading calibration data from %s.", where)));
}

} // namespace

// `source` is the calibration text itself when inMemory is true, otherwise the path of a file.
void load(ProjectorCameraCalibration& calibration, const std::string& source, bool inMemory)
{
    if (inMemory) {
        // Stays outside the try block below, because loadText already wraps its failures and a
        // second heading would be nested around the first.
        loadText(calibration, source, "the calibration text");
        return;
    }
    try {
        // readFile runs inside the try block, so a file that cannot be opened is reported under
        // the same heading as one with bad contents.
        readText(calibration, readFile(source), Gcps::format("calibration file '%s'", source));
        Gcps::log(
            Gcps::Debug, __FILE__, __LINE__, Gcps::format("Successfully read calibration data from file %s", source));
    } catch (const std::exception&) {
        rethrowNamed(source);
    }
}

// `name` goes to the parser and the checks as the source for their messages, while the outer
// exception says "memory" whatever the name is.
void loadText(ProjectorCameraCalibration& calibration, const std::string& text, const std::string& name)
{
    try {
        // The format's texts open with their header; a text without one is not a calibration.
        if (!OpenCvYaml::hasHeader(text))
            throw IOException("Could not read YAML from memory stream");
        readText(calibration, text, name);
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Successfully read calibration data from memory in YAML format");
    } catch (const std::exception&) {
        rethrowNamed("memory");
    }
}

} // namespace Talvo::CalibrationYaml
