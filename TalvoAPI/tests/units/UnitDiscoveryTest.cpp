// Whole units found through their projector controllers: the unit information and the
// calibration come from the board's EEPROM, the images from the 2D camera the unit information
// names. Simulated controllers with their boards stand for the projectors, the simulated camera
// SDK behind the industrial camera driver for the cameras; the projector's pattern start
// triggers the camera, as the trigger cable does. Faults of the projector and the camera
// during captures and live capture, and what the application does with units it made.

#include "SimulatedCameraImages.h"
#include "engine/EngineSeam.h"
#include "engine/ProjectorControllers.h"
#include "RenderedRecording.h"
#include "engine/CallbackRecorder.h"
#include "engine/CameraInstance.h"

#include <TalvoAPI/Application.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/SimulatedBoard.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Talvo::EngineTesting {
namespace {

std::string unitInformation(const std::string& serial, const std::string& cameraSerial)
{
    return "%YAML:1.0\ntalvo_model: \"T3D-1\"\nserial_number: \"" + serial + "\"\ninternal_camera_serial: \""
        + cameraSerial + "\"\nhardware_revision_major: 3\nhardware_revision_minor: 1\n";
}

// The EEPROM of a unit, built from a folder of entries as the factory writes them: the unit
// information and a calibration at 20 and at 30 degrees of the given rig.
Testing::EepromImage eepromOf(
    const std::string& serial, const std::string& cameraSerial, const Testing::SyntheticRig& rig)
{
    Testing::TemporaryFolder folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
    };
    Testing::SyntheticRig cold = rig, warm = rig;
    cold.temperature = 20.0;
    warm.temperature = 30.0;
    write("unit_info.yml", unitInformation(serial, cameraSerial));
    write("calib_info.yml", Testing::calibrationIndexText({cold, warm}));
    write("calib_0.yml", cold.yamlText());
    write("calib_1.yml", warm.yamlText());
    return Testing::EepromImage::fromFolder(folder.path());
}

class UnitDiscovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scene = new RenderedScene(renderSphereBeforePlane(300, 480)); }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    // The unit's camera sends the rendered images in turn; every pattern start of the
    // controller fires one trigger per image of a capture.
    void wire(Testing::SimulatedDLPC350& controller, std::size_t camera)
    {
        sendRenderedImages(camera, scene->capture);
        controller.setHandler(0x1A24,
            [camera, count = scene->capture.count](
                const Testing::DLPC350Message& message, Testing::DLPC350State& state) {
                if (message.isRead() || message.payload.empty())
                    return Testing::SimulatedDLPC350::Reply{true, {}};
                state.displayAction = message.payload[0] & 3;
                if (state.displayAction == 2)
                    for (int k = 0; k < count; ++k)
                        cameraSdk().fireTrigger(camera);
                return Testing::SimulatedDLPC350::Reply{};
            });
    }

    // A unit of the rendered scene on its controller and camera 0: the engine's units are made
    // by the application.
    void oneUnit(ProjectorControllers& units, const std::string& serial = "TS-000100")
    {
        cameraSdk().reset({{"CAM-A", std::uint32_t(scene->capture.cols), std::uint32_t(scene->capture.rows)}});
        boards.push_back(
            std::make_unique<Testing::SimulatedBoard>(units.controller(0), eepromOf(serial, "CAM-A", scene->rig)));
    }

    // Waits until the camera's stored state satisfies the test, or a minute passed.
    static bool waitForState(const Camera& camera, const std::function<bool(const CameraState&)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!wanted(camera.state())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static RenderedScene* scene;
    std::vector<std::unique_ptr<Testing::SimulatedBoard>> boards;
    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment environment{
        {"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}, {"TALVO_CAMERA_SDK", "simulated"}};
};

RenderedScene* UnitDiscovery::scene = nullptr;

TEST_F(UnitDiscovery, UnitsMeasureWithTheCalibrationTheirEepromHolds)
{
    const std::uint32_t cols = std::uint32_t(scene->capture.cols), rows = std::uint32_t(scene->capture.rows);
    cameraSdk().reset({{"CAM-A", cols, rows}, {"CAM-B", cols, rows}});
    ProjectorControllers units(2);
    // The second unit's EEPROM holds a calibration with a baseline a tenth too long.
    Testing::SyntheticRig longer = scene->rig;
    longer.translation *= 1.1;
    Testing::SimulatedBoard first(units.controller(0), eepromOf("TS-000100", "CAM-A", scene->rig));
    Testing::SimulatedBoard second(units.controller(1), eepromOf("TS-000200", "CAM-B", longer));
    wire(units.controller(0), 0);
    wire(units.controller(1), 1);

    Application application;
    const std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].modelName(), "T3D-1");
    EXPECT_EQ(cameras[0].serialNumber(), SerialNumber("TS-000100"));
    EXPECT_EQ(cameras[0].revision().majorRevision(), 3);
    EXPECT_EQ(cameras[0].revision().minorRevision(), 1);
    EXPECT_EQ(cameras[1].serialNumber(), SerialNumber("TS-000200"));

    struct Case {
        const char* serial;
        bool calibrated;
    };
    for (const Case& c : {Case{"TS-000100", true}, Case{"TS-000200", false}}) {
        SCOPED_TRACE(c.serial);
        Camera camera = application.connectCamera(SerialNumber(c.serial), Settings());
        EXPECT_TRUE(camera.state().isConnected().value());
        EXPECT_EQ(camera.firmwareVersion(), "TALVO 0.9.21");
        const SurfaceFit fit = fitToSurface(*scene, camera.capture().getPointCloud(), 1.0);
        EXPECT_GT(fit.valid, fit.decodable * 9 / 10);
        if (c.calibrated) {
            EXPECT_LT(fit.slips, fit.valid / 20);
            EXPECT_LT(fit.rms, 0.05);
        } else {
            // A tenth on the baseline scales the depth by as much: some 50 units at 500.
            EXPECT_GT(fit.slips, fit.valid * 9 / 10);
        }
        camera.disconnect();
    }
}

TEST_F(UnitDiscovery, UnitWithoutCalibrationInItsEepromIsRefused)
{
    cameraSdk().reset({{"CAM-A", std::uint32_t(scene->capture.cols), std::uint32_t(scene->capture.rows)}});
    ProjectorControllers units(1);
    Testing::EepromImage eeprom;
    eeprom.addEntry("unit_info.yml", 40, unitInformation("TS-000300", "CAM-A"));
    Testing::SimulatedBoard board(units.controller(0), eeprom);
    wire(units.controller(0), 0);

    Application application;
    const std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].serialNumber(), SerialNumber("TS-000300"));
    Testing::expectThrowWithText<RuntimeException>(
        [&] { application.connectCamera(SerialNumber("TS-000300"), Settings()); },
        "Calibration info entry not found in EEPROM");
    EXPECT_FALSE(application.cameras().at(0).state().isConnected().value());
}

// The state of a unit that is not connected is that of its own controller: with two units,
// the one unplugged reads as not available and the other as available.
TEST_F(UnitDiscovery, UnconnectedUnitsProbeTheirOwnController)
{
    const std::uint32_t cols = std::uint32_t(scene->capture.cols), rows = std::uint32_t(scene->capture.rows);
    cameraSdk().reset({{"CAM-A", cols, rows}, {"CAM-B", cols, rows}});
    ProjectorControllers units(2);
    Testing::CapturingLogger logger;
    std::vector<std::unique_ptr<CameraInstance>> engines;
    for (std::size_t i = 0; i < 2; ++i) {
        auto engine = std::make_unique<CameraInstance>();
        EEPROMInfo info;
        info.usbPath = Testing::SimulatedControllers::path(i);
        engine->setStoredEepromInfo(info);
        engines.push_back(std::move(engine));
    }
    for (std::size_t unplugged : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(unplugged);
        units.controller(unplugged).unplug();
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(engines[i]->state().isAvailable().value(), i != unplugged) << "unit " << i;
        units.controller(unplugged).replug();
    }
}

