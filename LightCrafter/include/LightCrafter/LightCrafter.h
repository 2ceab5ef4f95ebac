#pragma once

#include <cstdint>
#include <string>

namespace Talvo {

// The projector of a camera unit as the camera engine drives it. The DLPC350 light engine
// and the projector of cameras without one implement it; the order of the operations is
// fixed, so every implementation fills the same slots.
class LightCrafter {
public:
    virtual ~LightCrafter() = default;

    // Connection.
    virtual void connect() = 0;
    virtual void disconnect() = 0;

    // Pattern display.
    virtual void stopPatternSequence() = 0;
    virtual void pausePatternSequence() = 0;
    virtual void startPatternSequence() = 0;

    // Stored values; exposure and frame period reach the controller at the next set-up.
    virtual int currentPatternSequence() = 0; // 39 until a sequence was set up
    virtual int patternCount() = 0;
    virtual std::uint32_t exposureTime() = 0; // microseconds
    virtual int revision() = 0;
    virtual void setExposureTime(std::uint32_t microseconds) = 0;
    virtual void setFramePeriod(std::uint32_t microseconds) = 0;
    virtual void setLedSelection(std::uint32_t mask) = 0; // bit 0 red, bit 1 green, bit 2 blue
    // The temperature a projector without sensors reports; a projector with sensors ignores it.
    virtual void setVirtualTemperature(float celsius) = 0;
    virtual void setWaitTime(std::uint32_t milliseconds) = 0;
    virtual void setRevision(int revision) = 0;
    virtual void wait() = 0;

    // Lens iris: full motor steps, positive opens.
    virtual void stepIrisOpenOneStep() = 0;
    virtual void stepIrisCloseOneStep() = 0;
    virtual void closeIrisFully() = 0;
    virtual void stepIris(int steps) = 0;

    virtual bool isConnected() = 0;
    virtual bool isInitialized() = 0;
    virtual bool hasEeprom() = 0;

    // Controller firmware.
    virtual void firmwareVersions(int& major, int& minor, int& patch) = 0;
    virtual std::string firmwareVersionString() = 0;
    virtual std::string firmwareTag() = 0;
    virtual void logVersions() = 0;

    // LED currents, red, green, blue.
    virtual void readLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) = 0;
    virtual void applyLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue) = 0;
    virtual void maxLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) = 0;
    virtual void setMaxLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue) = 0;
    virtual void setLedCurrents(float brightness) = 0; // 0 to 1 of the maximum currents

    virtual void setupPatternSequence(int sequence) = 0;
    // Sensors 0 board, 1 lens, 2 DMD, 3 LED; false when the sensor gives no reading.
    virtual bool readTemperature(int sensor, float& celsius) = 0;
    virtual void sendHeartbeat() = 0;
};

} // namespace Talvo
