// Live capture through the replay driver and the dummy projector: frames against single
// captures, the clouds of held frames, the state changes of starting and stopping, the
// over-temperature stop, image sets that the driver fails to deliver, the end of deliveries at
// stopLive, and the pace of replay.

#include "CalibrationFileNetCDF.h"
#include "EngineTestSupport.h"
#include "RenderedRecording.h"

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Talvo::EngineTesting {
namespace {

class LiveProbe : public EngineProbe {
public:
    using CameraInstance::grabLiveImage;
    int patterns() const { return measurement.numberOfPatterns(); }
    std::size_t queuedFrames() const { return frameQueue.size(); }
    WorkMutex& work() { return workMutex; }
    // Under the work mutex: the state-control thread asks the driver for its connection.
    void setDriver(std::shared_ptr<CameraDriver> driver)
    {
        std::lock_guard<WorkMutex> work(workMutex);
        camera = std::move(driver);
    }
};

bool samePoints(const PointCloud& a, const PointCloud& b)
{
    return a.size() == b.size() && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
}

std::size_t validPoints(const PointCloud& points)
{
    std::size_t valid = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        valid += std::isfinite(points(i).z) ? 1 : 0;
    return valid;
}

// Polls until the condition holds, for a minute at most.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class EngineLive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new Testing::TemporaryFolder();
        recording = folder->file("scene.tdf");
        const RenderedScene scene = renderSphereBeforePlane(96, 128);
        writeSceneRecording(scene, recording);
        // The second set is the first mirrored: other stripes, other points.
        Testing::RecordedImageSet mirrored = imagesOf(scene.capture);
        for (cv::Mat& image : mirrored)
            cv::flip(image, image, 1);
        alternating = folder->file("alternating-source.tdf");
        writeRigRecording(scene.rig, {imagesOf(scene.capture), mirrored}, alternating);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // A file camera over a copy of the recording, with both callbacks recorded.
    void connect(const std::string& name = "live.tdf")
    {
        path = folder->file(name);
        std::filesystem::copy_file(name == "alternating.tdf" ? alternating : recording, path,
            std::filesystem::copy_options::overwrite_existing);
        engine.setStateChangedCallback(recorder.states());
        engine.setFrameCallback(recorder.frames());
        engine.setSettings(settings);
        engine.connectFileCamera(path);
    }
    // Waits for a delivered state that satisfies the test.
    bool waitForState(const std::function<bool(const CameraState&)>& wanted)
    {
        return recorder.waitFor(
            [&](const CallbackRecorder& r) { return std::any_of(r.stateLog.begin(), r.stateLog.end(), wanted); });
    }
    static bool notLive(const CameraState& state) { return !state.live().value(); }
    // Waits until a state with Live no was delivered after one with Live yes.
    bool waitForLiveToEnd()
    {
        return recorder.waitFor([](const CallbackRecorder& r) {
            const auto started = std::find_if(
                r.stateLog.begin(), r.stateLog.end(), [](const CameraState& s) { return s.live().value(); });
            return started != r.stateLog.end() && std::any_of(started, r.stateLog.end(), notLive);
        });
    }

    static Testing::TemporaryFolder* folder;
    static std::string recording;
    static std::string alternating;
    std::string path;
    Settings settings;
    Testing::CapturingLogger logger;
    CallbackRecorder recorder;
    LiveProbe engine;
};

Testing::TemporaryFolder* EngineLive::folder = nullptr;
std::string EngineLive::recording;
std::string EngineLive::alternating;

TEST_F(EngineLive, FramesKeepThePointsOfTheirOwnSetFullyProcessedWhileTheClientHoldsThem)
{
    // Two sets in turn, so that a frame written again by a later decode shows it; with the
    // calibration and every filter on, so that a frame seen before its filters ran shows too.
    connect("alternating.tdf");
    const PointCloud first = engine.capture().getPointCloud();
    const PointCloud second = engine.capture().getPointCloud();
    ASSERT_FALSE(samePoints(first, second));
    ASSERT_GT(validPoints(first), first.size() / 4);

    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(8));
    engine.stopLive();
    // The points copied in the callback, and those the held frames show now.
    const std::vector<PointCloud> points = recorder.pointList();
    std::vector<DeviceCloud> clouds = recorder.cloudList();
    const std::vector<CameraState> states = recorder.frameStateList();
    std::size_t ofFirst = 0, ofSecond = 0;
    for (std::size_t i = 0; i < clouds.size(); ++i) {
        const PointCloud now = clouds[i].copyToCPU();
        EXPECT_TRUE(samePoints(now, points[i])) << "frame " << i << " changed while it was held";
        ofFirst += samePoints(points[i], first) ? 1 : 0;
        ofSecond += samePoints(points[i], second) ? 1 : 0;
        EXPECT_TRUE(states[i].live().value()) << "frame " << i;
    }
    EXPECT_EQ(ofFirst + ofSecond, points.size()) << "frames that match neither single capture";
    EXPECT_GT(ofFirst, 0u);
    EXPECT_GT(ofSecond, 0u);
    EXPECT_TRUE(waitForLiveToEnd());
}

