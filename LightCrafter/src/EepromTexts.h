#pragma once

// The two YAML entries of the EEPROM that the driver reads itself, in OpenCV's persistence
// format. They are outside input: each is checked by a strict parser before a value is taken,
// and a text it refuses is refused as a whole.

#include <string>

namespace Talvo::Projector {

// "unit_info.yml". A missing text key reads as empty text, a missing number as 0.
struct UnitInformationText {
    std::string model;
    std::string serialNumber;
    std::string internalCameraSerial;
    int revisionMajor = 0;
    int revisionMinor = 0;
};

// "calib_info.yml", the index of the calibration entries; missing keys as above.
struct CalibrationIndexText {
    std::string method;
    int count = 0;
    std::string date;
    std::string model;
    int versionMajor = 0;
    int versionMinor = 0;
    std::string files;
    std::string temperatures;
};

// RuntimeException "Unit information not found in EEPROM", with the parser's refusal nested,
// for a text that is not such a map of keys.
UnitInformationText readUnitInformationText(const std::string& text);

// RuntimeException "Calibration info entry not found in EEPROM", with the refusal nested.
CalibrationIndexText readCalibrationIndexText(const std::string& text);

} // namespace Talvo::Projector
