#pragma once

// A recording projector double and an engine over the recording driver plug-in: every call of
// both lands, in order, in the driver call log ("projector: ..." for the projector).

#include "CallbackRecorder.h"
#include "engine/CameraInstance.h"

#include <LightCrafter/LightCrafter.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DriverCallLog.h>
#include <TalvoTesting/Recording.h>
#include <TalvoTesting/SyntheticRig.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <netcdf>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Version.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace Talvo::EngineTesting {

namespace CallLog = Testing::DriverCallLog;

class SpyProjector final : public LightCrafter {
public:
    // What the double answers; the test may change it while the engine holds the double.
    // The fields that the engine's state-control thread reads are atomic.
    struct Model {
        bool connectThrows = false;
        bool connects = true;
        std::array<std::atomic<float>, 4> temperatures{25.0f, 26.0f, 27.0f, 28.0f};
        std::array<std::atomic<bool>, 4> sensorFails{false, false, false, false};
        std::array<std::uint8_t, 3> maxima{113, 75, 70};
        std::array<std::uint8_t, 3> currents{0, 0, 0};
        int sequence = 39;
        std::uint32_t exposure = 8333;
        std::atomic<bool> connected{false};
        std::atomic<bool> heartbeatThrows{false};
        // Heartbeats sent, with a condition to wait for the next one.
        std::mutex heartbeatMutex;
        std::condition_variable heartbeatCondition;
        int heartbeats = 0;
    };

    explicit SpyProjector(std::shared_ptr<Model> model) : model(std::move(model)) {}
    ~SpyProjector() override { call("destroyed"); }

    void connect() override
    {
        call("connect");
        if (model->connectThrows)
            throw RuntimeException("The controller does not answer");
        model->connected = model->connects;
    }
    void disconnect() override
    {
        call("disconnect");
        model->connected = false;
    }
    void stopPatternSequence() override { call("stopPatternSequence"); }
    void pausePatternSequence() override { call("pausePatternSequence"); }
    void startPatternSequence() override { call("startPatternSequence"); }
    int currentPatternSequence() override { return model->sequence; }
    int patternCount() override { return 0; }
    std::uint32_t exposureTime() override { return model->exposure; }
    int revision() override { return 3; }
    void setExposureTime(std::uint32_t value) override
    {
        call("setExposureTime " + std::to_string(value));
        model->exposure = value;
    }
    void setFramePeriod(std::uint32_t value) override { call("setFramePeriod " + std::to_string(value)); }
    void setLedSelection(std::uint32_t mask) override { call("setLedSelection " + std::to_string(mask)); }
    void setVirtualTemperature(float value) override { call("setVirtualTemperature " + std::to_string(int(value))); }
    void setWaitTime(std::uint32_t) override {}
    void setRevision(int value) override { call("setRevision " + std::to_string(value)); }
    void wait() override {}
    void stepIrisOpenOneStep() override { call("stepIrisOpenOneStep"); }
    void stepIrisCloseOneStep() override { call("stepIrisCloseOneStep"); }
    void closeIrisFully() override { call("closeIrisFully"); }
    void stepIris(int steps) override { call("stepIris " + std::to_string(steps)); }
    bool isConnected() override { return model->connected; }
    bool isInitialized() override { return model->connected; }
    bool hasEeprom() override { return false; }
    void firmwareVersions(int& major, int& minor, int& patch) override { major = minor = patch = 1; }
    std::string firmwareVersionString() override { return "1.1.1"; }
    std::string firmwareTag() override { return Version::firmwareVersion(); }
    void logVersions() override {}
    void readLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) override
    {
        red = model->currents[0];
        green = model->currents[1];
        blue = model->currents[2];
    }
    void applyLedCurrents(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void maxLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) override
    {
        red = model->maxima[0];
        green = model->maxima[1];
        blue = model->maxima[2];
    }
    void setMaxLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override
    {
        call("setMaxLedCurrents " + std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue));
        model->maxima = {red, green, blue};
    }
    void setLedCurrents(float brightness) override
    {
        // As the controller does it: each maximum times the factor, truncated to a byte.
        for (std::size_t i = 0; i < 3; ++i)
            model->currents[i] = std::uint8_t(float(model->maxima[i]) * brightness);
        call("setLedCurrents " + std::to_string(model->currents[0]));
    }
    void setupPatternSequence(int sequence) override
    {
        call("setupPatternSequence " + std::to_string(sequence));
        model->sequence = sequence;
    }
    bool readTemperature(int sensor, float& celsius) override
    {
        if (model->sensorFails.at(std::size_t(sensor)))
            return false;
        celsius = model->temperatures.at(std::size_t(sensor));
        return true;
    }
    void sendHeartbeat() override
    {
        {
            std::lock_guard<std::mutex> lock(model->heartbeatMutex);
            ++model->heartbeats;
        }
        model->heartbeatCondition.notify_all();
        if (model->heartbeatThrows)
            throw RuntimeException("Failed to send heartbeat pulse to the projector.");
    }