// The controller refuses to start the patterns once: the capture fails with the controller's
// error and ends the camera's grab sequence, and the next capture of the same camera measures.
// A controller that is gone reads as not available.
TEST_F(UnitDiscovery, ProjectorFailingAtPatternStartLeavesTheCameraReadyForTheNextCapture)
{
    ProjectorControllers units(1);
    oneUnit(units);
    std::atomic<bool> refuseStart{true};
    const int count = scene->capture.count;
    units.controller(0).setHandler(
        0x1A24, [&refuseStart, count](const Testing::DLPC350Message& message, Testing::DLPC350State& state) {
            if (message.isRead() || message.payload.empty())
                return Testing::SimulatedDLPC350::Reply{true, {}};
            const int action = message.payload[0] & 3;
            if (action == 2 && refuseStart.exchange(false))
                return Testing::SimulatedDLPC350::Reply{true, {}};
            state.displayAction = std::uint8_t(action);
            if (action == 2)
                for (int k = 0; k < count; ++k)
                    cameraSdk().fireTrigger(0);
            return Testing::SimulatedDLPC350::Reply{};
        });
    sendRenderedImages(0, scene->capture);

    Application application;
    Camera camera = application.connectCamera(SerialNumber("TS-000100"), Settings());
    EXPECT_THROW(camera.capture(), DLPCException);
    EXPECT_FALSE(cameraSdk().isStreaming(0));
    const SurfaceFit fit = fitToSurface(*scene, camera.capture().getPointCloud(), 1.0);
    EXPECT_GT(fit.valid, fit.decodable * 9 / 10);
    EXPECT_TRUE(camera.state().isAvailable().value());

    units.controller(0).unplug();
    EXPECT_TRUE(waitForState(camera, [](const CameraState& state) { return !state.isAvailable().value(); }));
    EXPECT_THROW(camera.capture(), std::exception);
    camera.disconnect();
}

