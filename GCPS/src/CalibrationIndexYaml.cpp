// The index of a multi-temperature calibration set as the projector board stores it
// ("calib_info.yml", OpenCV persistence format, read from memory):
//
//   calibration_method, date, talvo_model_id   texts, not used
//   version_major, version_minor              integers, not used
//   calibration_count                         N
//   calibration_files                         the N entry names, separated by single spaces
//   calibration_temperatures                  N decimal temperatures, same order and separator
//
// A missing key reads as 0 or as empty text; the lists keep empty items, so an empty text is
// one empty item.

#include "CalibrationFileYaml.h"

#include "CalibrationSet.h"
#include "GcpsText.h"
#include "OpenCvYaml.h"

#include <TalvoCommon/Exception.h>

#include <cmath>
#include <exception>
#include <optional>

namespace Talvo::CalibrationYaml {
namespace {

std::vector<std::string> splitAtSpaces(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(' ', begin);
        items.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos)
            return items;
        begin = end + 1;
    }
}

// The whole token must be a number ("2e", "30+" and "nan" are refused), converted to the nearest
// double and then to the nearest float, and finite as a float: "1e39" would compare as infinity.
float parseTemperature(const std::string& token)
{
    const std::optional<double> value = OpenCvYaml::parseDecimal(token);
    const float temperature = value ? static_cast<float>(*value) : 0.0f;
    if (!value || !std::isfinite(temperature))
        throw RuntimeException(Gcps::format("Invalid calibration temperature '%s'", token));
    return temperature;
}

} // namespace

void loadSet(std::vector<std::shared_ptr<ProjectorCameraCalibrationAMP>>& members, const std::string& info,
    const std::vector<std::string>& calibrations)
{
    members.clear();
    try {
        if (!OpenCvYaml::hasHeader(info))
            throw IOException("Could not read YAML from memory stream");
        const std::string source = "the calibration index";
        const YAML::Node index = OpenCvYaml::parseMap(info, source);
        const std::int32_t count = OpenCvYaml::readInt(index, "calibration_count", source, 0);
        const std::vector<std::string> names
            = splitAtSpaces(OpenCvYaml::readText(index, "calibration_files", source, ""));
        const std::vector<std::string> temperatures
            = splitAtSpaces(OpenCvYaml::readText(index, "calibration_temperatures", source, ""));

        if (static_cast<std::int64_t>(temperatures.size()) != count)
            throw RuntimeException(
                Gcps::format("Unexpected number of temperatures (found: %d, expected:%d)", temperatures.size(), count));
        if (names.size() != calibrations.size() || static_cast<std::int64_t>(calibrations.size()) != count)
            throw RuntimeException(Gcps::format(
                "Unexpected number of calibration files (found: %d, expected:%d)", calibrations.size(), count));

        for (std::size_t i = 0; i < calibrations.size(); ++i) {
            Gcps::log(Gcps::Debug, __FILE__, __LINE__,
                Gcps::format("Found YAML item: '%s'. Adding to multi-temperature calibration set", names[i]));
            auto member = std::make_shared<ProjectorCameraCalibrationAMP>();
            const float temperature = parseTemperature(temperatures[i]);
            loadText(*member, calibrations[i], Gcps::format("calibration text '%s'", names[i]));
            member->setTemperature(temperature);
            CalibrationSet::add(members, member, Gcps::format("'%s'", names[i]));
        }
    } catch (const std::exception&) {
        std::throw_with_nested(RuntimeException("Failed to deserialize YAML data"));
    }
}

} // namespace Talvo::CalibrationYaml
