// The engine behind the application: discovery of whole units over simulated projector
// controllers, and file cameras over rendered recordings.

#include "CallbackRecorder.h"
#include "ProjectorControllers.h"
#include "RenderedRecording.h"
#include "engine/EngineSeam.h"

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>

#include <TalvoCommon/Exception.h>

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/SimulatedBoard.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::EngineTesting {
namespace {

// The unit information of a current unit with the given serial numbers, as its board stores it.
Testing::EepromImage unitInformation(const std::string& serial, const std::string& cameraSerial)
{
    Testing::EepromImage eeprom;
    eeprom.addEntry("unit_info.yml", 40,
        "%YAML:1.0\ntalvo_model: \"T3D-1\"\nserial_number: \"" + serial + "\"\ninternal_camera_serial: \""
            + cameraSerial + "\"\nhardware_revision_major: 3\nhardware_revision_minor: 1\n");
    return eeprom;
}

class EngineApplication : public ::testing::Test {
protected:
    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment environment{{"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}};
};

TEST_F(EngineApplication, DiscoversUnitsWithAndWithoutUnitInformation)
{
    ProjectorControllers units(2);
    // The second unit's board carries its unit information.
    Testing::SimulatedBoard board(units.controller(1), unitInformation("TS-000123", "A1"));

    Application application;
    const std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].modelName(), "FormSculptor 3D");
    EXPECT_EQ(cameras[0].serialNumber(), SerialNumber());
    EXPECT_EQ(cameras[0].revision().majorRevision(), 0);
    EXPECT_NE(cameras[0].toString().find("USB Path: " + Testing::SimulatedControllers::path(0)), std::string::npos);
    EXPECT_EQ(cameras[1].modelName(), "T3D-1");
    EXPECT_EQ(cameras[1].serialNumber(), SerialNumber("TS-000123"));
    EXPECT_EQ(cameras[1].revision().majorRevision(), 3);
}

// A board whose EEPROM holds no unit information is left out with a warning; the other units
// are listed.
TEST_F(EngineApplication, BoardWithoutUnitInformationIsLeftOutAndTheOthersListed)
{
    ProjectorControllers units(3);
    Testing::EepromImage unreadable;
    unreadable.addEntry("calib_info.yml", 40, "%YAML:1.0\n");
    Testing::SimulatedBoard broken(units.controller(1), unreadable);
    Testing::SimulatedBoard board(units.controller(2), unitInformation("TS-000124", "A2"));

    Application application;
    std::mutex mutex;
    std::condition_variable condition;
    int warnings = 0;
    application.getImpl().setLogLevel(Log::Severity::Warning);
    application.getImpl().setLogCallback([&](Log::Event&& event) {
        if (event.getMessage() != "Detected a Talvo camera but unit info can't be read.")
            return;
        std::lock_guard<std::mutex> lock(mutex);
        ++warnings;
        condition.notify_all();
    });
    const std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].modelName(), "FormSculptor 3D");
    EXPECT_EQ(cameras[1].serialNumber(), SerialNumber("TS-000124"));
    EXPECT_TRUE(waitUntil(mutex, condition, [&] { return warnings == 1; }));
    application.getImpl().setLogCallback({});
}

TEST_F(EngineApplication, UnitWithoutEepromCannotConnectForItsFirmware)
{
    ProjectorControllers units(1);
    Application application;
    std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 1u);
    Testing::expectThrowWithText<RuntimeException>([&] { cameras[0].connect(); },
        "Firmware version on camera ('') does not match this API's supported firmware version ('TALVO 0.9.21').");
}

TEST_F(EngineApplication, FileCameraCapturesTheRecordedScene)
{
    const RenderedScene scene = renderSphereBeforePlane(600, 960);
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    writeSceneRecording(scene, path);

    Application application;
    Camera camera = application.createFileCamera(path, Settings());
    const CameraState state = camera.state();
    EXPECT_TRUE(state.isConnected().value());
    EXPECT_TRUE(state.isAvailable().value());
    EXPECT_EQ(camera.firmwareVersion(), "TALVO 0.9.21");
    const Frame frame = camera.capture();
    const SurfaceFit fit = fitToSurface(scene, frame.getPointCloud());
    EXPECT_GT(fit.valid, fit.decodable * 9 / 10);
    EXPECT_LT(fit.rms, 0.05);

    // Another camera over the same file, listed beside the first.
    Camera second = application.createFileCamera(path, Settings());
    EXPECT_EQ(application.cameras().size(), 2u);
    second.disconnect();
    EXPECT_EQ(application.cameras().size(), 1u);

    EXPECT_THROW(application.createFileCamera(folder.file("missing.tdf"), Settings()), std::exception);
    EXPECT_EQ(application.cameras().size(), 1u);
}