TEST_F(EngineLive, CloudsNoClientHoldsAreWrittenAgain)
{
    connect();
    // A client that keeps nothing: the run needs a few clouds, not one per frame.
    std::atomic<int> frames{0};
    std::mutex mutex;
    std::condition_variable condition;
    std::set<const DeviceCloudImpl*> seen;
    engine.setFrameCallback([&](Frame frame) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(&frame.deviceCloud().getImpl());
        ++frames;
        condition.notify_all();
    });
    engine.startLive();
    ASSERT_TRUE(waitUntil(mutex, condition, [&] { return frames >= 30; }));
    engine.stopLive();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_LE(seen.size(), 8u);
}

TEST_F(EngineLive, StartingAndStoppingAreStateChanges)
{
    // Before a unit is up, live mode is refused.
    Testing::expectThrowWithText<LogicException>(
        [&] { engine.startLive(); }, "Cannot start live since the system has not been successfully initialized");
    connect();
    // Stopping without live mode still reports Live no.
    engine.stopLive();
    ASSERT_TRUE(waitForState(notLive));

    // A second start ends the first run and starts another, which delivers frames again.
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(1));
    engine.startLive();
    const std::size_t before = recorder.pointList().size();
    ASSERT_TRUE(recorder.waitForFrames(before + 1));
    EXPECT_TRUE(engine.state().live().value());
    engine.stopLive();
    EXPECT_FALSE(engine.state().live().value());
    ASSERT_TRUE(recorder.waitFor(
        [](const CallbackRecorder& r) { return !r.stateLog.empty() && !r.stateLog.back().live().value(); }));
}

TEST_F(EngineLive, TooHotProjectorStopsLiveAndRefusesToStartIt)
{
    connect();
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(1));
    // The dummy projector reports the virtual temperature for every sensor.
    settings.getSettingsInternal().set("Projector/VirtualTemperature", "75");
    engine.setSettings(settings);
    ASSERT_TRUE(waitForLiveToEnd());
    EXPECT_TRUE(logger.contains(4, "Live frame capture stopped due to too high temperature."));
    EXPECT_FALSE(engine.state().live().value());
    EXPECT_EQ(engine.liveStopCause(), "Live frame capture stopped due to too high temperature.");
    Testing::expectThrowWithText<RuntimeException>(
        [&] { engine.startLive(); }, "Live frame capturing not performed due to too high temperature.");
}

