// The controller over the replay camera: it connects by itself when a recording appears, takes
// single, raw, HDR and live captures of the recorded scene, saves and opens TDF frames, and
// keeps the GUI thread free while that work runs. No thread of a test outlives it.

#include "ControllerTestSupport.h"

#include <TalvoTesting/DamagedRecording.h>
#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/DamagedFrame.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/TemporaryFolder.h>
#include "RenderedRecording.h"
#include "application/CameraEngineSeam.h"

#include <TalvoStudio/CheckerProtocol.h>
#include <TalvoStudio/AppSettings.h>

#include <TalvoCommon/CheckedReads.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace Talvo::ControllerTesting {
namespace {

constexpr int rows = 240;
constexpr int cols = 384;
constexpr std::size_t pixels = std::size_t(rows) * cols;

std::size_t validPoints(const PointCloud& cloud)
{
    std::size_t valid = 0;
    for (std::size_t i = 0; i < cloud.size(); ++i)
        valid += std::isfinite(cloud(i).z) ? 1 : 0;
    return valid;
}

FrameSpec request(bool raw, std::vector<std::uint64_t> irisValues, bool live = false)
{
    FrameSpec spec;
    spec.raw = raw;
    spec.live = live;
    spec.exposureTime = 16667;
    spec.irisHDRValues = std::move(irisValues);
    return spec;
}

// The kernel's ids of the process's threads, and the names of some of them.
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.')
                ids.insert(entry->d_name);
        }
        closedir(tasks);
    }
    return ids;
}

std::string threadName(const std::string& id)
{
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The record of a capture the windows get: the cloud and its depth and colour images.
void expectCloudData(const CloudWithImagesAndMask& data, std::size_t minimumValid)
{
    EXPECT_EQ(data.pointCloud().size(), pixels);
    EXPECT_GE(validPoints(data.pointCloud()), minimumValid);
    EXPECT_EQ(data.depthImage().rows, rows);
    EXPECT_EQ(data.depthImage().cols, cols);
    EXPECT_EQ(data.colorImage().rows, rows);
    EXPECT_EQ(data.colorImage().cols, cols);
    EXPECT_EQ(data.mask().rows, rows);
}

// A real replay camera whose captures wait until the test lets each one go, so a test sees
// what the program does while a capture runs. Everything else goes straight to the engine.
class HeldCamera final : public CameraImpl::Interface {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        int entered = 0;
        int permits = 0;
    };

    HeldCamera(Camera engine, std::shared_ptr<Gate> gate) : engine(std::move(engine)), gate(std::move(gate)) {}

    DeviceCloud allocateDeviceCloud() override { return engine.allocateDeviceCloud(); }
    void setSettings(Settings settings) override { engine.setSettings(std::move(settings)); }
    void connect() override { engine.connect(); }
    void disconnect() override { engine.disconnect(); }
    Settings settings() override { return engine.settings(); }
    CameraState state() override { return engine.state(); }
    void setComputeDevice(ComputeDevice device) override { engine.setComputeDevice(std::move(device)); }
    void setFrameCallback(FrameCallback callback) override { engine.setFrameCallback(std::move(callback)); }
    Frame capture(DeviceCloud& cloud) override
    {
        pass();
        return engine.capture(cloud);
    }
    Frame capture() override
    {
        pass();
        return engine.capture();
    }
    void startLive() override { engine.startLive(); }
    void stopLive() override { engine.stopLive(); }
    std::string modelName() override { return engine.modelName(); }
    CameraRevision revision() override { return engine.revision(); }
    SerialNumber serialNumber() override { return engine.serialNumber(); }
    std::string firmwareVersion() override { return engine.firmwareVersion(); }
    std::string toString() override { return engine.toString(); }
    ComputeDevice computeDevice() override { return engine.computeDevice(); }
    void setStateChangedCallback(StateChangedCallback callback) override
    {
        engine.setStateChangedCallback(std::move(callback));
    }
    void setProgressCallback(ProgressCallback callback) override { engine.setProgressCallback(std::move(callback)); }

private:
    void pass()
    {
        std::unique_lock lock(gate->mutex);
        ++gate->entered;
        gate->changed.notify_all();
        if (!gate->holding)
            return;
        // Bounded, so that a test that fails never leaves the worker waiting.
        if (!gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->permits > 0; }))
            throw RuntimeException("The held capture was never let go");
        --gate->permits;
    }

    Camera engine;
    std::shared_ptr<Gate> gate;
};

class ReplayController : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scene = new EngineTesting::RenderedScene(EngineTesting::renderSphereBeforePlane(rows, cols));
        studio();
        // The test's own thread keeps the compute threads it starts (reading a frame back); they
        // are made here, before any test counts the threads.
