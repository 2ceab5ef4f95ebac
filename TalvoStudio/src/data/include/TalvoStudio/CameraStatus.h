#pragma once

#include <QMetaType>

namespace Talvo {

// The desktop program's copy of the camera state. Temperatures in degrees Celsius; -300.0 or
// below means that no reading exists. `available` means that a camera is usable.
class CameraStatus {
public:
    static constexpr float noReading = -300.0f;

    virtual ~CameraStatus() = default;

    // A component temperature that holds a reading.
    static bool hasReading(float temperature) { return temperature > noReading; }

    bool available = false;
    bool connected = false;
    bool live = false;
    float generalTemperature = 0.0f;
    float lensTemperature = noReading;
    float ledTemperature = noReading;
    float pcbTemperature = noReading;
    float dmdTemperature = noReading;
};

} // namespace Talvo

Q_DECLARE_METATYPE(Talvo::CameraStatus)
