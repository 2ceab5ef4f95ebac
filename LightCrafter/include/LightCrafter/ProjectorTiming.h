#pragma once

#include <chrono>

namespace Talvo {

// How long the projector driver waits on its controller; every wait has one of these limits.
struct ProjectorTiming {
    // For the reply to one command.
    std::chrono::milliseconds replyTimeout{2000};
    // For the controller to finish validating a pattern LUT.
    std::chrono::milliseconds validationLimit{3000};
    // Between two validation requests.
    std::chrono::milliseconds validationPause{10};
    // Before every read of the board's EEPROM.
    std::chrono::milliseconds eepromPause{10};
};

} // namespace Talvo