#pragma omp parallel
        {
            (void)omp_get_thread_num();
        }
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    ReplayController()
    {
        takeShownExceptions();
        TalvoQt::AppSettings::instance()->saveSettings(replaySettings(path));
        // The recording is listed as a camera once it exists.
        const auto createFileCamera = Detail::cameraEngineSeam().createFileCamera;
        cameras.offer([this, createFileCamera]() -> std::vector<Camera> {
            std::lock_guard lock(mutex);
            if (!fileCamera && std::filesystem::exists(path)) {
                // The program makes its replay camera once the checker read the recording, which
                // approves the file for the process; the test's own recording stands for that.
                if (const auto identity = Filesystem::identityOf(path))
                    CheckedReads::approve(path, *identity);
                fileCamera = createFileCamera(path, replaySettings(path), application().defaultComputeDevice());
            }
            return fileCamera ? std::vector<Camera>{*fileCamera} : std::vector<Camera>();
        });
    }

    ~ReplayController() override
    {
        controller.reset();
        {
            std::lock_guard lock(mutex);
            fileCamera.reset();
        }
        cameras.offer(std::vector<Camera>());
        // The camera's engine went with its last handle; every thread that came with the test
        // is gone too, or ends in a moment.
        std::set<std::string> left;
        const bool ended = waitFor(
            [&] {
                left.clear();
                // The compute device's workers serve the whole process and end at its exit.
                for (const std::string& id : threadIds())
                    if (!threadsAtStart.count(id) && threadName(id) != "talvo-compute")
                        left.insert(id);
                return left.empty();
            },
            10000);
        for (const std::string& id : left)
            ADD_FAILURE() << "Thread " << id << " (" << threadName(id) << ") outlives the test";
        EXPECT_TRUE(ended);
        takeShownExceptions();
    }

    bool idle()
    {
        return waitFor([&] { return !controller->isBusy(); });
    }

    // Stores the settings, records the scene and connects a controller to it.
    TalvoInterface& connectedTo(const Settings& stored)
    {
        TalvoQt::AppSettings::instance()->saveSettings(stored);
        EngineTesting::writeSceneRecording(*scene, path);
        controller = std::make_unique<TalvoInterface>(&application(), nullptr);
        controller->connectCamera(application().defaultComputeDevice());
        EXPECT_TRUE(waitFor([&] { return controller->status().available; }));
        EXPECT_TRUE(takeShownExceptions().isEmpty());
        return *controller;
    }

    static EngineTesting::RenderedScene* scene;
    const std::set<std::string> threadsAtStart = threadIds();
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    OfferedCameras cameras;
    std::mutex mutex;
    std::optional<Camera> fileCamera;
    std::unique_ptr<TalvoInterface> controller;
};

EngineTesting::RenderedScene* ReplayController::scene = nullptr;

// The capture settings and the expert settings in the settings store, as text.
std::string storedSettings()
{
    Settings stored;
    TalvoQt::AppSettings::instance()->loadSettings(stored);
    return stored.toString() + stored.getSettingsInternal().toString();
}

// A checker that writes each file it is given, from the descriptor it inherits, to its rewrite
// unread, then runs `then`. Its arguments (CheckerProtocol.h): --recording <descriptor> <copy>
// <rewrite> [--calibration <descriptor> <copy> <rewrite>] --method <method>.
std::string copyingChecker(const std::string& then = "exit 0")
{
    return "set -e\n"
           "while [ $# -gt 1 ]; do\n"
           "  case $1 in --recording|--calibration) cat /proc/self/fd/$2 > \"$4\"; shift 4;; *) shift 2;; esac\n"
           "done\n"
        + then;
}

// Recordings damaged as HDF5 and netCDF do not survive: images that crash HDF5 when they are
// read, and a dimension id on which netCDF clears memory by the gigabyte when the file is opened.
struct RecordingDamage {
    const char* name;
    void (*write)(const std::string& source, const std::string& target);
};
const RecordingDamage recordingDamages[] = {
    {"crashes", Testing::writeDamagedFrame},
    {"fills memory", Testing::writeFrameWithDamagedDimensionId},
};

TEST(ReplayCameraOffer, ARecordingThatCannotBeReplayedIsNamedWithTheReason)
{
    Testing::TemporaryFolder folder;
    const std::string junk = folder.file("junk.tdf");
    std::ofstream(junk) << "not a recording\n";
    const std::string sound = folder.file("sound.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(rows, cols), sound);
    for (const RecordingDamage& damage : recordingDamages)
        damage.write(sound, folder.file(std::string(damage.name) + ".tdf"));
    const std::string large = folder.file("takes gigabytes.tdf");
    Testing::writeFrameWithLargeDimensionId(sound, large);
    const std::string wide = folder.file("writes past its memory.tdf");
    Testing::writeFrameWithWideDimensionIds(sound, wide);
    struct Case {
        const char* name;
        std::string recording;
        // Texts the failure holds besides the recording's path.
        std::vector<std::string> holds;
        // Whether the failure is one for a box.
        bool refused;
    };
    std::vector<Case> cases = {
        {"missing", folder.file("moved.tdf"), {"does not exist"}, false},
        // Refused by the checker, which names the file it read and its cause, once.
        {"unreadable", junk, {"cannot be replayed: Cannot open " + junk + ": the file is not a netCDF-4 file"}, true},
        {"crashes", folder.file("crashes.tdf"), {"cannot be replayed: "}, true},
        // Its list's allocation fails under the checker's memory bound, which the refusal names;
        // AddressSanitizer stops at netCDF's write into the list that was not made, a crash.
        {"fills memory", folder.file("fills memory.tdf"),
            {CheckerProtocol::sanitized ? "cannot be replayed: "
                                        : "cannot be replayed: Cannot read " + folder.file("fills memory.tdf")
                        + ": the file is damaged: opening it takes more than "},
            true},
        // Far more memory than its size can need, which the program would then take too.
        {"takes gigabytes", large,
            {"cannot be replayed: Cannot read " + large + ": the file is damaged: opening it takes more than "}, true},
    };
#ifndef __SANITIZE_THREAD__
    // Past a heap block that has room to spare, which only a checking allocator tells: glibc's or
    // AddressSanitizer's, not ThreadSanitizer's, under which the checker runs in that build.
    cases.push_back({"writes past its memory", wide, {"cannot be replayed: The file is damaged: " + wide}, true});
#endif
    Application& api = application();
    // The checker beside the test program, found once the program's application object exists.
    RecordingCheck check;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayCameraOffer offer = offerReplayCamera(api, replaySettings(c.recording), check);
        EXPECT_FALSE(offer.camera);
        EXPECT_EQ(offer.recording, c.recording);
        EXPECT_EQ(offer.refused, c.refused);
        EXPECT_NE(offer.failure.find(c.recording), std::string::npos) << offer.failure;
        for (const std::string& text : c.holds)
            EXPECT_NE(offer.failure.find(text), std::string::npos) << offer.failure;
    }
}

