// The controller over scripted cameras: the capture dispatch, failures that must not leave the
// camera in a wrong state, the firmware updater, the camera choice, cameras that cannot be
// used, live frames and the end of the controller while frames wait.

#include "ControllerTestSupport.h"

#include <TalvoStudio/AppSettings.h>

#include <TalvoCommon/Exception.h>

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Talvo::ControllerTesting {
namespace {

// Serials count up through the whole test process: SCR-1, SCR-2 and so on. Two scripts therefore
// share a serial only where a test copies one deliberately, as for the twin camera.
std::string uniqueSerial()
{
    static std::atomic<int> next{1};
    return "SCR-" + std::to_string(next++);
}

// Fixture for one controller and one scripted camera. Tests set up the script, let the controller
// work, wait with idle() or waitFor(), and then read back what the script recorded. Camera threads
// use the script too, so tests lock its mutex when they read those records.
class ScriptedController : public ::testing::Test {
protected:
    ScriptedController()
    {
        // Messages left over from earlier tests are dropped here, because tests compare the
        // complete list of shown exceptions.
        studio();
        takeShownExceptions();
        // Each test starts from the default stored settings.
        TalvoQt::AppSettings::instance()->saveSettings(storedSettings());
        // The driver check looks for the default driver's library here.
        std::ofstream(folder.file("libTalvoCameraToshibaTeli.so")).put('\n');
        // The member initializers have already built the handle, so this serial reaches it through
        // the shared script.
        script->serial = uniqueSerial();
    }

    // The controller goes first, so that messages raised while it shuts down are dropped here and
    // do not show up in the next test.
    ~ScriptedController() override
    {
        controller.reset();
        takeShownExceptions();
    }

    // A call from the base constructor resolves to this version even in a derived fixture.
    // UnusableCamera therefore saves its own settings again inside its test.
    virtual Settings storedSettings() const { return Settings(); }

    // The new controller is constructed before the assignment destroys an old one. Tests that loop
    // over cases reset the controller first, so that two never live side by side. The returned
    // reference is valid until that reset.
    TalvoInterface& makeController()
    {
        controller = std::make_unique<TalvoInterface>(&application(), nullptr);
        controller->setPrompts(answers.prompts());
        controller->setProgramFolder(QString::fromStdString(folder.path().string()));
        return *controller;
    }

    // A controller connected to the scripted camera.
    TalvoInterface& connected()
    {
        TalvoInterface& made = makeController();
        cameras.offer({handle});
        made.connectCamera(application().defaultComputeDevice());
        // Expects rather than asserts, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure here the test goes on with a camera that is not
        // available.
        EXPECT_TRUE(waitFor([&] { return made.status().available; }));
        return made;
    }

    // Requests such as measure() return while their work is still pending, so results may be
    // checked only after this wait. It needs an existing controller and returns false if the work
    // does not end in time.
    bool idle()
    {
        return waitFor([&] { return !controller->isBusy(); });
    }

    Testing::TemporaryFolder folder;
    // Must stay declared before the handle, whose initializer uses it.
    std::shared_ptr<CameraScript> script = std::make_shared<CameraScript>();
    Camera handle = scriptedCamera(script);
    OfferedCameras cameras;
    ScriptedPrompts answers;
    // Declared last, so it would be destroyed before the prompts, cameras and folder it was set up
    // with.
    std::unique_ptr<TalvoInterface> controller;
};

// Brightness and iris are chosen to be told apart in the recorded captures: where the maximum
// applies the camera sees 1.0, otherwise 0.25. That value is exact as a float, so it still
// compares equal as a double.
FrameSpec request(bool raw, bool live, std::vector<std::uint64_t> irisValues)
{
    FrameSpec spec;
    spec.raw = raw;
    spec.live = live;
    spec.useMaxBrightness = true;
    spec.brightness = 0.25f;
    spec.exposureTime = 20000;
    spec.iris = 7;
    spec.irisHDRValues = std::move(irisValues);
    return spec;
}

// Each case gets a new camera and controller, because whether an HDR press adds an ordinary
// capture depends on what that controller captured before.
TEST_F(ScriptedController, DispatchesRequestsByKind)
{
    using Capture = CameraScript::Capture;
    struct Case {
        const char* name;
        FrameSpec spec;
        // Irises of the captures the camera saw, with their brightness and calibration.
        std::vector<Capture> captures;
        // Expected number of HDR signals: one for a whole series, not one per iris.
        int hdrSignals;
        // Whether the status must report live once the request is done.
        bool live;
    };
    // The table also fixes precedence. A list with one HDR value is ignored, so the iris is 7 and
    // not 3. Raw wins over both live and two HDR values, leaving one capture and no live mode.
    const std::vector<Case> cases = {
        {"single", request(false, false, {}), {{7, 1.0, 20000, true}}, 0, false},
        {"one HDR value is a single capture", request(false, false, {3}), {{7, 1.0, 20000, true}}, 0, false},
        // Raw: no iris change, no maximum brightness, calibration off while it captures.
        {"raw and live is raw", request(true, true, {3, 9}), {{Settings().iris().value(), 0.25, 20000, false}}, 0,
            false},
        // The first HDR press takes an ordinary capture first.
        {"HDR", request(false, false, {3, 9}), {{7, 1.0, 20000, true}, {3, 1.0, 20000, true}, {9, 1.0, 20000, true}}, 1,
            false},
        {"live", request(false, true, {}), {{7, 1.0, 20000, true}}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<CameraScript>();
        script->serial = uniqueSerial();
        handle = scriptedCamera(script);
        TalvoInterface& made = connected();
        // The spies are attached after the connection is up, so the signals of connecting are not
        // counted.
        QSignalSpy busy(made.work(), &ControllerWork::busyChanged);
        QSignalSpy hdr(&made, &TalvoInterface::deviceCloudsUpdatedHDR);
        QSignalSpy clouds(&made, &TalvoInterface::pointCloudDataUpdated);

        made.measure(c.spec);
        ASSERT_TRUE(idle());
        EXPECT_TRUE(takeShownExceptions().isEmpty());

        {
            // The lock covers only the reading of the script and is released before the controller
            // is destroyed below.
            std::lock_guard lock(script->mutex);
            EXPECT_EQ(script->captures.size(), c.captures.size());
            // A differing count does not stop the test, so the loop is limited to the shorter
            // list.
            for (std::size_t i = 0; i < std::min(c.captures.size(), script->captures.size()); ++i) {
                EXPECT_EQ(script->captures[i].iris, c.captures[i].iris) << i;
                EXPECT_DOUBLE_EQ(script->captures[i].brightness, c.captures[i].brightness) << i;
                EXPECT_EQ(script->captures[i].exposure, c.captures[i].exposure) << i;
                EXPECT_EQ(script->captures[i].calibrated, c.captures[i].calibrated) << i;
            }
            // Calibration is on again after every kind of capture.
            EXPECT_TRUE(script->settings.getSettingsInternal().measurement().applyCalibration().value());
        }
        EXPECT_EQ(hdr.count(), c.hdrSignals);
        if (c.hdrSignals) {
            // Three captures give two clouds: those at irises 3 and 9. The ordinary capture at
            // iris 7 that ran first is not part of the series.
            EXPECT_EQ(hdr.front().at(0).value<QList<DeviceCloud>>().size(), 2);
        }
        // The cloud data is announced once per request, even when an HDR request takes three
        // captures.
        EXPECT_EQ(clouds.count(), 1);
        EXPECT_EQ(made.status().live, c.live);
        // One busy period spans the whole request: on once, off once, with no gap between the
        // captures of a series. The count is asserted because both entries are read next.
        ASSERT_EQ(busy.count(), 2);
        EXPECT_TRUE(busy.at(0).at(0).toBool());
        EXPECT_FALSE(busy.at(1).at(0).toBool());
        controller.reset();
    }
}

TEST_F(ScriptedController, RawCaptureDoesNotCountAsTheFirstCapture)
{
    TalvoInterface& made = connected();
    made.measure(request(true, false, {}));
    ASSERT_TRUE(idle());
    // If the raw capture counted as the first one, this press would go straight to irises 4 and 5,
    // and the total would be three captures instead of four.
    made.measure(request(false, false, {4, 5}));
    ASSERT_TRUE(idle());
    std::lock_guard lock(script->mutex);
    // Raw, then the first ordinary capture, then the series.
    ASSERT_EQ(script->captures.size(), 4u);
    EXPECT_EQ(script->captures[1].iris, 7u);
    EXPECT_EQ(script->captures[2].iris, 4u);
}

TEST_F(ScriptedController, RequestsQueuedBehindWorkTakeTheFirstCaptureOnce)
{
    TalvoInterface& made = connected();
    // Two quick presses: the second is asked for before the first ran.
    made.measure(request(false, false, {4, 5}));
    made.measure(request(false, false, {4, 5}));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(takeShownExceptions().isEmpty());
    std::lock_guard lock(script->mutex);
    std::vector<std::uint64_t> irises;
    for (const CameraScript::Capture& capture : script->captures)
        irises.push_back(capture.iris);
    // The need for a first capture has to be judged when the work runs. Judged at the time of the
    // press, both requests would add one and the list would be 7, 4, 5, 7, 4, 5.
    EXPECT_EQ(irises, (std::vector<std::uint64_t>{7, 4, 5, 4, 5}));
}

TEST_F(ScriptedController, AfterAnHdrSeriesTheLensIsBackAtTheRequestedIris)
{
    struct Case {
        const char* name;
        // Captures of the series that fail.
        int failing;
    };
    for (const Case& c : {Case{"series", 0}, Case{"failed series", 1}}) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<CameraScript>();
        script->serial = uniqueSerial();
        handle = scriptedCamera(script);
        TalvoInterface& made = connected();
        // This takes the ordinary first capture in advance, so the press below starts directly
        // with the series and the scripted failure hits iris 3.
        made.measure(request(false, false, {}));
        ASSERT_TRUE(idle());
        {
            std::lock_guard lock(script->mutex);
            script->failingCaptures = c.failing;
        }
        made.measure(request(false, false, {3, 9}));
        ASSERT_TRUE(idle());
        EXPECT_EQ(takeShownExceptions().size(), c.failing);
        // A raw capture does not set the iris: it runs where the series left the lens.
        made.measure(request(true, false, {}));
        ASSERT_TRUE(idle());
        {
            std::lock_guard lock(script->mutex);
            // The series moved the lens to 3 and, if nothing failed, on to 9. Both cases must end
            // at 7, the iris of the request.
            EXPECT_EQ(script->settings.iris().value(), 7u);
            ASSERT_FALSE(script->captures.empty());
            EXPECT_EQ(script->captures.back().iris, 7u);
            EXPECT_FALSE(script->captures.back().calibrated);
        }
        controller.reset();
    }
}

TEST_F(ScriptedController, PollTickReportsTheStatusAlsoWhileCameraWorkRuns)
{
    TalvoInterface& made = connected();
    QSignalSpy status(&made, &TalvoInterface::statusChanged);
    // Lets the held capture go however the test ends.
    struct Release {
        CameraScript& script;
        ~Release()
        {
            {
                // The flag changes under the mutex and the notification follows, so a capture that
                // is about to wait cannot miss it. This runs before the fixture's destructor ends
                // the controller.
                std::lock_guard lock(script.mutex);
                script.holdCaptures = false;
            }
            script.released.notify_all();
        }
    } release{*script};
    // Idle comes first, because the capture held in the second round stays held until the test
    // ends.
    for (const bool working : {false, true}) {
        SCOPED_TRACE(working ? "while a capture runs" : "idle");
        if (working) {
            {
                std::lock_guard lock(script->mutex);
                script->holdCaptures = true;
            }
            made.measure(request(false, false, {}));
            // Makes sure the tick below really happens during camera work.
            ASSERT_TRUE(made.isBusy());
        }
        status.clear();
        // Called by name on the controller's own thread, the slot runs at once. No events are
        // processed between the clearing and the count, so the one status signal comes from this
        // tick.
        ASSERT_TRUE(QMetaObject::invokeMethod(&made, "slotHandleCameraPollTimer"));
        ASSERT_EQ(status.count(), 1);
        EXPECT_TRUE(status.front().at(0).value<CameraStatus>().available);
    }
}

TEST_F(ScriptedController, FailedCaptureKeepsTheShownFrameAndSwitchesCalibrationBackOn)
{
    TalvoInterface& made = connected();
    made.measure(request(false, false, {}));
    ASSERT_TRUE(idle());
    // Kept to compare pointers later: the controller must still hold this very object, not an
    // equal copy.
    const std::shared_ptr<CloudWithImagesAndMask> before = made.cloudData();
    ASSERT_TRUE(before);

    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "single");
        script->failingCaptures = 1;
        made.measure(request(raw, false, {}));
        ASSERT_TRUE(idle());
        // Comparing the whole list also proves that the failure was shown exactly once.
        EXPECT_EQ(takeShownExceptions(), QStringList{"Capture timed out"});
        EXPECT_EQ(made.cloudData(), before);
        std::lock_guard lock(script->mutex);
        // The raw round is the critical one: calibration was switched off for the capture that
        // then failed, so it has to be restored on the error path as well.
        EXPECT_TRUE(script->settings.getSettingsInternal().measurement().applyCalibration().value());
    }
    // The next capture is calibrated.
    made.measure(request(false, false, {}));
    ASSERT_TRUE(idle());
    std::lock_guard lock(script->mutex);
    EXPECT_TRUE(script->captures.back().calibrated);
}

