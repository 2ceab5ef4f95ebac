/*
 * Keeps one Application and one Studio for the whole test program, made in a temporary home on
 * first use, and gives tests a camera, a camera list and prompts they control. Exception texts
 * gather in one list until a test takes them. A test and its ScriptedCamera share a CameraScript
 * under its mutex: the test sets what fails or waits, and the camera's methods follow it and
 * record what they were asked. Live frames come from the camera's own thread; where both locks are
 * needed, callbackMutex is taken before the script's mutex.
 */
#include "ControllerTestSupport.h"

#include "application/CameraEngineSeam.h"

#include <TalvoStudio/AppSettings.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace Talvo::ControllerTesting {

namespace {

// The list has no lock, so the presenter and the tests must use it from the same thread.
QStringList& shownExceptions()
{
    static QStringList shown;
    return shown;
}

// The order of the members matters: the folder exists before the Application is made, and argc and
// argv before the Studio, since a QApplication refers to them for as long as it lives. Destruction
// runs the other way round, the folder last.
struct ProgramState {
    Testing::TemporaryFolder home;
    Application api;
    int argc = 1;
    char name[32] = "TalvoStudioControllerTests";
    char* argv[2] = {name, nullptr};
    Studio studio;

    ProgramState() : api(makeApplication(home)), studio(&api, argc, argv) { collect(studio); }

    static void collect(Studio& studio)
    {
        studio.setExceptionPresenter([](const QString& text) { shownExceptions() << text; });
    }

    // The configuration, the log and the settings store live in the temporary folder.
    static Application makeApplication(const Testing::TemporaryFolder& home)
    {
        ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        // Made after the variables are set, and before the Studio, so both start with the
        // temporary paths.
        return Application();
    }
};

// Made on first use and destroyed when the test program's run ends, before the program does:
// destroyed among the static objects at exit, the Studio (a QApplication) ran Qt's clean-up
// routines after objects of Qt's own were gone, and crashed on an X display.
std::unique_ptr<ProgramState> state;

ProgramState& program()
{
    // A call after TearDown would make the state anew and leave it to be destroyed among the
    // static objects.
    if (!state)
        state = std::make_unique<ProgramState>();
    return *state;
}

class ProgramEnvironment : public ::testing::Environment {
public:
    // Runs after the last test, within RUN_ALL_TESTS; if no test needed the Studio, there is
    // nothing to destroy.
    void TearDown() override { state.reset(); }
};

// GoogleTest owns and deletes the environment. The variable serves only to register it during
// static initialization, before the tests run.
[[maybe_unused]] ::testing::Environment* const environment
    = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

} // namespace

Studio& studio() { return program().studio; }

Application& application() { return program().api; }

QStringList takeShownExceptions()
{
    QStringList shown = shownExceptions();
    shownExceptions().clear();
    return shown;
}

void collectShownExceptions() { ProgramState::collect(studio()); }

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    return QTest::qWaitFor(condition, milliseconds);
}

// ---- scripted camera ----

ScriptedCamera::ScriptedCamera(std::shared_ptr<CameraScript> script) : script(std::move(script)) {}

ScriptedCamera::~ScriptedCamera()
{
    // Set before the join, as it is what ends liveLoop.
    stopping = true;
    {
        std::lock_guard lock(script->mutex);
        script->live = false;
    }
    // Waits for a frame still being delivered, since the thread uses this object's members. The
    // script's mutex is released by now: liveLoop needs it to get back to its test of `stopping`.
    if (liveThread.joinable())
        liveThread.join();
}

DeviceCloud ScriptedCamera::allocateDeviceCloud() { return DeviceCloud(); }

void ScriptedCamera::setSettings(Settings settings)
{
    std::lock_guard lock(script->mutex);
    // Counted before the failure, so refused calls are included; the settings then stay as they
    // were.
    ++script->settingsCalls;
    if (script->settingsFail)
        throw RuntimeException("The projector does not answer");
    script->settings = std::move(settings);
}

void ScriptedCamera::connect()
{
    std::lock_guard lock(script->mutex);
    if (!script->connectError.empty() && !script->connectCause.empty()) {
        try {
            throw IOException(script->connectCause);
        } catch (...) {
            // Thrown inside the handler so that the IOException becomes the nested cause. A
            // connectCause without a connectError fails nothing.
            std::throw_with_nested(RuntimeException(script->connectError));
        }
    }
    if (!script->connectError.empty())
        throw RuntimeException(script->connectError);
    script->connected = true;
}

void ScriptedCamera::disconnect()
{
    std::lock_guard lock(script->mutex);
    script->connected = false;
}

Settings ScriptedCamera::settings()
{
    std::lock_guard lock(script->mutex);
    return script->settings;
}

CameraState ScriptedCamera::state()
{
    std::lock_guard lock(script->mutex);
    CameraState state;
    state.set(CameraState::Connected(script->connected));
    state.set(CameraState::Available(script->available));
    state.set(CameraState::Live(script->live));
    return state;
}

void ScriptedCamera::setComputeDevice(ComputeDevice) {}

void ScriptedCamera::setFrameCallback(FrameCallback callback)
{
    // As the engine: the callback is not replaced while it runs.
    std::lock_guard callbackLock(callbackMutex);
    // The same order as in liveLoop; the reverse could deadlock with a frame being delivered.
    // callbackMutex is recursive, so a callback may itself replace the callback.
    std::lock_guard lock(script->mutex);
    // Read before the move, which leaves `callback` in an unspecified state.
    script->frameCallbackCleared = !callback;
    script->frameCallback = std::move(callback);
}

