#pragma once

#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/SerialNumber.h>

#include <string>

namespace Talvo {

// The identity of a camera unit as its projector board stores it.
struct EEPROMInfo {
    std::string modelName;
    SerialNumber serialNumber;
    std::string internalCameraId; // serial number of the 2D camera inside the unit
    std::string usbPath; // of the unit's projector controller
    CameraRevision revision;
    std::string firmwareVersion; // firmware label of the projector controller
};

} // namespace Talvo
