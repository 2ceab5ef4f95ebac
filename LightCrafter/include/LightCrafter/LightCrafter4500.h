#pragma once

#include <LightCrafter/EEPROMInfo.h>
#include <LightCrafter/LightCrafter.h>
#include <LightCrafter/ProjectorTiming.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DLPC350MultiUSB;
struct DLPC350CommandContext;

namespace Talvo {

namespace Projector {
struct PatternLutEntry;
class EepromRecordStore;
} // namespace Projector

// The DLPC350-based light engine over USB HID. Operations that talk to the controller or
// change the connection take the object's mutex; the getters and setters of stored values do
// not. Controller failures are DLPCException with one text per operation.
class LightCrafter4500 : public LightCrafter {
public:
    explicit LightCrafter4500(const ProjectorTiming& timing = {});
    ~LightCrafter4500() override;
    LightCrafter4500(const LightCrafter4500&) = delete;
    LightCrafter4500& operator=(const LightCrafter4500&) = delete;

    // A projector connected to the path; the connection's exception passes to the caller.
    static std::shared_ptr<LightCrafter4500> create(const std::string& path, const ProjectorTiming& timing = {});
    // Controllers that no other object or process holds, in enumeration order.
    static std::vector<std::string> findUnusedProjectors(const ProjectorTiming& timing = {});

    void connectToUsbPath(const std::string& path);
    // The path that connecting and the connection probe use from now on, without connecting.
    void setUsbPath(const std::string& path);
    std::string usbPath() const;

    // Fans, percent 0 to 100; hardware revision 3 and above.
    void setFanSpeed(float percent);
    void setAuxiliaryFanSpeed(float percent);

    // The unit information of the board's EEPROM; RuntimeException when there is none or it
    // cannot be read or checked.
    EEPROMInfo readUnitInformation();
    bool hasUnitInformation();
    // The calibration index and the calibration texts it names, in its order; false on a
    // projector that is not initialised.
    bool readCalibrationFromEeprom(std::string& index, std::vector<std::string>& calibrations);

    void connect() override;
    void disconnect() override;
    void stopPatternSequence() override;
    void pausePatternSequence() override;
    void startPatternSequence() override;
    int currentPatternSequence() override { return currentSequence; }
    int patternCount() override { return patterns; }
    std::uint32_t exposureTime() override { return exposure; }
    int revision() override { return hardwareRevision; }
    void setExposureTime(std::uint32_t microseconds) override { exposure = microseconds; }
    void setFramePeriod(std::uint32_t microseconds) override { framePeriod = microseconds; }
    void setLedSelection(std::uint32_t mask) override { ledSelection = mask; }
    void setVirtualTemperature(float) override {}
    void setWaitTime(std::uint32_t milliseconds) override { waitTime = milliseconds; }
    void setRevision(int revision) override;
    void wait() override;
    void stepIrisOpenOneStep() override;
    void stepIrisCloseOneStep() override;
    void closeIrisFully() override;
    void stepIris(int steps) override;
    bool isConnected() override;
    bool isInitialized() override { return connected; }
    bool hasEeprom() override;
    void firmwareVersions(int& major, int& minor, int& patch) override;
    std::string firmwareVersionString() override;
    std::string firmwareTag() override;
    void logVersions() override;
    void readLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) override;
    void applyLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override;
    void maxLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) override;
    void setMaxLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override;
    void setLedCurrents(float brightness) override;
    void setupPatternSequence(int sequence) override;
    bool readTemperature(int sensor, float& celsius) override;
    void sendHeartbeat() override;

    virtual bool isPatternSequenceRunning() { return running; }

private:
    // Called with the mutex held.
    void connectToPath(const std::string& path);
    void connectOrReconnect();
    void closeConnection();
    void ensureConnected();
    void requireInitialized() const;
    void requireDevice() const;
    void stopFan(int channel, int pin);
    void setPatternDisplayAction(std::uint8_t action);
    std::string readFirmwareLabel();
    void configureSequence(int sequence, const std::vector<Projector::PatternLutEntry>& entries, bool& sent);
    void applyExposure(std::uint32_t exposureTime, std::uint32_t period);
    int validatePatternLutData();
    void configureGpioPin(int pin, bool altFunction, bool altFunc1, bool output, bool option, bool value);
    void setupPwmChannel(int channel, std::uint32_t frequency, int dutyCycle);
    void enablePwmChannel(int channel, bool enable);
    void writeIrisPhase(std::uint8_t phase);
    Projector::EepromRecordStore& recordStore();

    const ProjectorTiming timing;
    const float mainFanStartThreshold = 0.4f;
    const float auxiliaryFanMinimumDuty = 0.1f;
    const std::chrono::microseconds minimumExposureTime{8333};
    DLPC350CommandContext* context = nullptr;
    std::unique_ptr<DLPC350MultiUSB> device;
    std::string path;
    std::atomic<std::uint32_t> exposure{8333};
    std::atomic<std::uint32_t> framePeriod{8333};
    std::atomic<std::uint32_t> ledSelection{7};
    std::atomic<std::uint32_t> waitTime{1};
    std::atomic<int> hardwareRevision{3};
    std::atomic<int> currentSequence{39};
    std::atomic<int> patterns{0};
    std::atomic<std::uint32_t> maximumCurrents{113u | 75u << 8 | 70u << 16}; // red, green, blue bytes
    std::uint8_t irisPhase = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    bool heartbeatLevel = false;
    // Each fan its own: the main fan's full-power start must not depend on the other fan.
    float lastMainFanSpeed = 0;
    float lastAuxiliaryFanSpeed = 0;
    std::unique_ptr<Projector::EepromRecordStore> store; // rebuilt at every connection
    mutable std::mutex mutex;
};

} // namespace Talvo