// The projector's running sequence triggers the camera once per pattern for as long as it
// runs, as the trigger cable does; a stopped projector triggers nothing, so the camera sees no
// light. A single capture during live runs alone, and live starts the projector again.
TEST_F(UnitDiscovery, SingleCaptureDuringLiveLeavesLiveFramesLit)
{
    ProjectorControllers units(1);
    oneUnit(units);
    sendRenderedImages(0, scene->capture);
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        while (pumping) {
            bool running = false;
            units.controller(0).inspect(
                [&](const Testing::DLPC350State& state) { running = state.displayAction == 2; });
            if (running)
                cameraSdk().fireTrigger(0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto lit = [](const PointCloud& points) {
        std::size_t withContrast = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            withContrast += points(i).contrast > 0.0f ? 1 : 0;
        return withContrast > points.size() / 2;
    };
    {
        Application application;
        Camera camera = application.connectCamera(SerialNumber("TS-000100"), Settings());
        CallbackRecorder recorder;
        camera.setFrameCallback(recorder.frames());
        camera.startLive();
        ASSERT_TRUE(recorder.waitForFrames(2));
        const Frame single = camera.capture();
        EXPECT_TRUE(lit(single.getPointCloud()));
        const std::size_t before = recorder.pointList().size();
        ASSERT_TRUE(recorder.waitForFrames(before + 3));
        camera.stopLive();
        const std::vector<PointCloud> points = recorder.pointList();
        for (std::size_t i = before; i < points.size(); ++i)
            EXPECT_TRUE(lit(points[i])) << "frame " << i;
        camera.disconnect();
    }
    pumping = false;
    pump.join();
}

// A unit unplugged and plugged in again is a new device to the computer. While it is gone the
// camera reads not available and captures and live refuse at once, saying to reconnect; a live
// run it was in ends and says so. Once it is back the same handle measures again, single and
// live. While its sequence runs and it is plugged in, the projector shows its patterns from the
// first on, the next one once the camera took an image of the one shown, and triggers the camera.
TEST_F(UnitDiscovery, ProjectorPluggedInAgainIsOpenedAnewByTheSameCamera)
{
    ProjectorControllers units(1);
    oneUnit(units);
    Testing::SimulatedDLPC350& controller = units.controller(0);
    std::atomic<bool> started{false};
    controller.setHandler(0x1A24, [&started](const Testing::DLPC350Message& message, Testing::DLPC350State& state) {
        if (message.isRead() || message.payload.empty())
            return Testing::SimulatedDLPC350::Reply{true, {}};
        state.displayAction = message.payload[0] & 3;
        if (state.displayAction == 2)
            started = true;
        return Testing::SimulatedDLPC350::Reply{};
    });
    const Testing::RenderedCapture& capture = scene->capture;
    const std::size_t bytes = std::size_t(capture.rows) * std::size_t(capture.cols);
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        int shown = -1;
        while (pumping) {
            bool running = false;
            controller.inspect([&](const Testing::DLPC350State& state) { running = state.displayAction == 2; });
            if (started.exchange(false))
                shown = -1;
            if (running && controller.isPlugged()) {
                if (shown < 0) {
                    shown = 0;
                    cameraSdk().setImages(0, {{capture.image(0), capture.image(0) + bytes}});
                }
                if (cameraSdk().fireTrigger(0)) {
                    shown = (shown + 1) % capture.count;
                    cameraSdk().setImages(0, {{capture.image(shown), capture.image(shown) + bytes}});
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto measures = [&](const PointCloud& points) {
        const SurfaceFit fit = fitToSurface(*scene, points, 1.0);
        return fit.valid > fit.decodable * 9 / 10;
    };
    const auto available = [](const CameraState& state) { return state.isAvailable().value(); };
    const auto unavailable = [](const CameraState& state) { return !state.isAvailable().value(); };
    const std::string reconnect = "The camera's projector is disconnected: reconnect it (USB and power) and try again";
    {
        Application application;
        Camera camera = application.connectCamera(SerialNumber("TS-000100"), Settings());
        CallbackRecorder recorder;
        camera.setFrameCallback(recorder.frames());
        camera.setStateChangedCallback(recorder.states());
        EXPECT_TRUE(measures(camera.capture().getPointCloud()));

        controller.unplug();
        ASSERT_TRUE(waitForState(camera, unavailable));
        const std::pair<const char*, std::function<void()>> refused[] = {
            {"capture", [&] { camera.capture(); }},
            {"capture into a cloud",
                [&] {
                    DeviceCloud cloud = camera.allocateDeviceCloud();
                    camera.capture(cloud);
                }},
            {"live", [&] { camera.startLive(); }},
        };
        for (const auto& [name, call] : refused) {
            SCOPED_TRACE(name);
            const auto began = std::chrono::steady_clock::now();
            Testing::expectThrowWithText<RuntimeException>(call, reconnect);
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
        }
        EXPECT_FALSE(camera.state().live().value());
        EXPECT_TRUE(camera.state().isConnected().value()) << "the camera stays the client's";

        // Back: the next capture opens it.
        controller.replug();
        EXPECT_TRUE(measures(camera.capture().getPointCloud()));
        ASSERT_TRUE(waitForState(camera, available));

        // Live again; unplugged during live, the run ends and reports it.
        const std::size_t before = recorder.pointList().size();
        camera.startLive();
        ASSERT_TRUE(recorder.waitForFrames(before + 2));
        EXPECT_TRUE(measures(recorder.pointList().back()));
        const std::size_t states = recorder.stateList().size();
        controller.unplug();
        ASSERT_TRUE(recorder.waitFor([&](const CallbackRecorder& r) {
            return std::any_of(r.stateLog.begin() + std::ptrdiff_t(states), r.stateLog.end(),
                [](const CameraState& state) { return !state.live().value(); });
        }));
        EXPECT_FALSE(camera.state().live().value());

        // Back: the state watch opens it within a second or so, and live runs again.
        controller.replug();
        ASSERT_TRUE(waitForState(camera, available));
        const std::size_t after = recorder.pointList().size();
        camera.startLive();
        ASSERT_TRUE(recorder.waitForFrames(after + 2));
        camera.stopLive();
        EXPECT_TRUE(measures(recorder.pointList().back()));
        EXPECT_TRUE(measures(camera.capture().getPointCloud()));
        camera.disconnect();
    }
    pumping = false;
    pump.join();
}

// A call that finds the projector gone says so at once, whether it was unplugged before the
// call or goes in the middle of it: the call refuses saying to reconnect it, the state reads
// not available before the state watch looks again, the client hears of it, and a live run
// that cannot start is not left running. Once back, the camera measures again, live too.
TEST_F(UnitDiscovery, CallThatFindsTheProjectorGoneSaysSoAtOnce)
{
    ProjectorControllers units(1);
    oneUnit(units);
    Testing::SimulatedDLPC350& controller = units.controller(0);
    wire(controller, 0);
    // The first message of a pattern set-up, and the display action that stops and starts them.
    constexpr std::uint16_t powerMode = 0x0200, displayAction = 0x1A24;
    const auto unplugAt = [&](std::uint16_t code, int skip) {
        return [&controller, code, skip] { controller.inject(Testing::DLPC350Fault::Unplug, code, 1, skip); };
    };
    const std::function<void(Camera&)> capture = [](Camera& camera) { camera.capture(); };
    const std::function<void(Camera&)> live = [](Camera& camera) { camera.startLive(); };
    struct Row {
        const char* name;
        std::function<void()> unplug;
        std::function<void(Camera&)> call;
    };
    // A projector opened again has no pattern sequence, so each call sets one up; live stops the
    // display before it starts it.
    const Row rows[] = {
        {"capture, unplugged before", [&] { controller.unplug(); }, capture},
        {"live, unplugged before", [&] { controller.unplug(); }, live},
        {"capture, unplugged as its patterns start", unplugAt(displayAction, 0), capture},
        {"live, unplugged as its patterns are set up", unplugAt(powerMode, 0), live},
        {"live, unplugged as its patterns start", unplugAt(displayAction, 1), live},
    };
    const std::string reconnect = "The camera's projector is disconnected: reconnect it (USB and power) and try again";
    {
        Application application;
        Camera camera = application.cameras().at(0);
        CallbackRecorder recorder;
        camera.setStateChangedCallback(recorder.states());
        camera.connect();
        // A state the watch stored, not one read from the hardware by state() itself.
        const auto watchedAvailable = [&] {
            return recorder.waitFor([](const CallbackRecorder& r) {
                return !r.stateLog.empty() && r.stateLog.back().isAvailable().value();
            });
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            if (!controller.isPlugged())
                controller.replug();
            ASSERT_TRUE(watchedAvailable());
            const std::size_t states = recorder.stateList().size();
            row.unplug();
            Testing::expectThrowWithText<RuntimeException>([&] { row.call(camera); }, reconnect);
            const CameraState now = camera.state();
            EXPECT_FALSE(now.isAvailable().value());
            EXPECT_FALSE(now.live().value());
            EXPECT_TRUE(now.isConnected().value());
            EXPECT_TRUE(recorder.waitFor([&](const CallbackRecorder& r) {
                return std::any_of(r.stateLog.begin() + std::ptrdiff_t(states), r.stateLog.end(),
                    [](const CameraState& state) { return !state.isAvailable().value(); });
            }));
        }
        controller.replug();
        ASSERT_TRUE(watchedAvailable());
        const SurfaceFit fit = fitToSurface(*scene, camera.capture().getPointCloud(), 1.0);
        EXPECT_GT(fit.valid, fit.decodable * 9 / 10);
        camera.setFrameCallback(recorder.frames());
        camera.startLive();
        EXPECT_TRUE(recorder.waitForFrames(1));
        camera.stopLive();
        camera.disconnect();
    }
}

// A camera that a client still holds after it dropped out of the application's list (a poll
// found it unavailable) is disconnected with the application, so its engine never logs
// without one.
TEST_F(UnitDiscovery, ApplicationDisconnectsTheCamerasItMadeThatLeftItsList)
{
    ProjectorControllers units(1);
    oneUnit(units);
    sendRenderedImages(0, scene->capture);
    std::optional<Camera> held;
    {
        Application application;
        held = application.connectCamera(SerialNumber("TS-000100"), Settings());
        units.controller(0).unplug();
        ASSERT_TRUE(waitForState(*held, [](const CameraState& state) { return !state.isAvailable().value(); }));
        EXPECT_TRUE(application.cameras().empty());
    }
    // The engine is gone: the handle holds no camera any more.
    EXPECT_FALSE(held->state().isConnected().value());
    Testing::expectThrowWithText<RuntimeException>([&] { held->capture(); }, "No camera connected");
    held.reset();
}

// A client's Cancel button disconnects the unit from inside the progress callback of an iris
// move: setSettings refuses at once, the motor takes no step, and the unit's controller is let
// go, so that the unit is found and connected again.
TEST_F(UnitDiscovery, DisconnectFromTheProgressCallbackOfAnIrisMoveLetsTheUnitGo)
{
    ProjectorControllers units(1);
    oneUnit(units);
    wire(units.controller(0), 0);
    Application application;
    Settings settings;
    settings.set(Settings::Iris(10));
    std::optional<Camera> camera = application.connectCamera(SerialNumber("TS-000100"), settings);
    const auto gpioWrites = [&] {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
        units.controller(0).inspect([&](const Testing::DLPC350State& state) { writes = state.gpioHistory; });
        return writes;
    };
    std::size_t writesAtReport = 0;
    int reports = 0;
    camera->setProgressCallback([&](int, const std::string&, double, bool) {
        if (++reports > 1)
            return;
        writesAtReport = gpioWrites().size();
        camera->disconnect();
    });
    std::mutex mutex;
    std::condition_variable condition;
    bool returned = false;
    std::string error = "no error";
    std::thread changing([&] {
        std::string what = "no error";
        try {
            settings.set(Settings::Iris(40));
            camera->setSettings(settings);
        } catch (const std::exception& e) {
            what = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex);
        error = what;
        returned = true;
        condition.notify_all();
    });
    if (!waitUntil(mutex, condition, [&] { return returned; })) {
        // Nothing of the test can end while that thread hangs.
        ADD_FAILURE() << "setSettings hangs after a disconnect from inside its progress callback";
        std::_Exit(1);
    }
    changing.join();
    EXPECT_EQ(error, "The camera was disconnected during the settings change");
    EXPECT_EQ(reports, 1);
    // The iris motor's coils are GPIO pins 33 to 36.
    const auto writes = gpioWrites();
    for (std::size_t i = writesAtReport; i < writes.size(); ++i)
        EXPECT_FALSE(writes[i].first >= 33 && writes[i].first <= 36) << "an iris coil was driven after the report";
    EXPECT_FALSE(camera->state().isConnected().value());
    camera.reset();

    Camera again = application.connectCamera(SerialNumber("TS-000100"), Settings());
    EXPECT_TRUE(again.state().isConnected().value());
    again.disconnect();
}

} // namespace
} // namespace Talvo::EngineTesting