private:
    static void call(const std::string& what) { CallLog::record("projector: " + what); }

    std::shared_ptr<Model> model;
};

// The engine with its protected operations reachable.
class EngineProbe : public CameraInstance {
public:
    using CameraInstance::applyUpdate;
    using CameraInstance::getCurrentProjectorPatternSequence;
    using CameraInstance::getMaxLEDCurrents;
    using CameraInstance::getTemperature;
    using CameraInstance::getToggleLED;
    using CameraInstance::initialize;
    using CameraInstance::setIris;
    using CameraInstance::setMaxLEDCurrents;
    using CameraInstance::stepIrisClose;
    using CameraInstance::stepIrisOpen;
    using CameraInstance::temperatureTooHigh;
    using CameraInstance::toggleLED;

    int iris() const { return irisPosition; }
    bool referenced() const { return irisReferenced; }
    std::int32_t leds() const { return ledSelection; }
    std::uint64_t revisionIndex() const { return revisionNumber; }
    GcpsConfiguration configuration() const { return measurement.configuration(); }
    TSettings live(const std::string& path) { return settingsStorage->settings(path); }
    bool hasProjector() const { return projector != nullptr; }
    bool hasRegulator() const { return temperatureRegulator != nullptr; }
    CameraState storedState() const
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        return cameraState;
    }
};

// An engine over the recording driver and the projector double, with the unit information of
// a current unit; connect() brings it up.
struct FakeUnit {
    FakeUnit()
    {
        CallLog::clear();
        engine.setProjectorFactory([model = this->model](bool) { return std::make_unique<SpyProjector>(model); });
        EEPROMInfo info;
        info.modelName = "Spy";
        info.serialNumber = SerialNumber("SPY-1");
        info.firmwareVersion = Version::firmwareVersion();
        engine.setStoredEepromInfo(info);
        engine.setSettings(settings);
        // The typed driver setting names only the shipped drivers; the dynamic tree takes any.
        TSettings driver("");
        driver.addString("Camera/Driver", "Fake", "");
        engine.updateSettings(driver);
    }

    void connect()
    {
        engine.connect();
        CallLog::clear();
        logger.clear();
    }

    // Applies one changed setting, given by path and text, and returns what the appliers logged.
    std::vector<std::string> change(const std::string& path, const std::string& text)
    {
        try {
            settings.set(path, text);
        } catch (const ArgumentInvalidException&) {
            settings.getSettingsInternal().set(path, text);
        }
        logger.clear();
        CallLog::clear();
        engine.setSettings(settings);
        return appliers();
    }

    // The applier records, in order.
    std::vector<std::string> appliers() const
    {
        std::vector<std::string> found;
        for (const auto& record : logger.messages())
            if (record.rfind("Apply update to ", 0) == 0)
                found.push_back(record.substr(16));
        return found;
    }

    // Every call since the last clear, with driver objects unnumbered ("driver: getRows"). The
    // state-control thread's polls of the driver's connection are left out: they come once a
    // second, between whatever the test does.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> found;
        for (std::string entry : CallLog::entries()) {
            if (entry.rfind("driver ", 0) == 0) {
                const std::size_t colon = entry.find(": ");
                if (colon != std::string::npos)
                    entry = "driver: " + entry.substr(colon + 2);
            }
            if (entry == "driver: isConnected")
                continue;
            found.push_back(entry);
        }
        return found;
    }

    // The projector's calls since the last clear.
    static std::vector<std::string> projectorCalls()
    {
        std::vector<std::string> found;
        for (const std::string& entry : CallLog::entries())
            if (entry.rfind("projector: ", 0) == 0)
                found.push_back(entry.substr(11));
        return found;
    }

    Testing::CapturingLogger logger;
    std::shared_ptr<SpyProjector::Model> model = std::make_shared<SpyProjector::Model>();
    Settings settings;
    EngineProbe engine;
};

// Records of the logger at `level` whose message is `text`.
inline std::size_t countRecords(const Testing::CapturingLogger& logger, int level, const std::string& text)
{
    std::size_t count = 0;
    for (const auto& record : logger.records())
        count += record.level == level && record.message == text ? 1 : 0;
    return count;
}

// A recording of numbered 8 x 12 images (enough for a bidirectional capture) with a calibration
// of their size.
inline std::string numberedRecording(Testing::TemporaryFolder& folder, int count)
{
    const std::string path = folder.file("numbered-" + std::to_string(count) + ".tdf");
    Testing::RecordingOptions options;
    options.calibration = [](int rootId) {
        Testing::writeMultiTemperatureGroup(netCDF::NcGroup(rootId), {Testing::SyntheticRig::standard(8, 12)});
    };
    Testing::writeRecording(path, {Testing::numberedImages(count, 8, 12)}, options);
    return path;
}

} // namespace Talvo::EngineTesting