TEST_F(ScriptedController, RefusedSettingsAreShownAndTheProgramGoesOn)
{
    TalvoInterface& made = connected();
    QSignalSpy changed(&made, &TalvoInterface::settingsChanged);
    // Stays in force until it is cleared, so both the capture and the settings change below run
    // into it.
    script->settingsFail = true;
    made.measure(request(false, false, {}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeShownExceptions(), QStringList{"The projector does not answer"});

    Settings settings;
    settings.set(Settings::Brightness(0.5));
    made.applySettings(settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeShownExceptions(), QStringList{"The projector does not answer"});
    // Covers both refusals: neither may announce a change the camera did not take.
    EXPECT_EQ(changed.count(), 0);
    // The store keeps what was asked for; the camera takes it once it answers again.
    EXPECT_DOUBLE_EQ(made.settings().brightness().value(), 0.5);
    script->settingsFail = false;
    // These are the same settings the store already holds. They must still be sent, so a
    // comparison with the store alone must not skip them.
    made.applySettings(settings);
    ASSERT_TRUE(idle());
    EXPECT_EQ(changed.count(), 1);
    std::lock_guard lock(script->mutex);
    EXPECT_DOUBLE_EQ(script->settings.brightness().value(), 0.5);
}

TEST_F(ScriptedController, MultipleCamerasAreOfferedOncePerModelAndSerial)
{
    auto twin = std::make_shared<CameraScript>();
    // Same serial and the same default model as the first script, so both yield the same key.
    twin->serial = script->serial;
    auto other = std::make_shared<CameraScript>();
    other->serial = uniqueSerial();
    other->model = "Another";
    struct Case {
        const char* name;
        std::optional<QString> chosen;
        // Which camera ends connected: 0 the first listed, 2 the other.
        int connected;
        bool selectionMessage;
    };
    // The key shown in the list is the model, a colon with a space, and the serial.
    const QString otherKey = QString::fromStdString("Another: " + other->serial);
    for (const Case& c : {Case{"cancelled", std::nullopt, 0, true}, Case{"chosen", otherKey, 2, false}}) {
        SCOPED_TRACE(c.name);
        // The positions match the connected field of the cases; 1, the twin, is expected in
        // neither.
        std::vector<std::shared_ptr<CameraScript>> scripts = {script, twin, other};
        // The scripts are reused by both cases, so the mark left by the previous connection is
        // cleared.
        for (auto& s : scripts)
            s->connected = false;
        answers.chosenItem = c.chosen;
        TalvoInterface& made = makeController();
        QSignalSpy info(&made, &TalvoInterface::infoMessage);
        // The twin has the serial of the first, so the camera list keeps only one of them.
        cameras.offer({handle, scriptedCamera(twin), scriptedCamera(other)});
        made.connectCamera(application().defaultComputeDevice());
        ASSERT_TRUE(waitFor([&] { return made.status().available; }));
        // The list shows "Another" before "Scripted", although the scripted camera was offered
        // first. Cancelling still connects the first one offered, not the first one shown.
        EXPECT_EQ(answers.items, (QStringList{otherKey, QString::fromStdString("Scripted: " + script->serial)}));
        EXPECT_EQ(scripts[std::size_t(c.connected)]->connected, true);
        const bool shown = !info.isEmpty() && info.front().at(0).toString() == "Camera selection"
            && info.front().at(1).toString() == "No camera was explictly selected - using the first available camera.";
        EXPECT_EQ(shown, c.selectionMessage);
        controller.reset();
        // Withdraws the cameras, so the next controller is created with none on offer.
        cameras.offer(std::vector<Camera>());
    }
}

TEST_F(ScriptedController, StartsWithoutCameraAndConnectsWhenOneIsPlugged)
{
    TalvoInterface& made = makeController();
    QSignalSpy info(&made, &TalvoInterface::infoMessage);
    made.connectCamera(application().defaultComputeDevice());
    // The message is there as soon as connectCamera() returns, so no wait is needed.
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.front().at(0).toString(), "No camera connected");
    EXPECT_EQ(info.front().at(1).toString(), "You need to connect a camera to do measurements.");
    EXPECT_FALSE(made.status().available);

    // connectCamera() is not called again: the controller has to notice the new camera by itself,
    // and without a further message.
    cameras.offer({handle});
    ASSERT_TRUE(waitFor([&] { return made.status().available; }));
    EXPECT_EQ(info.count(), 1);
    EXPECT_TRUE(script->connected);
}