// The caller must hold the script's mutex: the settings are read here, and locking it again would
// deadlock.
Frame ScriptedCamera::makeFrame()
{
    PointCloud cloud(6, 8);
    // Eight points to a row: point 13 has x 5, y 1 and z 513.
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        Point& point = cloud(i);
        point.x = float(i % 8);
        point.y = float(i / 8);
        point.z = 500.0f + float(i);
        point.contrast = 0.5f;
    }
    FrameImpl impl;
    impl.setDeviceCloud(DeviceCloud(cloud));
    impl.setSettings(script->settings);
    return Frame(std::move(impl));
}

Frame ScriptedCamera::capture(DeviceCloud&) { return capture(); }

Frame ScriptedCamera::capture()
{
    std::unique_lock lock(script->mutex);
    // The wait releases the mutex, so the test can clear holdCaptures. The connection is checked
    // afterwards, so a camera disconnected meanwhile fails its held capture.
    script->released.wait(lock, [this] { return !script->holdCaptures; });
    if (!script->connected)
        throw RuntimeException("Camera is not connected");
    const Settings& current = script->settings;
    // Recorded before the scripted failure, so `captures` also holds those that time out, but none
    // made while disconnected.
    script->captures.push_back(
        {current.iris().value(), current.brightness().value(), std::int64_t(current.exposureTime().value().count()),
            current.getSettingsInternal().measurement().applyCalibration().value()});
    if (script->failingCaptures > 0) {
        --script->failingCaptures;
        throw RuntimeException("Capture timed out");
    }
    return makeFrame();
}

void ScriptedCamera::startLive()
{
    {
        std::lock_guard lock(script->mutex);
        script->live = true;
    }
    // The thread is started once and outlasts stopLive; a later startLive only sets the flag
    // again.
    if (!liveThread.joinable())
        liveThread = std::thread([this] { liveLoop(); });
}

void ScriptedCamera::stopLive()
{
    std::lock_guard lock(script->mutex);
    // Does not wait for the thread: a frame already under way may still arrive after this returns.
    script->live = false;
}

void ScriptedCamera::liveLoop()
{
    while (!stopping) {
        bool deliverNow = false;
        {
            std::lock_guard lock(script->mutex);
            deliverNow = script->stream && script->live;
        }
        if (!deliverNow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // Held until the callback returns, which makes setFrameCallback wait for it.
        std::lock_guard callbackLock(callbackMutex);
        FrameCallback callback;
        Frame frame;
        {
            std::lock_guard lock(script->mutex);
            // Copied so that the script's mutex is free during the call, and the callback can ask
            // the camera for its state or settings.
            callback = script->frameCallback;
            frame = makeFrame();
        }
        if (callback)
            callback(frame);
    }
}

void ScriptedCamera::deliver(const std::shared_ptr<CameraScript>& script)
{
    std::lock_guard lock(script->mutex);
    script->stream = true;
}

std::string ScriptedCamera::modelName()
{
    std::lock_guard lock(script->mutex);
    return script->model;
}

CameraRevision ScriptedCamera::revision() { return CameraRevision(); }

SerialNumber ScriptedCamera::serialNumber()
{
    std::lock_guard lock(script->mutex);
    return SerialNumber(script->serial);
}

std::string ScriptedCamera::firmwareVersion()
{
    std::lock_guard lock(script->mutex);
    return script->firmware;
}

std::string ScriptedCamera::toString() { return "Scripted camera " + serialNumber().toString(); }

ComputeDevice ScriptedCamera::computeDevice() { return ComputeDevice(); }

void ScriptedCamera::setStateChangedCallback(StateChangedCallback) {}

void ScriptedCamera::setProgressCallback(ProgressCallback) {}

Camera scriptedCamera(const std::shared_ptr<CameraScript>& script)
{
    return Camera(CameraImpl(std::make_unique<ScriptedCamera>(script)));
}

// ---- camera list ----

OfferedCameras::OfferedCameras()
{
    Detail::CameraEngineSeam& seam = Detail::cameraEngineSeam();
    // Kept for the destructor to put back, so nested objects must end in reverse order.
    previous = seam.unusedCameras;
    seam.unusedCameras = [this] {
        // Held while the source runs, so a source must not call offer() on this object. Before the
        // first offer the list is empty.
        std::lock_guard lock(mutex);
        return source ? source() : std::vector<Camera>();
    };
}

OfferedCameras::~OfferedCameras() { Detail::cameraEngineSeam().unusedCameras = previous; }

void OfferedCameras::offer(std::vector<Camera> cameras)
{
    offer([cameras] { return cameras; });
}

void OfferedCameras::offer(std::function<std::vector<Camera>()> newSource)
{
    std::lock_guard lock(mutex);
    source = std::move(newSource);
}

// ---- prompts ----

ControllerPrompts ScriptedPrompts::prompts()
{
    ControllerPrompts result;
    // The callbacks refer to this object, which must outlive them, and read its answers when
    // called, so a test can change them in between.
    result.confirmFirmwareUpdate = [this] {
        asked << "Firmware out of date";
        return updateFirmware;
    };
    result.information = [this](const QString& title, const QString& text) { asked << title + ": " + text; };
    result.chooseItem = [this](const QString& title, const QString&, const QStringList& offered) {
        asked << title;
        items = offered;
        return chosenItem;
    };
    result.openFileName = [this](const QString& caption, const QString&, const QString&) {
        asked << caption;
        return chosenFile;
    };
    result.quit = [this] { ++quits; };
    return result;
}

} // namespace Talvo::ControllerTesting
