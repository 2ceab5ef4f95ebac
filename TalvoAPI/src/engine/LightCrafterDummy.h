/*
 * Answers each projector call at once from memory, with no device behind it. Two values are real
 * state: the exposure and the temperature, which their setters store and the matching reads
 * return. The other setters drop their arguments, and the other queries return constants, so no
 * order of calls is needed.
 */
#pragma once

#include <LightCrafter/LightCrafter.h>

#include <TalvoAPI/Export.h>

namespace Talvo {

// The projector of a camera that is not real (a replayed recording): always connected and set
// up, reports its one temperature for every sensor, and does nothing else.
class TALVO_API LightCrafterDummy final : public LightCrafter {
public:
    explicit LightCrafterDummy(float temperature = 25.0f) : temperature(temperature) {}

    void connect() override {}
    // Changes no state: isConnected() still returns true afterwards.
    void disconnect() override {}
    void stopPatternSequence() override {}
    void pausePatternSequence() override {}
    void startPatternSequence() override {}
    int currentPatternSequence() override { return 39; }
    int patternCount() override { return 0; }
    // What it was last given, as a controller reports it: the settings read-back takes it.
    std::uint32_t exposureTime() override { return exposure; }
    int revision() override { return 0; }
    // Kept only for exposureTime(). After setExposureTime(5000) that returns 5000; before the
    // first call it returns 0.
    void setExposureTime(std::uint32_t value) override { exposure = value; }
    void setFramePeriod(std::uint32_t) override {}
    void setLedSelection(std::uint32_t) override {}
    // Replaces the constructor's value, so later readTemperature() calls report this one.
    void setVirtualTemperature(float celsius) override { temperature = celsius; }
    void setWaitTime(std::uint32_t) override {}
    void setRevision(int) override {}
    void wait() override {}
    void stepIrisOpenOneStep() override {}
    void stepIrisCloseOneStep() override {}
    void closeIrisFully() override {}
    void stepIris(int) override {}
    bool isConnected() override { return true; }
    bool isInitialized() override { return true; }
    bool hasEeprom() override { return false; }
    void firmwareVersions(int& major, int& minor, int& patch) override { major = minor = patch = 0; }
    std::string firmwareVersionString() override { return "dummy.lightcrafter"; }
    std::string firmwareTag() override { return "dummy"; }
    void logVersions() override {}
    void readLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) override
    {
        red = green = blue = 0;
    }
    void applyLedCurrents(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    // Reports the whole 8-bit range as allowed, whatever setMaxLedCurrents() was given, while
    // readLedCurrents() reports 0 for each colour.
    void maxLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) override
    {
        red = green = blue = 255;
    }
    void setMaxLedCurrents(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void setLedCurrents(float) override {}
    void setupPatternSequence(int) override {}
    // The sensor index is ignored and the read succeeds for each index, so a caller that probes
    // sensors until one fails would find no end here.
    bool readTemperature(int, float& celsius) override
    {
        celsius = temperature;
        return true;
    }
    void sendHeartbeat() override {}

private:
    float temperature;
    std::uint32_t exposure = 0;
};

} // namespace Talvo