TEST_F(EngineLive, FailedSetsGiveNoFrameAndThreeInARowStopLiveUntilTheDeviceIsBack)
{
    connect();
    // The replay driver opens the file at the first image; without it every image fails.
    const std::string kept = folder->file("kept.tdf");
    std::filesystem::rename(path, kept);
    ASSERT_TRUE(recorder.waitForStates(1));
    const std::size_t statesBefore = recorder.stateList().size();
    // What a client reads of the cause as soon as the state reads Live no.
    std::mutex seenMutex;
    std::vector<std::string> causesAtStop;
    engine.setStateChangedCallback([&, record = recorder.states()](const CameraState& state) {
        if (!state.live().value()) {
            std::lock_guard lock(seenMutex);
            causesAtStop.push_back(engine.liveStopCause());
        }
        record(state);
    });
    engine.startLive();
    const std::string cause
        = "The filepath in the settings passed to the NetCDF instance referred to a non-existant file: " + path;
    const std::string stopped = "Live frame capture stopped after 3 failed image sets: " + cause;
    // Live ends by itself, after the cause was logged.
    ASSERT_TRUE(eventually([&] { return logger.contains(4, stopped) && !engine.state().live().value(); }));
    EXPECT_EQ(countRecords(logger, 4, "Live image set failed: " + cause), 3u);
    EXPECT_EQ(countRecords(logger, 4, stopped), 1u);
    EXPECT_FALSE(logger.contains(4, "An uncaught exception caused live mode to stop"));
    EXPECT_TRUE(recorder.pointList().empty());
    EXPECT_FALSE(engine.state().live().value());
    // The client hears of the stop: a state change with Live no after the start, and why.
    ASSERT_TRUE(recorder.waitFor([&](const CallbackRecorder& r) {
        return r.stateLog.size() > statesBefore && !r.stateLog.back().live().value();
    }));
    EXPECT_EQ(engine.liveStopCause(), stopped);
    {
        std::lock_guard lock(seenMutex);
        ASSERT_FALSE(causesAtStop.empty());
        EXPECT_EQ(causesAtStop.back(), stopped);
    }

    // The device is back: live starts again and delivers; neither that start nor stopLive is a
    // stop by itself.
    std::filesystem::rename(kept, path);
    engine.startLive();
    EXPECT_EQ(engine.liveStopCause(), "");
    ASSERT_TRUE(recorder.waitForFrames(2));
    engine.stopLive();
    EXPECT_EQ(engine.liveStopCause(), "");
    for (const PointCloud& points : recorder.pointList())
        EXPECT_GT(validPoints(points), 0u);
}

// A recording replaced by one of another size is refused where its images arrive, in live
// (replaced while live runs, or before it starts) and in a single capture alike, naming both
// sizes and what to do; no measurement ever sees it. Put back, the recording measures again;
// connected again, the camera measures the other size.
TEST_F(EngineLive, ImagesOfAnotherSizeAreRefusedWhereTheyArrive)
{
    connect();
    const std::string smaller = folder->file("smaller.tdf");
    writeSceneRecording(renderSphereBeforePlane(48, 64), smaller);
    // Written beside it, then renamed over it: the replay driver sees another file at once.
    const auto replaceWith = [&](const std::string& source) {
        const std::string next = folder->file("next.tdf");
        std::filesystem::copy_file(source, next, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(next, path);
    };
    const std::string refusal = "The recording " + path
        + " holds images of 64 x 48 where 128 x 96 was expected: put back a recording of 128 x 96, or connect the "
          "camera again to measure at 64 x 48";
    const std::string stopped = "Live frame capture stopped after 3 failed image sets: " + refusal;
    const auto liveRefused = [&](std::size_t times) {
        return eventually([&] { return countRecords(logger, 4, stopped) == times && !engine.state().live().value(); });
    };

    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(1));
    replaceWith(smaller);
    EXPECT_TRUE(liveRefused(1));
    EXPECT_EQ(engine.liveStopCause(), stopped);
    engine.startLive();
    EXPECT_TRUE(liveRefused(2));
    Testing::expectThrowWithText<RuntimeException>([&] { engine.capture(); }, refusal);
    for (const auto& record : logger.records()) {
        EXPECT_EQ(record.message.find("incompatible dimensions"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("An uncaught exception"), std::string::npos) << record.message;
    }
    for (const PointCloud& points : recorder.pointList())
        EXPECT_EQ(points.size(), std::size_t(96 * 128));

    replaceWith(recording);
    EXPECT_GT(validPoints(engine.capture().getPointCloud()), 0u);
    const std::size_t before = recorder.pointList().size();
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(before + 1));
    engine.stopLive();

    replaceWith(smaller);
    engine.connectFileCamera(path);
    const PointCloud points = engine.capture().getPointCloud();
    EXPECT_EQ(points.size(), std::size_t(48 * 64));
    EXPECT_GT(validPoints(points), 0u);
}

