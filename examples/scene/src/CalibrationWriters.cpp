// The rig's calibration in every stored form, written with the libraries directly (not with
// the code under test), so that readers are checked against an independent writer.

#include <TalvoTesting/SyntheticRig.h>

#include <ncDim.h>
#include <ncDouble.h>
#include <ncFloat.h>
#include <ncGroup.h>
#include <ncInt.h>
#include <ncVar.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Talvo::Testing {
namespace {

// Copies the elements. The arguments are mostly temporaries such as camera.matrix(), and a Mat
// that merely pointed at them would dangle once the list of entries is built.
cv::Mat asMat(const cv::Matx33d& m) { return cv::Mat(m, true); }

// Writes the whole variable in one call. putVar gets a bare pointer and reads as many floats as
// the product of the dimensions, so values must hold exactly that many or it is read past its end.
void putFloats(const netCDF::NcGroup& group, const std::string& name, const std::vector<netCDF::NcDim>& dims,
    const std::vector<float>& values, const std::string& description)
{
    netCDF::NcVar variable = group.addVar(name, netCDF::ncFloat, dims);
    variable.putVar(values.data());
    variable.putAtt("description", description);
}

// Narrows to single precision, so netCDF records hold the rig rounded to float, whereas the
// matrices in the YAML entries stay CV_64F.
std::vector<float> floats(const double* values, int count) { return std::vector<float>(values, values + count); }

// The dimensions are defined in the group above the lens group. netCDF-4 lets variables of a child
// group use them, so neither lens defines its own.
void writeLens(const netCDF::NcGroup& group, const LensModel& lens, const std::vector<netCDF::NcDim>& matrixDims,
    const netCDF::NcDim& distortionDim, const std::string& kind)
{
    const cv::Matx33d k = lens.matrix();
    // Matx stores its elements row by row, which matches the (rows, cols) order of the dimensions,
    // so no transposition is needed.
    putFloats(group, "KK", matrixDims, floats(k.val, 9), kind + " matrix");
    putFloats(group, "kc", {distortionDim}, floats(lens.kc.data(), 5), kind + " distortion coefficients");
    group.putAtt("width", netCDF::ncInt, lens.width);
    group.putAtt("height", netCDF::ncInt, lens.height);
}

// The count is the number of rigs stored under the group: 1 for a single temperature, one per
// numbered member otherwise. The method text tells readers which of the two layouts follows.
void putHeader(const netCDF::NcGroup& group, const std::string& method, const std::string& description, int count)
{
    group.putAtt("calibration_method", method);
    group.putAtt("description", description);
    group.putAtt("version_major", netCDF::ncInt, 1);
    group.putAtt("version_minor", netCDF::ncInt, 1);
    group.putAtt("calibration_count", netCDF::ncInt, count);
    group.putAtt("date", "Thu Mar  5 14:07:09 2020");
}

} // namespace

std::string toYamlText(const YamlEntries& entries)
{
    // With MEMORY set no file is created; the first argument only names the format.
    cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    for (const auto& [key, value] : entries)
        storage << key << value;
    // This closes the storage and hands over the finished text, so it has to follow the last
    // entry.
    return storage.releaseAndGetString();
}

// Each entry owns its data, so callers may change, retype or drop entries without touching the
// rig.
YamlEntries SyntheticRig::yamlEntries() const
{
    // The Mats over kc only borrow the rig's array, hence the const_cast, and clone() gives them
    // storage of their own. Image sizes are 2 x 1 integer matrices with the height first: the
    // standard camera is stored as (120, 160).
    return {
        {"cam_KK", asMat(camera.matrix())},
        {"cam_kc", cv::Mat(1, 5, CV_64F, const_cast<double*>(camera.kc.data())).clone()},
        {"proj_KK", asMat(projector.matrix())},
        {"proj_kc", cv::Mat(1, 5, CV_64F, const_cast<double*>(projector.kc.data())).clone()},
        {"R", asMat(rotation)},
        {"T", cv::Mat(translation, true)},
        {"F", asMat(fundamentalMatrix())},
        {"cam_image_size", (cv::Mat_<int>(2, 1) << camera.height, camera.width)},
        {"proj_image_size", (cv::Mat_<int>(2, 1) << projector.height, projector.width)},
    };
}

std::string SyntheticRig::yamlText() const { return toYamlText(yamlEntries()); }

