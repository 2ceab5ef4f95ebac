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
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string separator = "\n----8<----\n";
    std::vector<std::string> texts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = input.find(separator, begin);
        texts.push_back(input.substr(begin, end - begin));
        if (end == std::string::npos)
            break;
        begin = end + separator.size();
    }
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