// Fixture for cameras that are found but cannot be used, with stored settings that can name an old
// product revision.
class UnusableCamera : public ScriptedController {
protected:
    Settings storedSettings() const override
    {
        Settings settings;
        if (rev2)
            settings.getSettingsInternal().set(SettingsInternal::Global::ProductRevision::rev2);
        return settings;
    }
    // Set by the test before it saves the settings again; the fixture's constructor has stored the
    // defaults by then.
    bool rev2 = false;
};

TEST_F(UnusableCamera, FailureIsShownOnceAndRetriedAtThePollInterval)
{
    struct Case {
        const char* name;
        bool rev2;
        const char* cause;
        const char* message;
    };
    // The message is a heading, the error on its own line and, if there is a cause, one more line
    // starting with a plus sign. An empty cause adds no line.
    for (const Case& c : {Case{"connection fails", false, "", "Failed to initialize camera: \nUSB transfer failed\n"},
             Case{"connection fails with a cause", false, "Device 001/004 is gone",
                 "Failed to initialize camera: \nUSB transfer failed\n    + Device 001/004 is gone\n"},
             Case{"revision below 3", true, "",
                 "Failed to initialize camera: \nPre Rev3 camera is not supported (rev. Rev2)\n"}}) {
        SCOPED_TRACE(c.name);
        rev2 = c.rev2;
        // Saved before the controller is made, so that it starts with the revision of this case.
        TalvoQt::AppSettings::instance()->saveSettings(storedSettings());
        script = std::make_shared<CameraScript>();
        script->serial = uniqueSerial();
        // Set for the Rev2 case too. Its message names only the revision, so that check comes
        // before the connection error.
        script->connectError = "USB transfer failed";
        script->connectCause = c.cause;
        handle = scriptedCamera(script);
        // The prompts object outlives the controllers, so questions from an earlier case must not
        // satisfy the check below.
        answers.asked.clear();
        TalvoInterface& made = makeController();
        QSignalSpy info(&made, &TalvoInterface::infoMessage);
        QSignalSpy status(&made, &TalvoInterface::statusChanged);
        cameras.offer({handle});
        made.connectCamera(application().defaultComputeDevice());
        ASSERT_TRUE(waitFor([&] { return info.count() >= 1; }));
        EXPECT_EQ(info.front().at(1).toString(), QString(c.message));
        // Tried again later, without another box.
        const int tries = status.count();
        // A further status signal is the sign of another attempt. The wait has its own limit of
        // 10000 because the retry comes only with the poll interval.
        ASSERT_TRUE(waitFor([&] { return status.count() > tries; }, 10000));
        EXPECT_EQ(info.count(), 1);
        if (c.rev2) {
            // Below Rev3 the calibration file is asked for first; cancelling goes on.
            EXPECT_TRUE(answers.asked.contains("Load calibration file:"));
        }
        controller.reset();
    }
}