void SyntheticRig::writeYaml(const std::string& path) const
{
    // Binary mode keeps the line ends as FileStorage produced them on every platform.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << yamlText();
    // A failed open leaves the stream in its fail state and the insertion above does nothing, so a
    // path that cannot be opened is reported here too.
    if (!file)
        throw std::runtime_error("Could not write " + path);
}

// Defines its dimensions inside the given group, which makes every record self-contained and lets
// sibling records reuse the names. A second call on the same group fails, because the names are
// then taken.
void SyntheticRig::writeRecord(const netCDF::NcGroup& group) const
{
    group.addDim("m4x4_rows", 4);
    group.addDim("m4x4_cols", 4);
    const netCDF::NcDim rows = group.addDim("m3x3_rows", 3);
    const netCDF::NcDim cols = group.addDim("m3x3_cols", 3);
    const netCDF::NcDim vector = group.addDim("m3x1_rows", 3);
    const netCDF::NcDim distortion = group.addDim("distortion_coefficients", 5);
    const netCDF::NcGroup cameraGroup = group.addGroup("camera");
    const netCDF::NcGroup projectorGroup = group.addGroup("projector");
    putFloats(group, "R", {rows, cols}, floats(rotation.val, 9), "Rotation matrix");
    putFloats(group, "T", {vector}, floats(translation.val, 3), "Translation vector");
    // The temporary matrix lives until the end of this statement, long enough for floats() to copy
    // its nine values.
    putFloats(group, "F", {rows, cols}, floats(fundamentalMatrix().val, 9), "Fundamental matrix");
    writeLens(cameraGroup, camera, {rows, cols}, distortion, "Camera");
    writeLens(projectorGroup, projector, {rows, cols}, distortion, "Projector");
}

void SyntheticRig::writeCalibrationGroup(const netCDF::NcGroup& parent) const
{
    const netCDF::NcGroup group = parent.addGroup("calibration");
    putHeader(group, "ProjectorCamera", "ProjectorCamera calibration performed at a single temperature", 1);
    // Stored as a double here, but as a float in the members of a multi-temperature group.
    group.putAtt("temperature", netCDF::ncDouble, temperature);
    writeRecord(group);
}

// Members are named "0", "1" and so on in the order of the vector, without padding. Each holds its
// temperature and a record directly, with no further "calibration" group inside. No rigs gives a
// count of 0 and no members.
void writeMultiTemperatureGroup(const netCDF::NcGroup& parent, const std::vector<SyntheticRig>& rigs)
{
    const netCDF::NcGroup group = parent.addGroup("calibration");
    putHeader(group, "ProjectorCameraMultiTemp",
        "Calibration data for ProjectorCamera calibration captured at multiple temperatures",
        static_cast<int>(rigs.size()));
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        const netCDF::NcGroup member = group.addGroup(std::to_string(i));
        member.putAtt("temperature", netCDF::ncFloat, static_cast<float>(rigs[i].temperature));
        rigs[i].writeRecord(member);
    }
}

// Nothing is checked or escaped: the count may disagree with the lists, and a quote inside a list
// would end the YAML string early.
std::string calibrationIndexText(int count, const std::string& files, const std::string& temperatures)
{
    std::ostringstream text;
    text << "%YAML:1.0\n---\n"
         << "calibration_method: \"ProjectorCameraMultiTemp\"\n"
         << "calibration_count: " << count << "\n"
         << "date: \"Thu Mar  5 14:07:09 2020\"\n"
         << "talvo_model_id: \"TS-1\"\n"
         << "version_major: 1\n"
         << "version_minor: 1\n"
         << "calibration_files: \"" << files << "\"\n"
         << "calibration_temperatures: \"" << temperatures << "\"\n";
    return text.str();
}

// Two rigs at 20 and 35.5 degrees give the lists "calib_0.yml calib_1.yml" and "20 35.5".
std::string calibrationIndexText(const std::vector<SyntheticRig>& rigs)
{
    std::ostringstream files, temperatures;
    // Keeps the decimal point a dot whatever the global locale is; a decimal comma would change
    // the stored numbers.
    temperatures.imbue(std::locale::classic());
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        files << (i ? " " : "") << "calib_" << i << ".yml";
        temperatures << (i ? " " : "") << rigs[i].temperature;
    }
    return calibrationIndexText(static_cast<int>(rigs.size()), files.str(), temperatures.str());
}

} // namespace Talvo::Testing