// A verdict on the recording (read, refused, damaged) is kept while the files stay the same; a
// checker past its time limit, or one that did not run, says nothing about them, and the next
// call checks again.
TEST(RecordingCheckVerdicts, OnlyVerdictsOnTheFilesAreKept)
{
    Testing::TemporaryFolder folder;
    const std::string recording = folder.file("recording.tdf");
    std::ofstream(recording) << "a recording\n";
    const std::string runs = folder.file("runs");
    struct Case {
        const char* name;
        std::string body;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"read", copyingChecker(), true},
        {"refused", "echo \"Cannot read $3\" >&2; exit 2", true},
        // A checker that ends well but wrote nothing for the camera gave no verdict.
        {"writes nothing", "exit 0", false},
        {"crashes", "kill -SEGV $$", true},
        {"hangs", "exec sleep 30", false},
        {"fails", "exit 5", false},
    };
    studio();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string checker
            = Testing::writeScript(folder.file("checker.sh"), "echo run >> '" + runs + "'\n" + c.body);
        std::filesystem::remove(runs);
        // The time limit is short for the checker that hangs alone: the others end whatever the load.
        const std::chrono::milliseconds limit = c.body.find("sleep") != std::string::npos
            ? std::chrono::milliseconds(1500)
            : std::chrono::milliseconds(std::chrono::seconds(60));
        RecordingCheck check(FrameCheck(QString::fromStdString(checker), limit));
        const std::optional<QString> first = check.failure(replaySettings(recording));
        EXPECT_EQ(check.failure(replaySettings(recording)), first);
        std::ifstream lines(runs);
        const auto count = std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
        EXPECT_EQ(count, c.kept ? 1 : 2);
    }
}

// The checker names each file before it reads it: a crash or a hang is told of the file it was
// reading, once, the recording or its calibration file, whatever the paths' spellings.
TEST(RecordingCheckVerdicts, TellOfTheFileAtFault)
{
    studio(); // the checker runs in the application's event loop
    Testing::TemporaryFolder folder;
    const std::string recording = folder.file("recording.tdf");
    const std::string calibration = folder.file("calibration.tdf");
    std::ofstream(recording) << "recording";
    std::ofstream(calibration) << "calibration";
    struct Case {
        const char* name;
        std::string calibration;
        std::string body;
        std::string failure;
    };
    // The checker's arguments: --recording <descriptor> <copy> <rewrite> --calibration <descriptor>
    // <copy> <rewrite> --method <method>; it names the copies it reads.
    const std::string marker(CheckerProtocol::readingMarker);
    const std::string readsRecording = "echo \"" + marker + "$3\" >&2; ";
    const std::string readsBoth = readsRecording + "echo \"" + marker + "$7\" >&2; ";
    const std::vector<Case> cases = {
        {"the recording crashes", calibration, readsRecording + "kill -SEGV $$", "The file is damaged: " + recording},
        {"its calibration crashes", calibration, readsBoth + "kill -SEGV $$", "The file is damaged: " + calibration},
        // Named as its own calibration, the recording is read once.
        {"the recording as its calibration", folder.file("./recording.tdf"), readsRecording + "kill -SEGV $$",
            "The file is damaged: " + recording},
        {"its calibration hangs", calibration, readsBoth + "exec sleep 30",
            "The file could not be read within 1 s: " + calibration},
        {"nothing read yet", calibration, "kill -SEGV $$", "The file is damaged: " + recording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string checker = Testing::writeScript(folder.file("checker.sh"), c.body);
        const std::chrono::milliseconds limit = c.body.find("sleep") != std::string::npos
            ? std::chrono::milliseconds(std::chrono::seconds(1))
            : std::chrono::milliseconds(std::chrono::seconds(60));
        RecordingCheck check(FrameCheck(QString::fromStdString(checker), limit));
        Settings settings = replaySettings(recording);
        settings.getSettingsInternal().set(SettingsInternal::Measurement::CalibrationFile(c.calibration));
        const std::optional<QString> failure = check.failure(settings);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->toStdString(), c.failure);
    }
}