TEST_F(ScriptedController, LiveFramesFollowOnlyTheThreeDimensionalViewUntilLiveStops)
{
    TalvoInterface& made = connected();
    // Live clouds come from the camera's thread; counted on the GUI thread, as the window takes
    // them (a signal spy would be filled on the camera's thread).
    QObject window;
    int deviceClouds = 0;
    // With the window object as context, Qt runs the lambda on that object's thread, which is the
    // test's. A plain int is therefore enough for the counter.
    QObject::connect(&made, &TalvoInterface::deviceCloudUpdated, &window, [&deviceClouds] { ++deviceClouds; });
    QSignalSpy cloudData(&made, &TalvoInterface::pointCloudDataUpdated);
    made.measure(request(false, true, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(made.status().live);
    // The capture that starts live mode builds the images once; this count must then stay at one.
    ASSERT_EQ(cloudData.count(), 1);

    ScriptedCamera::deliver(script);
    // Several frames must pass, so that an update of the images for any of them would show in the
    // next check.
    ASSERT_TRUE(waitFor([&] { return deviceClouds >= 6; }));
    EXPECT_EQ(cloudData.count(), 1);

    made.stopLive();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(made.status().live);
    // A frame the camera hands over after live stopped rebuilds the images.
    FrameCallback callback;
    {
        std::lock_guard lock(script->mutex);
        // Copied under the lock but called after it is released, so the callback does not run with
        // the script's mutex held.
        callback = script->frameCallback;
    }
    ASSERT_TRUE(callback);
    const int before = cloudData.count();
    const Frame last = made.frame();
    // The callback runs on a thread of its own, as a camera's would, and can need the GUI thread
    // to take the frame. The wait therefore comes before the join; joining first could block both
    // threads.
    std::thread late([&] { callback(last); });
    ASSERT_TRUE(waitFor([&] { return cloudData.count() > before; }));
    late.join();
}

TEST_F(ScriptedController, EndsWhileLiveFramesWaitWithoutHanging)
{
    TalvoInterface& made = connected();
    QObject window;
    int deviceClouds = 0;
    QObject::connect(&made, &TalvoInterface::deviceCloudUpdated, &window, [&deviceClouds] { ++deviceClouds; });
    made.measure(request(false, true, {}));
    ASSERT_TRUE(idle());
    ScriptedCamera::deliver(script);
    ASSERT_TRUE(waitFor([&] { return deviceClouds >= 2; }));
    // The camera's thread is waiting for the GUI thread to take a frame right now.
    controller.reset();
    std::lock_guard lock(script->mutex);
    // Getting this far shows that the end did not hang. The camera must also have lost its
    // callback, or a later frame would call into a destroyed controller.
    EXPECT_TRUE(script->frameCallbackCleared);
    EXPECT_FALSE(script->live);
}

TEST_F(ScriptedController, FirmwareUpdaterOutcomes)
{
    // The controller looks for the updater in its program folder, which the fixture points here,
    // so the link makes it start the stub.
    std::filesystem::create_symlink(TALVO_UPDATER_STUB, folder.path() / "TalvoFirmwareUpdater");
    struct Case {
        const char* name;
        const char* firmware;
        // Handed to the stub through the environment: the exit code to end with, or the word
        // crash.
        const char* behaviour;
        bool update;
        // The failure's message, or empty for none.
        std::string failure;
        // Whether the updater was started at all, seen from the marker file.
        bool ran;
        // How often the program was asked to quit: once after an update or Close, not at all after
        // a failure, which is thrown instead.
        int quits;
    };
    // An exit code keeps only its low eight bits, so -1 arrives as 255. That value is reported as
    // a crash, while 1 and 5 are reported by number.
    const std::vector<Case> cases = {
        {"success", "TALVO 0.9.20", "0", true, "", true, 1},
        {"trailing text differs too", "TALVO 0.9.21 beta", "0", true, "", true, 1},
        {"error code 1", "TALVO 0.9.20", "1", true, "Firmware updater exited with exit code: 1", true, 0},
        {"exit code 5", "TALVO 0.9.20", "5", true, "Firmware updater exited with exit code: 5", true, 0},
        {"its own -1", "TALVO 0.9.20", "255", true, "Firmware updater crashed", true, 0},
        {"crash", "TALVO 0.9.20", "crash", true, "Firmware updater crashed", true, 0},
        {"Close quits without updating", "TALVO 0.9.20", "0", false, "", false, 1},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case, so a marker from an earlier run cannot pass for this one.
        const std::string marker = folder.file("ran-" + std::to_string(++run));
        ::setenv("TALVO_STUB_BEHAVIOUR", c.behaviour, 1);
        ::setenv("TALVO_STUB_MARKER", marker.c_str(), 1);
        script->firmware = c.firmware;
        // Resets the quit count and the recorded questions before the new controller receives its
        // prompts.
        answers = ScriptedPrompts();
        answers.updateFirmware = c.update;
        TalvoInterface& made = makeController();
        cameras.offer({handle});
        std::string failure;
        // Updater failures leave connectCamera() as exceptions; the text stays empty when nothing
        // is thrown.
        try {
            made.connectCamera(application().defaultComputeDevice());
        } catch (const RuntimeException& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(std::filesystem::exists(marker), c.ran);
        EXPECT_EQ(answers.quits, c.quits);
        const QString restart = "Restart required: To reload cameras using the new firmware this application needs "
                                "to be restarted";
        EXPECT_EQ(answers.asked.contains(restart), c.update && c.failure.empty());
        // The camera is not connected while its firmware is out of date.
        EXPECT_FALSE(made.status().available);
        controller.reset();
    }

    // Removes only the link, not the stub it points to. The script still has the outdated firmware
    // of the last case and the camera is still offered, so the controller tries to start an
    // updater that is gone.
    std::filesystem::remove(folder.path() / "TalvoFirmwareUpdater");
    answers = ScriptedPrompts();
    TalvoInterface& made = makeController();
    EXPECT_THROW(
        {
            try {
                made.connectCamera(application().defaultComputeDevice());
            } catch (const RuntimeException& e) {
                EXPECT_STREQ(e.what(), "Firmware updater cannot be started");
                // Thrown again because EXPECT_THROW checks only the type and has to see the
                // exception itself; the text is checked here first.
                throw;
            }
        },
        RuntimeException);
    ::unsetenv("TALVO_STUB_BEHAVIOUR");
    ::unsetenv("TALVO_STUB_MARKER");
}

TEST_F(ScriptedController, MissingDriverLibraryEndsTheConnection)
{
    // Takes away the file the fixture's constructor created, so the driver check finds nothing.
    std::filesystem::remove(folder.path() / "libTalvoCameraToshibaTeli.so");
    TalvoInterface& made = makeController();
    cameras.offer({handle});
    try {
        made.connectCamera(application().defaultComputeDevice());
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        ADD_FAILURE() << "connected without a driver";
    } catch (const IOException& e) {
        // Only the driver's name is looked for, so the rest of the wording may change.
        EXPECT_NE(std::string(e.what()).find("ToshibaTeli"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(script->connected);
}

} // namespace
} // namespace Talvo::ControllerTesting
