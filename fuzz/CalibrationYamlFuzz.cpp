// The calibration reader on a text held in memory, as the projector's stored entries give it.

#include "FuzzLogging.h"

#include "ProjectorCameraCalibration.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Talvo::Fuzz::silenceLogging();
    Talvo::ProjectorCameraCalibration calibration;
    try {
        calibration.loadFromYaml(std::string(reinterpret_cast<const char*>(data), size), true);
    } catch (const std::exception&) {
        // Refusals are expected; crashes, hangs and blow-ups are what is looked for.
    }
    return 0;
}