// The settings the camera is given name what the checker wrote of the files the program opened,
// never the user's files; mapped back, they name the user's files again, as do messages.
TEST(RecordingCheckFiles, TheCameraIsGivenRewritesOfTheFilesOpened)
{
    studio();
    Testing::TemporaryFolder folder;
    const std::string recording = folder.file("recording.tdf");
    const std::string calibration = folder.file("calibration.tdf");
    Testing::writeFile(recording, "opened recording");
    Testing::writeFile(calibration, "opened calibration");
    const std::string runs = folder.file("runs");
    const auto checker = [&](const std::string& name, const std::string& body) {
        return FrameCheck(QString::fromStdString(Testing::writeScript(folder.file(name), body)), std::chrono::seconds(60));
    };
    RecordingCheck check(checker("checker.sh", "echo run >> '" + runs + "'\n" + copyingChecker()));
    const auto runCount = [&] {
        std::ifstream lines(runs);
        return std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    };
    const auto named = [](const Settings& settings) {
        const SettingsInternal& internal = settings.getSettingsInternal();
        return std::pair(internal.camera().measurementFile().value(), internal.measurement().calibrationFile().value());
    };

    Settings user = replaySettings(recording);
    user.getSettingsInternal().set(SettingsInternal::Measurement::CalibrationFile(calibration));
    const RecordingCheck::Handed handed = check.forCamera(user);
    ASSERT_FALSE(handed.failure) << handed.failure->toStdString();
    const auto [replayed, calibrated] = named(handed.camera);
    EXPECT_NE(replayed, recording);
    EXPECT_NE(calibrated, calibration);
    EXPECT_EQ(Testing::readFile(replayed), "opened recording");
    EXPECT_EQ(Testing::readFile(calibrated), "opened calibration");
    EXPECT_EQ(named(check.forUser(handed.camera)), std::pair(recording, calibration));
    EXPECT_EQ(check.forUser(handed.camera).getSettingsInternal().toString(), user.getSettingsInternal().toString());
    EXPECT_EQ(check.named("Cannot read " + replayed + " nor " + calibrated),
        "Cannot read " + recording + " nor " + calibration);
    // Asked again, the files are the ones checked: nothing is read twice.
    EXPECT_EQ(named(check.forCamera(user).camera), named(handed.camera));
    EXPECT_EQ(runCount(), 1);

    // Written anew in place, with as many bytes and its modification time put back.
    struct stat before {};
    ASSERT_EQ(::stat(recording.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the file system's clock tick
    {
        std::fstream inPlace(recording, std::ios::in | std::ios::out | std::ios::binary);
        inPlace << "changed";
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, recording.c_str(), times, 0), 0);
    ASSERT_EQ(std::filesystem::file_size(recording), std::uintmax_t(before.st_size));
    EXPECT_TRUE(check.changedSinceCheck(user));
    const RecordingCheck::Handed again = check.forCamera(user);
    ASSERT_FALSE(again.failure);
    EXPECT_EQ(runCount(), 2);
    EXPECT_EQ(Testing::readFile(named(again.camera).first), "changedrecording");
    EXPECT_FALSE(check.changedSinceCheck(user));

    // The recording named as its own calibration is read once, and the camera takes both from
    // its rewrite.
    const Settings own = check.forCamera(replaySettings(recording)).camera;
    EXPECT_EQ(named(own).first, named(own).second);
    EXPECT_EQ(Testing::readFile(named(own).first), "changedrecording");
    // A calibration file is read for a real camera too.
    Settings real;
    real.getSettingsInternal().set(SettingsInternal::Measurement::CalibrationFile(calibration));
    EXPECT_EQ(Testing::readFile(named(check.forCamera(real).camera).second), "opened calibration");
    EXPECT_EQ(runCount(), 4);

    // Only the checks handed out last keep their rewrites.
    EXPECT_FALSE(std::filesystem::exists(replayed));

    // Swapped for other files while the checker runs, and back as it ends: the camera is given
    // what the checker read of the files opened, not of those swapped in.
    const std::string swap = "for f in '" + recording + "' '" + calibration + "'; do mv \"$f\" \"$f.aside\"; "
        + "echo swapped > \"$f\"; done\n";
    const std::string back = "for f in '" + recording + "' '" + calibration + "'; do mv \"$f.aside\" \"$f\"; done\n";
    RecordingCheck swapped(checker("swapping.sh", swap + copyingChecker(back)));
    const Settings swappedFor = swapped.forCamera(user).camera;
    EXPECT_EQ(Testing::readFile(named(swappedFor).first), "changedrecording");
    EXPECT_EQ(Testing::readFile(named(swappedFor).second), "opened calibration");
}

// Files the camera would read that are not there, or not files, are refused before any check,
// naming them, for any camera.
TEST(RecordingCheckFiles, WhatIsNoFileIsRefusedNamed)
{
    studio();
    Testing::TemporaryFolder folder;
    const std::string recording = folder.file("recording.tdf");
    Testing::writeFile(recording, "recording");
    const std::string fifo = folder.file("calibration.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string runs = folder.file("runs");
    RecordingCheck check(FrameCheck(
        QString::fromStdString(Testing::writeScript(folder.file("checker.sh"), "echo run >> '" + runs + "'\n" + copyingChecker())),
        std::chrono::seconds(60)));
    struct Case {
        const char* name;
        std::string calibration;
        bool replay;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"missing", folder.file("missing.tdf"), true, "Cannot open " + folder.file("missing.tdf") + ": the file does not exist"},
        {"missing for a real camera", folder.file("missing.tdf"), false,
            "Cannot open " + folder.file("missing.tdf") + ": the file does not exist"},
        {"a FIFO", fifo, true, fifo + " is not a regular file"},
        {"a folder", folder.path().string(), false, folder.path().string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = c.replay ? replaySettings(recording) : Settings();
        settings.getSettingsInternal().set(SettingsInternal::Measurement::CalibrationFile(c.calibration));
        const std::optional<QString> failure = check.failure(settings);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->toStdString(), c.failure);
    }
    EXPECT_FALSE(std::filesystem::exists(runs));
}

// A damaged recording is read in the checker before the camera opens it: when the controller
// connects the camera, and when settings that name it reach a connected one. Each time its
// failure names it and the program goes on; settings the checker refused never reach the camera.
TEST_F(ReplayController, ADamagedRecordingIsNamedAndNeverOpenedByTheCamera)
{
    const std::string sound = folder.file("sound.tdf");
    EngineTesting::writeSceneRecording(*scene, sound);
    for (const RecordingDamage& damage : recordingDamages) {
        SCOPED_TRACE(damage.name);
        const std::string damaged = folder.file(std::string(damage.name) + ".tdf");
        damage.write(sound, damaged);

        // Listed while the recording was sound, damaged by the time the controller connects.
        std::filesystem::copy_file(sound, path, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(application().cameras().size(), 1u);
        std::filesystem::copy_file(damaged, folder.file("next.tdf"), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(folder.file("next.tdf"), path);
        controller = std::make_unique<TalvoInterface>(&application(), nullptr);
        QSignalSpy info(controller.get(), &TalvoInterface::infoMessage);
        controller->connectCamera(application().defaultComputeDevice());
        ASSERT_TRUE(waitFor([&] { return !info.isEmpty(); }));
        EXPECT_EQ(info.front().at(0).toString(), "No camera connected");
        EXPECT_TRUE(info.front().at(1).toString().contains(QString::fromStdString(path)))
            << info.front().at(1).toString().toStdString();
        EXPECT_FALSE(controller->status().available);
        controller.reset();
        {
            std::lock_guard lock(mutex);
            fileCamera.reset();
        }

        // Named in the settings of a camera that replays a sound recording: in Preferences it is
        // refused before anything is stored or reaches the camera.
        TalvoInterface& made = connectedTo(replaySettings(path));
        const std::string storedBefore = storedSettings();
        try {
            made.applyPreferences(replaySettings(damaged));
            ADD_FAILURE() << "Preferences took the damaged recording";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(damaged), std::string::npos) << text;
            EXPECT_NE(text.find("The preferences were not applied."), std::string::npos) << text;
        }
        EXPECT_EQ(storedSettings(), storedBefore);
        EXPECT_EQ(made.settings().getSettingsInternal().camera().measurementFile().value(), path);
        ASSERT_TRUE(idle());
        EXPECT_TRUE(takeShownExceptions().isEmpty());
        made.applySettings(replaySettings(damaged));
        ASSERT_TRUE(idle());
        const QStringList shown = takeShownExceptions();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown.front().contains(QString::fromStdString(damaged))) << shown.front().toStdString();
        made.measure(request(false, {}));
        ASSERT_TRUE(idle());
        ASSERT_TRUE(takeShownExceptions().isEmpty());
        expectCloudData(*made.cloudData(), pixels / 4);
        controller.reset();
        {
            std::lock_guard lock(mutex);
            fileCamera.reset();
        }
    }
}

TEST_F(ReplayController, ConnectsWhenTheRecordingAppearsThenCapturesAndKeepsFrames)
{
    controller = std::make_unique<TalvoInterface>(&application(), nullptr);
    QSignalSpy info(controller.get(), &TalvoInterface::infoMessage);
    controller->connectCamera(application().defaultComputeDevice());
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.front().at(0).toString(), "No camera connected");

    // The recording appears at once, as a copy finishing would leave it.
    EngineTesting::writeSceneRecording(*scene, folder.file("scene.part"));
    std::filesystem::rename(folder.file("scene.part"), path);
    QElapsedTimer appeared;
    appeared.start();
    // The detection thread's report starts the connection, which clears the status first.
    qint64 detected = -1;
    QObject context;
    QObject::connect(controller.get(), &TalvoInterface::statusChanged, &context, [&](const CameraStatus&) {
        if (detected < 0)
            detected = appeared.elapsed();
    });
    ASSERT_TRUE(waitFor([&] { return controller->status().available; }));
    std::cout << "Detected " << detected << " ms and connected " << appeared.elapsed()
              << " ms after the recording appeared\n";
    EXPECT_EQ(info.count(), 1);
    ASSERT_TRUE(takeShownExceptions().isEmpty());

    // Single.
    controller->measure(request(false, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    ASSERT_TRUE(controller->cloudData());
    expectCloudData(*controller->cloudData(), pixels / 4);
    const std::size_t singleValid = validPoints(controller->cloudData()->pointCloud());

    // Raw: decoded but uncalibrated, so other points than the single capture's; the calibration
    // is on again afterwards.
    controller->measure(request(true, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_TRUE(fileCamera->settings().getSettingsInternal().measurement().applyCalibration().value());
    ASSERT_TRUE(controller->cloudData());
    expectCloudData(*controller->cloudData(), 0);
    const PointCloud rawPoints = controller->cloudData()->pointCloud();
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < rawPoints.size(); ++i)
        decoded += std::isfinite(rawPoints(i).x) ? 1 : 0;
    EXPECT_GT(decoded, pixels / 4);
    EXPECT_FALSE(controller->frame().settings().getSettingsInternal().measurement().applyCalibration().value());

    // HDR over two iris values.
    QSignalSpy hdr(controller.get(), &TalvoInterface::deviceCloudsUpdatedHDR);
    controller->measure(request(false, {0, 20}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    ASSERT_EQ(hdr.count(), 1);
    QList<DeviceCloud> inputs = hdr.front().at(0).value<QList<DeviceCloud>>();
    ASSERT_EQ(inputs.size(), 2);
    for (DeviceCloud& input : inputs)
        EXPECT_EQ(input.copyToCPU().size(), pixels);
    EXPECT_GE(validPoints(hdr.front().at(1).value<PointCloud>()), singleValid);
    expectCloudData(*controller->cloudData(), singleValid);

    // Saved without child frames while neither switch asks for them.
    const QString saved = QString::fromStdString(folder.file("hdr.tdf"));
    controller->saveFrame(saved);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    const Frame reread(saved.toStdString());
    EXPECT_TRUE(reread.getImpl().getChildFrames().empty());
    EXPECT_EQ(validPoints(reread.getPointCloud()), validPoints(controller->cloudData()->pointCloud()));

    // Opened: the frame, its cloud and its settings.
    QSignalSpy loaded(controller.get(), &TalvoInterface::settingsLoaded);
    QSignalSpy clouds(controller.get(), &TalvoInterface::pointCloudDataUpdated);
    controller->openFrame(saved);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_EQ(loaded.count(), 1);
    ASSERT_EQ(clouds.count(), 1);
    const std::shared_ptr<CloudWithImagesAndMask> opened = controller->cloudData();
    EXPECT_EQ(validPoints(opened->pointCloud()), validPoints(reread.getPointCloud()));

    // A file that cannot be read is shown and leaves the open frame as it was.
    controller->openFrame(QString::fromStdString(folder.file("missing.tdf")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeShownExceptions().size(), 1);
    EXPECT_EQ(controller->cloudData(), opened);
    EXPECT_EQ(loaded.count(), 1);
}

// A settings file holds the capture settings only. Loading one, the program's own among them,
// keeps what it leaves out (the camera driver, recording and calibration above all) as the
// program has it, so the replay camera stays the camera and captures after it.
TEST_F(ReplayController, ASettingsFileKeepsWhatItLeavesOutAndTheCameraCapturesAfterIt)
{
    Settings stored = replaySettings(path);
    stored.set(Settings::Iris(30));
    TalvoInterface& made = connectedTo(stored);
    const std::string internal = made.settings().getSettingsInternal().toString();
    const QString file = QString::fromStdString(folder.file("settings.yml"));
    made.saveSettings(file);
    const std::string saved = Testing::readFile(file.toStdString());
    ASSERT_NE(saved.find("\n  Iris: 30\n"), std::string::npos) << saved;

    struct Case {
        const char* name;
        std::string text;
        std::uint64_t iris;
        double brightness;
    };
    // The saved text with the line of a top-level entry replaced.
    const auto replaced = [&](const std::string& entry, const std::string& by) {
        std::string text = saved;
        const std::size_t start = text.find("\n  " + entry + ": ");
        const std::size_t end = text.find('\n', start + 1);
        EXPECT_NE(end, std::string::npos) << entry;
        text.replace(start, end - start, by);
        return text;
    };
    for (const Case& c : {Case{"as saved", saved, 30, 1.0},
             Case{"a value changed", replaced("Brightness", "\n  Brightness: 0.5"), 30, 0.5},
             Case{"a value left out", replaced("Iris", ""), 40, 1.0}}) {
        SCOPED_TRACE(c.name);
        Settings current = replaySettings(path);
        current.set(Settings::Iris(40));
        made.applySettings(current);
        ASSERT_TRUE(idle());
        ASSERT_TRUE(takeShownExceptions().isEmpty());
        std::ofstream(file.toStdString()) << c.text;
        made.loadSettings(file);
        ASSERT_TRUE(idle());
        const QStringList shown = takeShownExceptions();
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        EXPECT_EQ(made.settings().iris().value(), c.iris);
        EXPECT_EQ(made.settings().brightness().value(), c.brightness);
        EXPECT_EQ(made.settings().getSettingsInternal().toString(), internal);
        EXPECT_EQ(
            fileCamera->settings().getSettingsInternal().camera().driver(), SettingsInternal::Camera::Driver::netCDF);

        made.measure(request(false, {}));
        ASSERT_TRUE(idle());
        ASSERT_TRUE(takeShownExceptions().isEmpty());
        EXPECT_TRUE(made.status().available);
        ASSERT_TRUE(made.cloudData());
        expectCloudData(*made.cloudData(), pixels / 4);
    }
}

TEST_F(ReplayController, KeptImagesAndHdrInputsAreSavedAndReadBack)
{
    Settings stored = replaySettings(path);
    stored.getSettingsInternal().set(SettingsInternal::Camera::SaveImages(true));
    stored.getSettingsInternal().set(SettingsInternal::Camera::SaveChildMeasurements(true));
    TalvoInterface& made = connectedTo(stored);

    made.measure(request(false, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    const std::shared_ptr<ImageSet> images = made.frame().getImpl().getImageSet();
    ASSERT_TRUE(images);
    EXPECT_EQ(images->images.size(), std::size_t(scene->capture.count));
    const QString single = QString::fromStdString(folder.file("single.tdf"));
    made.saveFrame(single);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    // A frame read back carries no images; the replay driver reads them from the file.
    {
        const netCDF::NcFile file(single.toStdString(), netCDF::NcFile::read);
        const netCDF::NcVar stored = file.getGroup("data").getVar("images");
        ASSERT_FALSE(stored.isNull());
        ASSERT_EQ(stored.getDimCount(), 3);
        EXPECT_EQ(stored.getDim(0).getSize(), images->images.size());
        EXPECT_EQ(stored.getDim(1).getSize(), std::size_t(rows));
        EXPECT_EQ(stored.getDim(2).getSize(), std::size_t(cols));
        cv::Mat last(rows, cols, CV_8UC1);
        stored.getVar({images->images.size() - 1, 0, 0}, {1, std::size_t(rows), std::size_t(cols)}, last.data);
        EXPECT_EQ(cv::norm(last, images->images.back(), cv::NORM_INF), 0.0);
    }

    made.measure(request(false, {0, 10, 20}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    ASSERT_EQ(made.frame().getImpl().getChildFrames().size(), 3u);
    const QString hdr = QString::fromStdString(folder.file("hdr.tdf"));
    made.saveFrame(hdr);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());

    // Opened again through the controller, the children come with the frame.
    made.openFrame(hdr);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    const std::vector<Frame>& children = made.frame().getImpl().getChildFrames();
    ASSERT_EQ(children.size(), 3u);
    for (const Frame& child : children) {
        EXPECT_EQ(child.getPointCloud().size(), pixels);
        EXPECT_GT(validPoints(child.getPointCloud()), pixels / 4);
    }
    expectCloudData(*made.cloudData(), pixels / 4);
}

// Live replays what was checked. Once the user's recording is another file, renamed over it,
// Live ends, the user is told, and the next capture checks the new file before it is replayed;
// the camera is given what the checker wrote, and the settings the controller keeps and stores
// name the user's recording.
TEST_F(ReplayController, LiveEndsWhenTheRecordingChangesAndTheNewOneIsCheckedFirst)
{
    TalvoQt::AppSettings::instance()->saveSettings(replaySettings(path));
    EngineTesting::writeSceneRecording(*scene, path);
    const std::string runs = folder.file("runs");
    controller = std::make_unique<TalvoInterface>(&application(), nullptr);
    controller->setFrameCheck(FrameCheck(QString::fromStdString(Testing::writeScript(folder.file("checker.sh"),
                                             "echo run >> '" + runs + "'\n" + copyingChecker())),
        std::chrono::seconds(60)));
    const auto runCount = [&] {
        std::ifstream lines(runs);
        return std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    };
    TalvoInterface& made = *controller;
    QSignalSpy warnings(&made, &TalvoInterface::warningMessage);
    made.connectCamera(application().defaultComputeDevice());
    ASSERT_TRUE(waitFor([&] { return made.status().available; }));
    made.measure(request(false, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    const std::string replayed = made.frame().settings().getSettingsInternal().camera().measurementFile().value();
    EXPECT_NE(replayed, path);
    EXPECT_TRUE(std::filesystem::is_regular_file(replayed)) << replayed;
    EXPECT_EQ(made.settings().getSettingsInternal().camera().measurementFile().value(), path);
    Settings stored;
    TalvoQt::AppSettings::instance()->loadSettings(stored);
    EXPECT_EQ(stored.getSettingsInternal().camera().measurementFile().value(), path);
    EXPECT_EQ(stored.getSettingsInternal().measurement().calibrationFile().value(), path);
    const auto checks = runCount();

    made.measure(request(false, {}, true));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(made.status().live);
    ASSERT_TRUE(warnings.isEmpty());
    EngineTesting::writeSceneRecording(*scene, folder.file("next.tdf"));
    std::filesystem::rename(folder.file("next.tdf"), path);
    ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty() && !made.status().live && !made.isBusy(); }));
    EXPECT_EQ(warnings.front().at(0).toString(), "Recording Error");
    EXPECT_TRUE(warnings.front().at(1).toString().contains(QString::fromStdString(path) + " changed"))
        << warnings.front().at(1).toString().toStdString();
    EXPECT_FALSE(fileCamera->state().live().value());
    EXPECT_EQ(runCount(), checks);

    made.measure(request(false, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_EQ(runCount(), checks + 1);
    expectCloudData(*made.cloudData(), pixels / 4);
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(ReplayController, LiveFramesOfTheEngineReachTheViewUntilLiveStops)
{
    TalvoInterface& made = connectedTo(replaySettings(path));
    // Received on the GUI thread, as the main window receives them.
    QObject window;
    std::vector<DeviceCloud> shown;
    QObject::connect(
        &made, &TalvoInterface::deviceCloudUpdated, &window, [&](const DeviceCloud& cloud) { shown.push_back(cloud); },
        Qt::QueuedConnection);
    QSignalSpy cloudData(&made, &TalvoInterface::pointCloudDataUpdated);

    made.measure(request(false, {}, true));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    ASSERT_TRUE(made.status().live);
    // The first live press took a single capture for the images.
    ASSERT_EQ(cloudData.count(), 1);

    ASSERT_TRUE(waitFor([&] { return shown.size() >= 6; }));
    EXPECT_TRUE(made.frame().state().live().value());
    for (DeviceCloud& cloud : shown) {
        const PointCloud points = cloud.copyToCPU();
        EXPECT_EQ(points.size(), pixels);
        EXPECT_GT(validPoints(points), pixels / 4);
    }
    // Only the 3D view follows the live frames.
    EXPECT_EQ(cloudData.count(), 1);

    QSignalSpy warnings(&made, &TalvoInterface::warningMessage);
    made.stopLive();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_FALSE(made.status().live);
    EXPECT_FALSE(fileCamera->state().live().value());
    // Past the next state poll: live that the user stopped is no stop to tell of.
    QTest::qWait(3500);
    EXPECT_EQ(warnings.count(), 0);
}

// Live that stops by itself, because the file it replays fails under it (here the checker's rewrite,
// spoilt as a failing disk would), is told in a box that names the user's recording and the cause,
// not only in the log.
TEST_F(ReplayController, LiveThatStopsByItselfIsToldWithTheRecordingAndTheCause)
{
    EngineTesting::writeSceneRecording(*scene, path);
    TalvoInterface& made = connectedTo(replaySettings(path));
    QSignalSpy warnings(&made, &TalvoInterface::warningMessage);
    QSignalSpy clouds(&made, &TalvoInterface::deviceCloudUpdated);
    made.measure(request(false, {}, true));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(made.status().live);
    ASSERT_TRUE(waitFor([&] { return clouds.count() >= 2; }));
    // The file the camera replays: the rewrite, put anew at its path with its first chunk spoilt.
    const std::string replayed = made.frame().settings().getSettingsInternal().camera().measurementFile().value();
    ASSERT_NE(replayed, path);
    const std::string spoilt = folder.file("spoilt.tdf");
    Testing::skipInflate(replayed, spoilt, 0);
    std::filesystem::rename(spoilt, replayed);
    ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty(); }));
    ASSERT_EQ(warnings.count(), 1);
    EXPECT_EQ(warnings.front().at(0).toString(), "Live Stopped");
    const QString text = warnings.front().at(1).toString();
    EXPECT_TRUE(text.contains(QString::fromStdString(path))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(replayed))) << text.toStdString();
    EXPECT_TRUE(text.contains("failed image sets")) << text.toStdString();
    EXPECT_TRUE(text.contains("the file is damaged")) << text.toStdString();
    EXPECT_FALSE(made.status().live);
    EXPECT_TRUE(takeShownExceptions().isEmpty());
}

TEST_F(ReplayController, LongWorkRunsOffTheGuiThreadAndReportsItsProgress)
{
    EngineTesting::writeSceneRecording(*scene, path);
    auto gate = std::make_shared<HeldCamera::Gate>();
    Camera held(CameraImpl(std::make_unique<HeldCamera>(
        Detail::cameraEngineSeam().createFileCamera(path, replaySettings(path), application().defaultComputeDevice()),
        gate)));
    cameras.offer({held});
    controller = std::make_unique<TalvoInterface>(&application(), nullptr);
    TalvoInterface& made = *controller;
    made.connectCamera(application().defaultComputeDevice());
    ASSERT_TRUE(waitFor([&] { return made.status().available; }));
    made.measure(request(false, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    const std::size_t singleValid = validPoints(made.cloudData()->pointCloud());

    QSignalSpy busy(made.work(), &ControllerWork::busyChanged);
    QSignalSpy progress(made.work(), &ControllerWork::progressChanged);
    QSignalSpy hdr(&made, &TalvoInterface::deviceCloudsUpdatedHDR);
    const auto seen = [&](const QString& text, int value, int maximum) {
        return std::any_of(progress.begin(), progress.end(), [&](const QList<QVariant>& report) {
            return report.at(0).toString() == text && report.at(1).toInt() == value && report.at(2).toInt() == maximum;
        });
    };
    const auto entered = [&] {
        std::lock_guard lock(gate->mutex);
        return gate->entered;
    };
    const auto letGo = [&] {
        {
            std::lock_guard lock(gate->mutex);
            ++gate->permits;
        }
        gate->changed.notify_all();
    };
    {
        std::lock_guard lock(gate->mutex);
        gate->holding = true;
        gate->entered = 0;
    }

    // The series starts and the GUI thread goes on while each capture waits.
    made.measure(request(false, {10, 20, 30}));
    ASSERT_EQ(busy.count(), 1);
    EXPECT_TRUE(busy.front().at(0).toBool());
    EXPECT_TRUE(seen("Capturing an HDR series", 0, 0));
    // Saving is asked for while the series runs: it writes the frame shown at that moment.
    const QString saved = QString::fromStdString(folder.file("before-hdr.tdf"));
    made.saveFrame(saved);
    for (int capture = 1; capture <= 3; ++capture) {
        ASSERT_TRUE(waitFor([&] { return entered() == capture; })) << capture;
        // Reports posted before the capture began are delivered now.
        QCoreApplication::processEvents();
        EXPECT_TRUE(seen(QStringLiteral("HDR measurement %1 of 3").arg(capture), capture - 1, 4)) << capture;
        // The iris moved in the engine, which reports that stage too.
        EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                      [](const QList<QVariant>& report) { return report.at(0).toString() == "set iris"; }),
            capture)
            << capture;
        // Once such a stage ends, the series' own step is shown again while the capture runs.
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.back().at(0).toString(), QStringLiteral("HDR measurement %1 of 3").arg(capture));
        EXPECT_EQ(progress.back().at(1).toInt(), capture - 1);
        EXPECT_EQ(progress.back().at(2).toInt(), 4);
        EXPECT_TRUE(made.isBusy());
        EXPECT_EQ(hdr.count(), 0);
        EXPECT_FALSE(std::filesystem::exists(saved.toStdString()));
        letGo();
    }
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_TRUE(seen("Combining the HDR series", 3, 4));
    ASSERT_EQ(hdr.count(), 1);
    EXPECT_EQ(hdr.front().at(0).value<QList<DeviceCloud>>().size(), 3);
    ASSERT_EQ(busy.count(), 2);
    EXPECT_FALSE(busy.back().at(0).toBool());
    EXPECT_EQ(validPoints(Frame(saved.toStdString()).getPointCloud()), singleValid);

    // Opening a file that is slow to come (a share, a pipe) shows it and keeps the GUI thread
    // going: the pipe is opened for writing below only once the worker waits at its other end.
    const std::string pipe = folder.file("slow.tdf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::shared_ptr<CloudWithImagesAndMask> shown = made.cloudData();
    progress.clear();
    made.openFrame(QString::fromStdString(pipe));
    EXPECT_TRUE(seen("Opening slow.tdf", 0, 0));
    int writer = -1;
    ASSERT_TRUE(waitFor([&] {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
    }));
    EXPECT_TRUE(made.isBusy());
    // Closed empty: what comes is no frame.
    ::close(writer);
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeShownExceptions().size(), 1);
    EXPECT_EQ(made.cloudData(), shown);
}

} // namespace
} // namespace Talvo::ControllerTesting
