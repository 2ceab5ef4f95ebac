#pragma once

// What the controller tests share: the program's application object over the camera API's
// application (one per test program, under a temporary configuration), a camera implementation
// that a test scripts, and the camera list that a test fills.

#include <TalvoStudio/ReplayCamera.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Camera.h>

#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/Settings.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Talvo::ControllerTesting {

// The test program's Studio, made on first use; exceptions that reach its box are collected.
Studio& studio();
Application& application();
// The texts the Studio would have shown since the last call, and clears them.
QStringList takeShownExceptions();
// Puts the collecting presenter back in place.
void collectShownExceptions();

// Waits (running the event loop) until the condition holds; false after `milliseconds`. Generous:
// an HDR series with its images kept takes over 20 s under ThreadSanitizer on a busy machine.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000);

// What a scripted camera does and what it saw. Shared between the test and the camera thread.
struct CameraScript {
    std::mutex mutex;
    std::string model = "Scripted";
    std::string serial;
    std::string firmware = "TALVO 0.9.21";
    bool available = true;
    bool connected = false;
    bool live = false;
    // The connection fails with this text when not empty, caused by `connectCause` when that is
    // not empty either.
    std::string connectError;
    std::string connectCause;
    // The next this many captures fail.
    int failingCaptures = 0;
    // Every setSettings fails while set.
    bool settingsFail = false;
    // While set, captures wait until it is cleared and `released` is notified: work that runs.
    bool holdCaptures = false;
    std::condition_variable released;
    Settings settings;
    // Per capture: iris, brightness, exposure (µs) and whether calibration was applied.
    struct Capture {
        std::uint64_t iris;
        double brightness;
        std::int64_t exposure;
        bool calibrated;
    };
    std::vector<Capture> captures;
    int settingsCalls = 0;
    FrameCallback frameCallback;
    bool frameCallbackCleared = false;
    // Live frames are handed out by the camera's own thread, one per `deliver` call or, while
    // `stream` is set, continuously.
    bool stream = false;
};

// A camera that runs from a script: frames of a small rendered cloud, live frames from a thread
// of its own that calls the frame callback under a lock, as the engine does.
class ScriptedCamera final : public CameraImpl::Interface {
public:
    explicit ScriptedCamera(std::shared_ptr<CameraScript> script);
    ~ScriptedCamera() override;

    DeviceCloud allocateDeviceCloud() override;
    void setSettings(Settings settings) override;
    void connect() override;
    void disconnect() override;
    Settings settings() override;
    CameraState state() override;
    void setComputeDevice(ComputeDevice device) override;
    void setFrameCallback(FrameCallback callback) override;
    Frame capture(DeviceCloud& cloud) override;
    Frame capture() override;
    void startLive() override;
    void stopLive() override;
    std::string modelName() override;
    CameraRevision revision() override;
    SerialNumber serialNumber() override;
    std::string firmwareVersion() override;
    std::string toString() override;
    ComputeDevice computeDevice() override;
    void setStateChangedCallback(StateChangedCallback callback) override;
    void setProgressCallback(ProgressCallback callback) override;

    // Hands one live frame to the callback from the camera's thread; waits until it was taken.
    static void deliver(const std::shared_ptr<CameraScript>& script);

private:
    Frame makeFrame();
    void liveLoop();

    std::shared_ptr<CameraScript> script;
    std::recursive_mutex callbackMutex;
    std::thread liveThread;
    std::atomic<bool> stopping{false};
};

Camera scriptedCamera(const std::shared_ptr<CameraScript>& script);

// While it lives, the camera list offers the given cameras (when `offered` is set) instead of
// the units attached to the computer.
class OfferedCameras {
public:
    OfferedCameras();
    ~OfferedCameras();
    void offer(std::vector<Camera> cameras);
    void offer(std::function<std::vector<Camera>()> source);

private:
    std::mutex mutex;
    std::function<std::vector<Camera>()> source;
    std::function<std::vector<Camera>()> previous;
};

// Prompts that answer as told and note what they were asked.
struct ScriptedPrompts {
    bool updateFirmware = true;
    std::optional<QString> chosenItem;
    QString chosenFile;
    QStringList asked;
    QStringList items;
    int quits = 0;

    ControllerPrompts prompts();
};

} // namespace Talvo::ControllerTesting
