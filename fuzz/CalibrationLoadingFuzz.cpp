// The calibration loading of a measurement, from the loaders to the tables it prepares for its
// images. The first byte chooses the source: even, a single-temperature YAML calibration file
// (the rest of the input); odd, the projector's stored texts, the index and then each
// calibration text after a line "----8<----". The measurement then initialises for small images.
//
// What must hold whatever the input: a loaded set holds finite single-precision temperatures
// in ascending order; every camera table has the images' size, so a file cannot make the
// measurement allocate for another camera.

#include "FuzzLogging.h"

#include "ProjectorCameraCalibrationAMP.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace Talvo;

constexpr int kRows = 24;
constexpr int kCols = 32;
// The projector's table takes the size the file gives it (the projector's own resolution, up
// to what a table can address). Calibrations with larger projectors than this are only loaded,
// not prepared, so that a run stays within the fuzzer's memory limit.
constexpr std::int64_t kLargestPreparedProjector = std::int64_t(4) << 20;

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "calibration loading: %s\n", what);
    std::abort();
}

// The file the single-temperature inputs are written to, removed when the process ends.
struct CalibrationFile {
    std::string path
        = (std::filesystem::temp_directory_path() / ("talvo-fuzz-calibration-" + std::to_string(::getpid()) + ".yml"))
              .string();
    ~CalibrationFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& calibrationPath()
{
    static const CalibrationFile file;
    return file.path;
}

bool projectorFits(const ProjectorCameraCalibration& calibration)
{
    const CameraCalibration& projector = *calibration.projectorCalibration();
    return std::int64_t(projector.width()) * projector.height() <= kLargestPreparedProjector;
}

void checkSet(const ProjectorCameraCalibrationMultiTempAMP& set)
{
    const auto& members = set.calibrations();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const float t = static_cast<float>(members[i]->temperature());
        require(std::isfinite(t), "a member's temperature is not a finite float");
        if (i > 0)
            require(static_cast<float>(members[i - 1]->temperature()) <= t, "the members are not in order");
    }
}

void checkTables(const ProjectorCameraCalibrationAMP& calibration)
{
    const auto& table = calibration.cameraUndistortionTable();
    require(table != nullptr, "a prepared calibration has no camera table");
    require(table->getExtent() == Parallel::Extent<3>(kRows, kCols, 2), "a camera table is not of the images' size");
}

// Loads through the loaders alone first: the set's own oracles, and whether the measurement may
// prepare it here.
bool loadsAndFits(bool storedTexts, const std::string& index, const std::vector<std::string>& texts)
{
    try {
        if (storedTexts) {
            ProjectorCameraCalibrationMultiTempAMP set;
            try {
                set.loadFromYaml(index, texts);
            } catch (const std::exception&) {
                checkSet(set);
                throw;
            }
            checkSet(set);
            for (const auto& member : set.calibrations())
                if (!projectorFits(*member))
                    return false;
            return true;
        }
        ProjectorCameraCalibrationAMP single;
        single.loadFromYaml(calibrationPath(), false);
        return projectorFits(single);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::silenceLogging();
    if (size == 0)
        return 0;
    const bool storedTexts = (data[0] & 1) != 0;
    std::vector<std::string> texts
        = Talvo::Fuzz::splitTexts(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::string index = texts.front();
    texts.erase(texts.begin());
    if (!storedTexts)
        std::ofstream(calibrationPath(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data) + 1, std::streamsize(size - 1));

    if (!loadsAndFits(storedTexts, index, texts))
        return 0;

    // Few and small pattern images: the generator runs at every load.
    GcpsConfiguration configuration;
    configuration.setPatternMode(PatternMode::GrayCodeOnly);
    configuration.setGrayCodeType(GrayCodeType::Normalized);
    configuration.setGrayCodeBits(1);
    configuration.setPhaseShiftSteps(0);
    GcpsMeasurementAMP measurement;
    measurement.setConfiguration(configuration);
    if (storedTexts) {
        measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
        measurement.setCalibrationInfo(index);
        measurement.setCalibrationFiles(texts);
    } else {
        measurement.setCalibrationFile(calibrationPath());
    }
    try {
        measurement.initialize(kRows, kCols);
    } catch (const std::exception&) {
        // Refusals are expected.
        return 0;
    }
    const auto calibration = measurement.calibrationData();
    if (const auto* set = dynamic_cast<const ProjectorCameraCalibrationMultiTempAMP*>(calibration.get())) {
        checkSet(*set);
        for (const auto& member : set->calibrations())
            checkTables(*member);
    } else if (const auto* single = dynamic_cast<const ProjectorCameraCalibrationAMP*>(calibration.get())) {
        checkTables(*single);
    } else {
        require(false, "an initialised measurement has no calibration");
    }
    return 0;
}