// What cannot be a recording is refused at once, named as the recording, and no camera is listed:
// a folder is not taken for a calibration in another format, a pipe or a device is not waited on.
TEST_F(EngineApplication, FileCameraRefusesWhatIsNoRecording)
{
    Testing::TemporaryFolder folder;
    const std::string recordings = folder.file("recordings.tdf");
    const std::string scans = folder.file("scans");
    std::filesystem::create_directory(recordings);
    std::filesystem::create_directory(scans);
    const std::string pipe = folder.file("pipe.tdf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the pipe be opened, writers come after a while and end each read with no data.
    std::atomic<bool> done{false};
    std::thread writers([&] {
        for (int waited = 0; !done; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waited < 100)
                continue;
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    const struct {
        std::string path;
        std::string refusal;
    } cases[] = {
        {recordings, "The recording " + recordings + " is a folder, not a file"},
        {scans, "The recording " + scans + " is a folder, not a file"},
        {pipe, pipe + " is not a regular file"},
        {"/dev/null", "/dev/null is not a regular file"},
    };
    Application application;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Testing::thrownChain<RuntimeException>([&] { application.createFileCamera(c.path, Settings()); }),
            std::vector<std::string>{c.refusal});
    }
    EXPECT_TRUE(application.cameras().empty());
    done = true;
    writers.join();
}

TEST_F(EngineApplication, ClientHearsLiveStartAndStopAndTheApplicationEndsARunningCamera)
{
    const RenderedScene scene = renderSphereBeforePlane(48, 64);
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    writeSceneRecording(scene, path);

    CallbackRecorder recorder;
    std::optional<Application> application(std::in_place);
    Camera camera = application->createFileCamera(path, Settings());
    camera.setStateChangedCallback(recorder.states());
    camera.setFrameCallback(recorder.frames());
    camera.startLive();
    ASSERT_TRUE(recorder.waitForFrames(2));
    camera.stopLive();
    ASSERT_TRUE(recorder.waitFor([](const CallbackRecorder& r) {
        const auto live = [](const CameraState& s) { return s.live().value(); };
        const auto started = std::find_if(r.stateLog.begin(), r.stateLog.end(), live);
        return started != r.stateLog.end()
            && std::any_of(started, r.stateLog.end(), [&](const CameraState& s) { return !live(s); });
    }));

    // Destroying the application while live disconnects the camera and ends its threads.
    camera.startLive();
    application.reset();
    EXPECT_FALSE(camera.state().isConnected().value());
    EXPECT_THROW(camera.startLive(), RuntimeException);
}

// A client disconnects a live camera on one thread while the camera's frame callback calls
// stopLive, and destroys the application meanwhile: the application's own disconnect of the
// camera waits for the one under way, so that nothing of the camera runs once the application
// (and its logger) is gone.
TEST_F(EngineApplication, DestroyedWhileAnotherThreadDisconnectsACameraWhoseCallbackStopsLive)
{
    const RenderedScene scene = renderSphereBeforePlane(48, 64);
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    writeSceneRecording(scene, path);

    std::optional<Application> application(std::in_place);
    Camera camera = application->createFileCamera(path, Settings());
    std::mutex mutex;
    std::condition_variable condition;
    bool entered = false;
    bool applicationGone = false;
    bool ranAfterApplication = false;
    std::atomic<bool> once{false};
    camera.setFrameCallback([&](Frame) {
        if (once.exchange(true))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
            condition.notify_all();
        }
        // Until the disconnect reaches this handle.
        while (camera.state().isConnected().value()) {
            try {
                camera.stopLive();
            } catch (const RuntimeException& e) {
                EXPECT_STREQ(e.what(), "No camera connected");
            }
        }
        // Long enough for an application whose disconnect does not wait to be gone meanwhile.
        std::unique_lock<std::mutex> lock(mutex);
        ranAfterApplication = condition.wait_for(lock, std::chrono::milliseconds(250), [&] { return applicationGone; });
    });
    camera.startLive();
    ASSERT_TRUE(waitUntil(mutex, condition, [&] { return entered; }));
    std::thread disconnecting([&] { camera.disconnect(); });
    // The handle refers to no camera once that disconnect is under way.
    for (int polls = 0; polls < 60000 && camera.state().isConnected().value(); ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(camera.state().isConnected().value());
    application.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        applicationGone = true;
        condition.notify_all();
    }
    disconnecting.join();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(ranAfterApplication) << "the frame callback ran after the application was destroyed";
}

} // namespace
} // namespace Talvo::EngineTesting