// A driver that answers getNextImage as the test says and nothing else.
class ImageDriver final : public CameraDriver {
public:
    std::function<void(cv::Mat&)> next;
    int rows = 2;
    int cols = 3;

    std::vector<InternalCameraInfo> getInfoInternalCameras() const override { return {}; }
    const char* driver() override { return "Images"; }
    bool initializeCamera(const char*) override { return true; }
    void releaseCamera() override {}
    bool isConnected() override { return true; }
    bool isReal() const override { return false; }
    bool updateSettings(const TSettings&) override { return true; }
    const TSettings settings() override { return TSettings(""); }
    ImageType getMode() override { return ImageType::GRAY; }
    void setMode(ImageType) override {}
    int getBayerLayout() override { return 2; }
    int getRows() override { return rows; }
    int getCols() override { return cols; }
    cv::Mat grab() override { return {}; }
    void startGrabSequenceAsync(int) override {}
    std::shared_ptr<ImageSet> finishGrabSequenceAsync() override { return {}; }
    void initGrabContinuous() override {}
    void getNextImage(cv::Mat& image, int) override { next(image); }
    void releaseGrabContinuous() override {}
};

// A driver that notes when two threads are inside it at once; `touched` is written by every
// call without a lock, so that the thread sanitizer sees unordered uses as well.
class OverlapDriver final : public CameraDriver {
public:
    std::atomic<int> overlaps{0};
    std::atomic<int> changes{0};

    std::vector<InternalCameraInfo> getInfoInternalCameras() const override { return {}; }
    const char* driver() override { return "Overlap"; }
    bool initializeCamera(const char*) override { return true; }
    void releaseCamera() override {}
    bool isConnected() override { return true; }
    bool isReal() const override { return false; }
    bool updateSettings(const TSettings&) override
    {
        const Inside inside(*this);
        ++changes;
        return true;
    }
    const TSettings settings() override
    {
        const Inside inside(*this);
        return TSettings("");
    }
    ImageType getMode() override
    {
        const Inside inside(*this);
        return ImageType::GRAY;
    }
    void setMode(ImageType) override {}
    int getBayerLayout() override
    {
        const Inside inside(*this);
        return 2;
    }
    int getRows() override { return 96; }
    int getCols() override { return 128; }
    cv::Mat grab() override { return {}; }
    void startGrabSequenceAsync(int) override {}
    std::shared_ptr<ImageSet> finishGrabSequenceAsync() override { return {}; }
    void initGrabContinuous() override {}
    void getNextImage(cv::Mat& image, int) override
    {
        const Inside inside(*this);
        image.setTo(cv::Scalar(0));
    }
    void releaseGrabContinuous() override {}

private:
    struct Inside {
        explicit Inside(OverlapDriver& driver) : driver(driver)
        {
            if (driver.inside.fetch_add(1) != 0)
                ++driver.overlaps;
            ++driver.touched;
        }
        ~Inside() { --driver.inside; }
        OverlapDriver& driver;
    };
    std::atomic<int> inside{0};
    int touched = 0;
};

