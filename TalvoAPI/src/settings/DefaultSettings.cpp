/*
 * Turns the library's embedded YAML texts into settings trees and registers which change bits each
 * path pattern carries. Both create functions go through one parser, and no result is cached, so
 * each call parses its text again.
 */
#include "settings/DefaultSettings.h"

#include <TalvoCommon/TSettingsYamlReaderWriter.h>

#include <sstream>
#include <string>
#include <utility>

namespace Talvo::Detail {

namespace {

TSettings readDescription(std::string_view text)
{
    // The explicit copy is needed because a string_view does not convert to std::string by itself.
    std::istringstream in{std::string(text)};
    TSettingsYamlReaderWriter reader;
    return reader.read(in);
}

} // namespace

TSettings createDefaultSettings() { return readDescription(publicSettingsDescription()); }

TSettings createDefaultExpertSettings() { return readDescription(internalSettingsDescription()); }

void initializeSeverities(TSettingsStorage& storage)
{
    using enum UpdateSeverity;
    // Whole-path patterns; a leaf's mask is the OR of every pattern that matches it, so a
    // group pattern adds its bits to a leaf's own.
    static const std::pair<const char*, std::int32_t> patterns[] = {
        {"BlueBalance", maskOf(Camera)},
        {"RedBalance", maskOf(Camera)},
        {"ExposureTime", Camera | Projector},
        {"Iris", maskOf(Lens)},
        {"Brightness", maskOf(Projector)},
        {"Bidirectional", Projector | Measurement},
        {"Filters.*", maskOf(Measurement)},
        {"Camera/Driver", System | IrisReference},
        {"Global/ProductRevision", System | IrisReference},
        {"Calibration/Method", maskOf(System)},
        {"Measurement/CalibrationFile", maskOf(System)},
        {"Measurement/AdvancedPattern", Projector | Measurement},
        {"Camera/ColorMode", maskOf(System)},
        {"Camera/BayerLayout", maskOf(System)},
        {"Camera/SaveImages", maskOf(Measurement)},
        {"Measurement.*", Projector | Measurement},
        {"Camera.*", maskOf(Camera)},
        {"Projector.*", maskOf(Projector)},
    };
    // Patterns may overlap, so their order does not change the result: Camera/Driver gets 1 | 64 =
    // 65 from its own row and 4 from "Camera.*", together 69. Measurement/CalibrationFile gets 1
    // and 8 | 32, together 41.
    for (const auto& [pattern, mask] : patterns)
        storage.defineSeverityForSetting(pattern, mask);
}

} // namespace Talvo::Detail
