/*
 * Turns the text of two EEPROM entries, the unit information and the calibration index, into plain
 * structs. Both readers hand their text and a lambda that picks out the fields to one shared
 * helper, which checks the header, parses the map and runs the lambda. Failures at any of these
 * steps leave the helper in the same form, so a caller handles one outer exception per entry.
 */
#include "EepromTexts.h"

#include "OpenCvYaml.h"
#include "ProjectorLog.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <exception>

namespace Talvo::Projector {
namespace {

// Reads the entry's map with `read`; any refusal is logged and becomes `outer` with the cause nested.
template <class Read> auto readEntry(const char* entry, const std::string& text, const char* outer, Read&& read)
{
    // Covers the lambda as well as the parsing, so a field that throws fails the whole entry and
    // no half-filled struct is returned.
    try {
        // OpenCV's texts open with their "%YAML" header; one without it is no such text.
        if (!OpenCvYaml::hasHeader(text))
            throw IOException(format("There is no %%YAML header at the start of %s", entry));
        return read(OpenCvYaml::parseMap(text, entry));
    } catch (const std::exception& e) {
        log(Warning, __FILE__, __LINE__, format("The EEPROM entry %s cannot be read as YAML: %s", entry, e.what()));
        // Must run inside the handler, because it nests the exception being handled;
        // std::rethrow_if_nested gets the cause back.
        std::throw_with_nested(RuntimeException(outer));
    }
}

} // namespace

UnitInformationText readUnitInformationText(const std::string& text)
{
    // Only a label for messages: the text comes from the caller, and nothing is looked up under
    // this name here.
    const char* const entry = "unit_info.yml";
    // Capturing by reference works because the helper calls the lambda before it returns.
    return readEntry(entry, text, "Unit information not found in EEPROM", [&](const YAML::Node& map) {
        UnitInformationText unit;
        unit.model = OpenCvYaml::readText(map, "talvo_model", entry, "");
        unit.serialNumber = OpenCvYaml::readText(map, "serial_number", entry, "");
        unit.internalCameraSerial = OpenCvYaml::readText(map, "internal_camera_serial", entry, "");
        unit.revisionMajor = OpenCvYaml::readInt(map, "hardware_revision_major", entry, 0);
        unit.revisionMinor = OpenCvYaml::readInt(map, "hardware_revision_minor", entry, 0);
        return unit;
    });
}

CalibrationIndexText readCalibrationIndexText(const std::string& text)
{
    const char* const entry = "calib_info.yml";
    return readEntry(entry, text, "Calibration info entry not found in EEPROM", [&](const YAML::Node& map) {
        CalibrationIndexText index;
        index.method = OpenCvYaml::readText(map, "calibration_method", entry, "");
        index.count = OpenCvYaml::readInt(map, "calibration_count", entry, 0);
        index.date = OpenCvYaml::readText(map, "date", entry, "");
        index.model = OpenCvYaml::readText(map, "talvo_model_id", entry, "");
        index.versionMajor = OpenCvYaml::readInt(map, "version_major", entry, 0);
        index.versionMinor = OpenCvYaml::readInt(map, "version_minor", entry, 0);
        // The file and temperature lists stay as raw text; they are neither split nor compared
        // with the count here.
        index.files = OpenCvYaml::readText(map, "calibration_files", entry, "");
        index.temperatures = OpenCvYaml::readText(map, "calibration_temperatures", entry, "");
        return index;
    });
}

} // namespace Talvo::Projector