// Settings changes while live reach the driver between the grab thread's sets, never during one.
TEST_F(EngineLive, SettingsChangesReachTheDriverBetweenSets)
{
    connect();
    auto driver = std::make_shared<OverlapDriver>();
    engine.setDriver(driver);
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(1));
    for (int i = 0; i < 40; ++i) {
        settings.set("ExposureTime", std::to_string(20000 + 1000 * (i % 2)));
        engine.setSettings(settings);
    }
    // Live goes on after the changes.
    const std::size_t before = recorder.pointList().size();
    ASSERT_TRUE(recorder.waitForFrames(before + 2));
    engine.release();
    EXPECT_EQ(driver->changes, 40);
    EXPECT_EQ(driver->overlaps, 0);
    EXPECT_FALSE(logger.contains(4, "An uncaught exception caused live mode to stop"));
}

// One netCDF library for the whole process: live replay reads the recording on the grab thread
// while frames are saved and loaded and calibrations are read on other threads. What is read
// back is what was saved.
TEST_F(EngineLive, ReplayGoesOnWhileOtherThreadsSaveAndLoadFiles)
{
    settings.getSettingsInternal().set("Measurement/ApplyCalibration", "no");
    connect();
    const Frame captured = engine.capture();
    const PointCloud saved = captured.getPointCloud();
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(1));

    constexpr int rounds = 6;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const std::string file = folder->file("saved" + std::to_string(t) + ".tdf");
            for (int i = 0; i < rounds; ++i) {
                try {
                    captured.save(file);
                    if (!samePoints(Frame(file).getPointCloud(), saved))
                        ++mismatches;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            try {
                CalibrationNetCDF::Members members;
                CalibrationNetCDF::loadSet(members, recording);
                if (members.size() != 2)
                    ++mismatches;
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    const std::size_t before = recorder.pointList().size();
    ASSERT_TRUE(recorder.waitForFrames(before + 2));
    engine.stopLive();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(samePoints(recorder.pointList().back(), saved));
    EXPECT_FALSE(logger.contains(4, "An uncaught exception caused live mode to stop"));
}

// Images of the recording's size that fail while `failing` counts down, one failed image per
// set (the set's other images are not asked for); `asked` counts the images asked for.
struct FlakyImages {
    std::shared_ptr<ImageDriver> driver = std::make_shared<ImageDriver>();
    std::shared_ptr<std::atomic<int>> failing = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    FlakyImages()
    {
        driver->rows = 96;
        driver->cols = 128;
        driver->next = [failing = failing, asked = asked](cv::Mat& image) {
            ++*asked;
            if (failing->fetch_sub(1) > 0)
                throw RuntimeException("Failed to grab image from camera.");
            image.setTo(cv::Scalar(0));
        };
    }
};

TEST_F(EngineLive, FailedSetsFewerThanThreeInARowLeaveLiveRunning)
{
    connect();
    FlakyImages images;
    *images.failing = 2;
    engine.setDriver(images.driver);
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(2));
    engine.stopLive();
    EXPECT_EQ(countRecords(logger, 4, "Live image set failed: Failed to grab image from camera."), 2u);
    for (const auto& record : logger.records())
        EXPECT_EQ(record.message.find("Live frame capture stopped after"), std::string::npos) << record.message;
}

// After stopLive returns no frame callback starts and no frame waits; inside a frame callback
// it returns without waiting for that callback.
TEST_F(EngineLive, StopLiveEndsDeliveries)
{
    connect();
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> delivered{0};
    std::mutex mutex;
    std::condition_variable condition;
    engine.setFrameCallback([&](Frame) {
        if (stopped)
            ++late;
        // A slow client, so that frames wait in the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex);
        ++delivered;
        condition.notify_all();
    });
    for (int run = 0; run < 5; ++run) {
        stopped = false;
        const int before = delivered;
        engine.startLive();
        ASSERT_TRUE(waitUntil(mutex, condition, [&] { return delivered >= before + 3; }));
        engine.stopLive();
        stopped = true;
        EXPECT_EQ(engine.queuedFrames(), 0u) << "run " << run;
    }
    // Frames still queued or in flight would be delivered now.
    engine.release();
    EXPECT_EQ(late, 0);

    connect();
    int calls = 0;
    engine.setFrameCallback([&](Frame) {
        engine.stopLive();
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        condition.notify_all();
    });
    engine.startLive();
    ASSERT_TRUE(waitUntil(mutex, condition, [&] { return calls >= 1; }));
    engine.release();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(calls, 1);
}

// A replayed recording is read a set at a time as the process thread takes them: while the
// process thread cannot decode, the grab thread reads no set that would only be dropped.
TEST_F(EngineLive, ReplayGrabWaitsUntilItsSetIsTaken)
{
    connect();
    FlakyImages images;
    engine.setDriver(images.driver);
    engine.startLive();
    ASSERT_TRUE(recorder.waitForFrames(1));
    {
        // The process thread decodes under the work mutex.
        std::lock_guard<WorkMutex> work(engine.work());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::size_t before = recorder.pointList().size();
    ASSERT_TRUE(recorder.waitForFrames(before + 1));
    engine.release();
    const CameraInstance::LiveTimes times = engine.liveTimes();
    // One set in the mailbox and one being grabbed at most, beside those decoded.
    EXPECT_LE(times.sets, times.frames + 2);
    EXPECT_LE(std::uint64_t(*images.asked), (times.frames + 3) * std::uint64_t(engine.patterns()));
}

TEST(EngineLiveImage, LandsInTheSetsBufferOrIsBlack)
{
    struct Row {
        const char* name;
        std::function<void(cv::Mat&)> next;
        bool delivered;
        int value;
        const char* error;
    };
    const std::vector<Row> rows{
        {"written in place", [](cv::Mat& image) { image.setTo(cv::Scalar(7)); }, true, 7, nullptr},
        {"replaced by an image of the same size", [](cv::Mat& image) { image = cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)); },
            true, 9, nullptr},
        {"replaced by an image of another size", [](cv::Mat& image) { image = cv::Mat(4, 3, CV_8UC1, cv::Scalar(9)); },
            false, 0,
            "The camera delivered an image of 3 x 4 where 3 x 2 was expected: set the camera back to 3 x 2, or connect "
            "it again to measure at 3 x 4"},
        {"failed", [](cv::Mat&) { throw RuntimeException("Failed to grab image from camera."); }, false, 0,
            "Failed to grab image from camera."},
        {"replaced, then failed",
            [](cv::Mat& image) {
                image = cv::Mat(2, 3, CV_8UC1, cv::Scalar(9));
                throw RuntimeException("Failed to grab image from camera.");
            },
            false, 0, "Failed to grab image from camera."},
    };
    for (const Row& row : rows) {
        Testing::CapturingLogger logger;
        LiveProbe engine;
        auto driver = std::make_shared<ImageDriver>();
        driver->next = row.next;
        engine.setDriver(driver);
        ImageSet set(2, 3, 2, ImageType::GRAY);
        // What the buffer held before: never what a failed image shows.
        std::memset(set.data.get(), 0x55, 12);
        std::string failure;
        EXPECT_EQ(engine.grabLiveImage(set.images[1], failure), row.delivered) << row.name;
        EXPECT_EQ(failure, row.error ? row.error : "") << row.name;
        EXPECT_EQ(set.images[1].data, set.data.get() + 6) << row.name;
        for (int i = 6; i < 12; ++i)
            EXPECT_EQ(int(set.data[i]), row.value) << row.name;
        EXPECT_EQ(int(set.data[0]), 0x55) << row.name;
    }
}

} // namespace
} // namespace Talvo::EngineTesting
