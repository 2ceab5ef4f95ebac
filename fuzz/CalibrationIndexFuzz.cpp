// The multi-temperature index and the calibration texts it names. The input is the index text,
// then each calibration text after a line "----8<----".

#include "FuzzLogging.h"

#include "ProjectorCameraCalibrationMultiTempAMP.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Talvo::Fuzz::silenceLogging();
    std::vector<std::string> texts = Talvo::Fuzz::splitTexts(std::string(reinterpret_cast<const char*>(data), size));
    const std::string index = texts.front();
    texts.erase(texts.begin());

    Talvo::ProjectorCameraCalibrationMultiTempAMP set;
    try {
        set.loadFromYaml(index, texts);
    } catch (const std::exception&) {
        // Refusals are expected.
    }
    return 0;
}
