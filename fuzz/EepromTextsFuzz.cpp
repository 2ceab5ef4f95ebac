// The projector EEPROM's own YAML entries, the unit information and the calibration index: the
// input is read as each of them.

#include "FuzzLogging.h"

#include "EepromTexts.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Talvo::Fuzz::silenceLogging();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Talvo::Projector::readUnitInformationText(text);
    } catch (const std::exception&) {
        // Refusals are expected.
    }
    try {
        Talvo::Projector::readCalibrationIndexText(text);
    } catch (const std::exception&) {
    }
    return 0;
}
