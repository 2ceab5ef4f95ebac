// The frame queue and the engine's callback thread: delivery order, drops, failing callbacks,
// merged notifications, stopping, and a camera destroyed from inside its own callbacks.

#include "EngineTestSupport.h"
#include "RenderedRecording.h"
#include "engine/LegacyCameraWrapper.h"

#include <common/concurrent_queue.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Talvo::EngineTesting {
namespace {

using ::testing::ElementsAre;

TEST(ConcurrentQueue, KeepsTheNewestAndDropsTheOldestWithOneRecordPerDrop)
{
    Testing::CapturingLogger logger;
    concurrent_queue<std::shared_ptr<int>> queue(6);
    std::vector<std::weak_ptr<int>> pushed;
    for (int i = 1; i <= 7; ++i) {
        auto element = std::make_shared<int>(i);
        pushed.push_back(element);
        queue.push(std::move(element));
    }
    EXPECT_EQ(queue.size(), 6u);
    EXPECT_EQ(countRecords(logger, 1, "Dropping oldest frame"), 1u);
    // The first one pushed is gone, and released.
    EXPECT_TRUE(pushed[0].expired());

    std::shared_ptr<int> out;
    ASSERT_TRUE(queue.tryPop(out));
    EXPECT_EQ(*out, 2);
    out.reset();
    EXPECT_TRUE(pushed[1].expired());

    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    for (const auto& element : pushed)
        EXPECT_TRUE(element.expired());
    EXPECT_FALSE(queue.tryPop(out));
    EXPECT_EQ(countRecords(logger, 1, "Dropping oldest frame"), 1u);
}

// An engine whose frame queue and notifications the test drives directly.
class CallbackProbe : public EngineProbe {
public:
    using CameraInstance::scheduleCallback;
    void queueFrame(Frame frame) { frameQueue.push(std::move(frame)); }
    std::size_t queued() const { return frameQueue.size(); }
    std::shared_ptr<CallbackChannel> channel() const { return callbacks; }
    void setStoredState(const CameraState& state)
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        cameraState = state;
    }
};

// A frame told apart by the general temperature of its state.
Frame taggedFrame(int tag)
{
    CameraState state;
    state.set(CameraState::Temperature::General(tag));
    FrameImpl content;
    content.setState(state);
    return Frame(std::move(content));
}

int tagOf(const Frame& frame) { return int(frame.state().temperature().general().value()); }

// The tags of the frames a callback received, and a way to wait for them.
struct TagRecorder {
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<int> tags;

    FrameCallback callback()
    {
        return [this](Frame frame) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                tags.push_back(tagOf(frame));
            }
            condition.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        return waitUntil(mutex, condition, [&] { return tags.size() >= count; });
    }
};

class EngineCallbacks : public ::testing::Test {
protected:
    // Returns once the callback thread has handled every notification raised before the call:
    // the notifications of one wake-up are handled before the thread waits again, so after two
    // state changes delivered one after the other, an earlier wake-up is over.
    void drain()
    {
        CallbackRecorder marks;
        engine.setStateChangedCallback(marks.states());
        for (std::size_t i = 1; i <= 2; ++i) {
            engine.scheduleCallback(CallbackUpdateType::StateChanged);
            ASSERT_TRUE(marks.waitForStates(i));
        }
        engine.setStateChangedCallback({});
    }

    Testing::CapturingLogger logger;
    CallbackProbe engine;
};

TEST_F(EngineCallbacks, FramesWaitWithoutACallbackAndComeInOrderOnceOneIsSet)
{
    for (int tag = 1; tag <= 7; ++tag)
        engine.queueFrame(taggedFrame(tag));
    EXPECT_EQ(countRecords(logger, 1, "Dropping oldest frame"), 1u);
    engine.scheduleCallback(CallbackUpdateType::NewFrame);
    drain();
    EXPECT_EQ(engine.queued(), 6u);

    TagRecorder recorder;
    engine.setFrameCallback(recorder.callback());
    engine.scheduleCallback(CallbackUpdateType::NewFrame);
    ASSERT_TRUE(recorder.waitFor(6));
    drain();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_THAT(recorder.tags, ElementsAre(2, 3, 4, 5, 6, 7));
    EXPECT_EQ(engine.queued(), 0u);
}

TEST_F(EngineCallbacks, ThrowingFrameCallbackIsLoggedOncePerWakeUpAndLeavesTheRestQueued)
{
    const std::vector<std::pair<std::string, std::function<void()>>> throwers{
        {"standard exception", [] { throw std::runtime_error("client failure"); }}, {"other object", [] { throw 7; }}};
    for (const auto& [name, thrower] : throwers) {
        logger.clear();
        for (int tag = 1; tag <= 3; ++tag)
            engine.queueFrame(taggedFrame(tag));
        engine.setFrameCallback([thrower = thrower](Frame) { thrower(); });
        for (std::size_t wakeUp = 1; wakeUp <= 2; ++wakeUp) {
            engine.scheduleCallback(CallbackUpdateType::NewFrame);
            drain();
            EXPECT_EQ(countRecords(logger, 4, "Failed to invoke frame callback."), wakeUp) << name;
            EXPECT_EQ(engine.queued(), 3u - wakeUp) << name;
        }
        // The frame left over goes to a callback that takes it.
        engine.setFrameCallback([](Frame) {});
        engine.scheduleCallback(CallbackUpdateType::NewFrame);
        drain();
        EXPECT_EQ(engine.queued(), 0u) << name;
    }
}

TEST_F(EngineCallbacks, ThrowingStateCallbackIsLoggedAndTheNextChangeIsDelivered)
{
    std::mutex mutex;
    std::condition_variable condition;
    bool called = false;
    engine.setStateChangedCallback([&](CameraState) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            called = true;
        }
        condition.notify_all();
        throw 3;
    });
    engine.scheduleCallback(CallbackUpdateType::StateChanged);
    ASSERT_TRUE(waitUntil(mutex, condition, [&] { return called; }));
    drain();
    EXPECT_EQ(countRecords(logger, 4, "Failed to invoke state changed callback."), 1u);

    CallbackRecorder recorder;
    engine.setStateChangedCallback(recorder.states());
    engine.scheduleCallback(CallbackUpdateType::StateChanged);
    EXPECT_TRUE(recorder.waitForStates(1));
    engine.setStateChangedCallback({});
}

// Holds the callback thread inside a state callback until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    bool entered = false;
    bool open = false;
    int calls = 0;
    std::vector<double> temperatures;

    StateChangedCallback callback()
    {
        return [this](CameraState state) {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            temperatures.push_back(state.temperature().general().value());
            entered = true;
            condition.notify_all();
            condition.wait(lock, [&] { return open; });
        };
    }
    bool waitEntered()
    {
        return waitUntil(mutex, condition, [&] { return entered; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        condition.notify_all();
    }
};

TEST_F(EngineCallbacks, StateChangesRaisedTogetherGiveOneCallWithTheStateOfThatMoment)
{
    Gate gate;
    engine.setStateChangedCallback(gate.callback());
    engine.scheduleCallback(CallbackUpdateType::StateChanged);
    ASSERT_TRUE(gate.waitEntered());
    // While the thread is held, two changes are raised and the state moves on.
    engine.scheduleCallback(CallbackUpdateType::StateChanged);
    CameraState later;
    later.set(CameraState::Temperature::General(41.5));
    engine.setStoredState(later);
    engine.scheduleCallback(CallbackUpdateType::StateChanged);
    gate.release();

    // A frame raised afterwards comes in a later wake-up than the merged state change.
    TagRecorder frames;
    engine.setFrameCallback(frames.callback());
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.condition.wait_for(lock, std::chrono::minutes(1), [&] { return gate.calls == 2; }));
    }
    engine.queueFrame(taggedFrame(1));
    engine.scheduleCallback(CallbackUpdateType::NewFrame);
    ASSERT_TRUE(frames.waitFor(1));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_EQ(gate.calls, 2);
        EXPECT_THAT(gate.temperatures, ElementsAre(0.0, 41.5));
    }
    // The recorders go before the engine: it must be done with them.
    engine.setFrameCallback({});
    drain();
}

TEST(EngineCallbackStop, DestroyingTheEngineDeliversNoQueuedFrame)
{
    Testing::CapturingLogger logger;
    Gate gate;
    TagRecorder frames;
    auto engine = std::make_unique<CallbackProbe>();
    engine->setStateChangedCallback(gate.callback());
    engine->setFrameCallback(frames.callback());
    engine->scheduleCallback(CallbackUpdateType::StateChanged);
    ASSERT_TRUE(gate.waitEntered());
    engine->queueFrame(taggedFrame(1));
    engine->scheduleCallback(CallbackUpdateType::NewFrame);
    // The destructor raises Stop, then waits for the callback in progress. Stop wakes one
    // waiter, and the callback thread is held by the gate, so the waiter is this test.
    const std::shared_ptr<CallbackChannel> channel = engine->channel();
    std::thread destroyer([&] { engine.reset(); });
    EXPECT_TRUE(waitUntil(channel->mutex, channel->condition, [&] { return channel->stopped; }));
    gate.release();
    destroyer.join();
    std::lock_guard<std::mutex> lock(frames.mutex);
    EXPECT_TRUE(frames.tags.empty());
}

// A client that stops live from its frame callback and disconnects on another thread at the
// same moment: the callback's stopLive reaches the camera or no camera, never one half gone,
// and disconnect returns once that callback has, with live ended. Under the thread checker
// this shows whether the handle's swap of its camera is ordered with the callback's call.
TEST(EngineCallbackStop, DisconnectWhileTheFrameCallbackStopsLive)
{
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    writeSceneRecording(renderSphereBeforePlane(48, 64), path);
    auto engine = std::make_unique<CameraInstance>();
    engine->connectFileCamera(path);
    Camera camera = wrapEngine(std::move(engine));
    std::mutex mutex;
    std::condition_variable condition;
    bool entered = false;
    bool returned = false;
    camera.setFrameCallback([&](Frame) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
        }
        condition.notify_all();
        // Until the disconnect reaches this handle, so that calls come after the test's thread
        // last heard from this one.
        while (camera.state().isConnected().value()) {
            try {
                camera.stopLive();
            } catch (const RuntimeException& e) {
                EXPECT_STREQ(e.what(), "No camera connected");
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    });
    camera.startLive();
    ASSERT_TRUE(waitUntil(mutex, condition, [&] { return entered; }));
    camera.disconnect();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(returned) << "disconnect returned while the frame callback ran";
    }
    EXPECT_FALSE(camera.state().isConnected().value());
    EXPECT_FALSE(camera.state().live().value());
    EXPECT_FALSE(logger.contains(4, "Failed to invoke frame callback."));
}

// Two disconnects at once while a frame callback runs: the first from a thread of the test, the
// second from another thread or from inside that callback. One from another thread returns only
// once the callback has, as the first does; one from inside the callback returns at once,
// although the first is waiting for that callback.
TEST(EngineCallbackStop, TwoDisconnectsAtOnceWhileAFrameCallbackRuns)
{
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    writeSceneRecording(renderSphereBeforePlane(48, 64), path);
    for (const bool secondInside : {false, true}) {
        SCOPED_TRACE(secondInside ? "second from inside the callback" : "second from another thread");
        Testing::CapturingLogger logger;
        auto engine = std::make_unique<CallbackProbe>();
        engine->connectFileCamera(path);
        const std::shared_ptr<CallbackChannel> channel = engine->channel();
        Camera camera = wrapEngine(std::move(engine));
        std::mutex mutex;
        std::condition_variable condition;
        bool entered = false;
        bool firstEnding = false;
        bool secondReturned = false;
        bool callbackReturned = false;
        bool firstAfterCallback = false;
        bool secondAfterCallback = false;
        std::atomic<bool> once{false};
        camera.setFrameCallback([&](Frame) {
            if (once.exchange(true))
                return;
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            condition.notify_all();
            EXPECT_TRUE(condition.wait_for(lock, std::chrono::minutes(1), [&] { return firstEnding; }));
            if (secondInside) {
                lock.unlock();
                camera.disconnect();
                lock.lock();
            } else {
                // Long enough for a second disconnect that does not wait to return meanwhile.
                condition.wait_for(lock, std::chrono::milliseconds(250), [&] { return secondReturned; });
            }
            callbackReturned = true;
        });
        camera.startLive();
        ASSERT_TRUE(waitUntil(mutex, condition, [&] { return entered; }));
        std::thread first([&] {
            camera.disconnect();
            std::lock_guard<std::mutex> lock(mutex);
            firstAfterCallback = callbackReturned;
        });
        // The first disconnect stops the callback thread before it waits for it.
        EXPECT_TRUE(waitUntil(channel->mutex, channel->condition, [&] { return channel->stopped; }));
        {
            std::lock_guard<std::mutex> lock(mutex);
            firstEnding = true;
            condition.notify_all();
        }
        std::thread second;
        if (!secondInside)
            second = std::thread([&] {
                camera.disconnect();
                std::lock_guard<std::mutex> lock(mutex);
                secondAfterCallback = callbackReturned;
                secondReturned = true;
                condition.notify_all();
            });
        first.join();
        if (second.joinable())
            second.join();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(callbackReturned);
        EXPECT_TRUE(firstAfterCallback) << "the first disconnect returned while the frame callback ran";
        if (!secondInside) {
            EXPECT_TRUE(secondAfterCallback) << "the second disconnect returned while the frame callback ran";
        }
        EXPECT_FALSE(camera.state().isConnected().value());
        EXPECT_FALSE(logger.contains(4, "Failed to invoke frame callback."));
    }
}

// A client drops its only handle of a camera inside one of the camera's callbacks, which
// destroys the engine on its own callback thread. The child process ends with 0 when the
// callback got past the destruction.
struct SelfDestruction {
    std::mutex mutex;
    std::condition_variable condition;
    bool destroyed = false;
    std::optional<Camera> camera;
    // Removed before the quick exit, which runs no destructor.
    std::filesystem::path folder;

    // Without dropping the camera with `drop` false.
    void destroy(bool drop = true)
    {
        if (drop)
            camera.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            destroyed = true;
        }
        condition.notify_all();
    }
    [[noreturn]] void exitWhenDestroyed()
    {
        const bool done = waitUntil(mutex, condition, [&] { return destroyed; });
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        // Without running exit handlers: the callback thread may still be on its way out.
        std::_Exit(done ? 0 : 1);
    }
};

void destroyInsideStateCallback()
{
    Testing::CapturingLogger logger;
    SelfDestruction test;
    test.camera = wrapEngine(std::make_unique<CameraInstance>());
    test.camera->setStateChangedCallback([&](CameraState) { test.destroy(); });
    // Stopping live mode raises a state change, also when live mode does not run.
    test.camera->stopLive();
    test.exitWhenDestroyed();
}

// What a frame callback does to its own camera; each returns, and the child process ends with
// 0 once the callback got past it.
enum class InsideFrame { StopLive, Disconnect, DropLastHandle };

void actInsideFrameCallback(InsideFrame action)
{
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    writeSceneRecording(renderSphereBeforePlane(48, 64), path);
    SelfDestruction test;
    test.folder = folder.path();
    auto engine = std::make_unique<CameraInstance>();
    engine->connectFileCamera(path);
    test.camera = wrapEngine(std::move(engine));
    std::atomic<bool> once{false};
    test.camera->setFrameCallback([&](Frame) {
        if (once.exchange(true))
            return;
        switch (action) {
        case InsideFrame::StopLive:
            test.camera->stopLive();
            if (test.camera->state().live().value())
                std::_Exit(2);
            break;
        case InsideFrame::Disconnect:
            // The handle stays; the camera behind it goes.
            test.camera->disconnect();
            if (test.camera->state().isConnected().value())
                std::_Exit(3);
            break;
        case InsideFrame::DropLastHandle:
            break;
        }
        test.destroy(action == InsideFrame::DropLastHandle);
    });
    test.camera->startLive();
    test.exitWhenDestroyed();
}

TEST(EngineCallbackDeathTest, DestroyingTheCameraInsideItsCallbacksEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(destroyInsideStateCallback(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(actInsideFrameCallback(InsideFrame::DropLastHandle), ::testing::ExitedWithCode(0), "");
}

TEST(EngineCallbackDeathTest, StopLiveAndDisconnectInsideAFrameCallbackReturn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(actInsideFrameCallback(InsideFrame::StopLive), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(actInsideFrameCallback(InsideFrame::Disconnect), ::testing::ExitedWithCode(0), "");
}

// What a client's progress callback (a Cancel button) does to its camera while an operation
// reports progress on a thread of the test. CloseEngine closes an engine that the test owns
// and keeps, where the others go through a handle that owns it.
enum class Cancel { Disconnect, DropLastHandle, DisconnectOnAnotherThread, CloseEngine };

struct CancelCase {
    const char* name;
    Cancel cancel;
    // Else a settings change that moves the iris.
    bool capture;
    const char* error;
};

// A file camera with the projector double in a child process: the operation returns with its
// refusal, the client heard of the progress once, the projector did nothing after the report
// but go, and neither the engine nor its callback thread outlives the camera. Ends with 0, or
// with 1 and what went wrong on the error output.
[[noreturn]] void cancelFromProgressCallback(const CancelCase& row)
{
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    const auto model = std::make_shared<SpyProjector::Model>();
    auto engine = std::make_unique<CallbackProbe>();
    engine->setProjectorFactory([model](bool) { return std::make_unique<SpyProjector>(model); });
    Settings settings;
    settings.set(Settings::Iris(0));
    engine->setSettings(settings);
    engine->connectFileCamera(numberedRecording(folder, 22));
    const std::weak_ptr<CallbackChannel> channel = engine->channel();
    std::unique_ptr<CallbackProbe> kept;
    std::optional<Camera> camera;
    if (row.cancel == Cancel::CloseEngine)
        kept = std::move(engine);
    else
        camera = wrapEngine(std::move(engine));
    // The controller shows its idle sequence, so the capture sets its patterns up.
    model->sequence = 39;

    std::mutex mutex;
    std::condition_variable condition;
    bool returned = false;
    bool disconnected = row.cancel != Cancel::DisconnectOnAnotherThread;
    std::string error = "no error";
    int reports = 0;
    bool connectedAfterDisconnect = false;
    bool disconnectBegan = false;
    std::thread disconnecting;
    const ProgressCallback progress = [&](int, const std::string&, double, bool) {
        if (++reports > 1)
            return;
        CallLog::clear();
        switch (row.cancel) {
        case Cancel::CloseEngine:
            kept->close();
            break;
        case Cancel::Disconnect:
            camera->disconnect();
            connectedAfterDisconnect = camera->state().isConnected().value();
            break;
        case Cancel::DropLastHandle:
            camera.reset();
            break;
        case Cancel::DisconnectOnAnotherThread: {
            disconnecting = std::thread([&] {
                camera->disconnect();
                std::lock_guard<std::mutex> lock(mutex);
                disconnected = true;
                condition.notify_all();
            });
            // Until that disconnect has stopped the callbacks.
            const std::shared_ptr<CallbackChannel> shared = channel.lock();
            for (int polls = 0; polls < 60000 && !disconnectBegan; ++polls) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard<std::mutex> lock(shared->mutex);
                disconnectBegan = shared->stopped;
            }
            break;
        }
        }
    };
    if (kept)
        kept->setProgressCallback(progress);
    else
        camera->setProgressCallback(progress);
    std::thread operation([&] {
        std::string what = "no error";
        try {
            Settings changed = settings;
            changed.set(Settings::Iris(30));
            if (kept && row.capture)
                kept->capture();
            else if (kept)
                kept->setSettings(changed);
            else if (row.capture)
                camera->capture();
            else
                camera->setSettings(changed);
        } catch (const std::exception& e) {
            what = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex);
        error = what;
        returned = true;
        condition.notify_all();
    });
    std::string problems;
    if (!waitUntil(mutex, condition, [&] { return returned && disconnected; })) {
        std::fprintf(stderr, "%s: %s\n", row.name, returned ? "the other disconnect hangs" : "the operation hangs");
        std::_Exit(1);
    }
    operation.join();
    if (disconnecting.joinable())
        disconnecting.join();
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            problems += std::string(row.name) + ": " + what + "\n";
    };
    expect(error == row.error, "the operation ended with \"" + error + "\"");
    expect(reports == 1, "the client heard of the progress " + std::to_string(reports) + " times");
    expect(!connectedAfterDisconnect, "the handle reads connected after the disconnect");
    if (row.cancel == Cancel::DisconnectOnAnotherThread)
        expect(disconnectBegan, "the other thread's disconnect did not begin while the callback ran");
    std::string calls;
    for (const std::string& call : FakeUnit::projectorCalls())
        calls += " [" + call + "]";
    expect(calls == " [disconnect] [destroyed]", "the projector's calls after the report:" + calls);
    // The engine alone holds its channel once its callback thread has ended.
    if (kept)
        expect(channel.use_count() == 1, "the callback thread outlived the close");
    kept.reset();
    if (camera) {
        expect(!camera->state().isConnected().value(), "the handle reads connected");
        camera.reset();
    }
    expect(channel.expired(), "the engine or its callback thread outlived the camera");
    std::error_code ignored;
    std::filesystem::remove_all(folder.path(), ignored);
    if (!problems.empty())
        std::fputs(problems.c_str(), stderr);
    std::_Exit(problems.empty() ? 0 : 1);
}

// A disconnect from inside the progress callback returns, as from the other callbacks, and so
// does one on another thread while that callback runs; the operation that reported the
// progress stops there with a refusal that says why.
TEST(EngineCallbackDeathTest, DisconnectFromTheProgressCallbackEndsTheOperationAndTheCamera)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const capture = "The camera was disconnected during the capture";
    const char* const settings = "The camera was disconnected during the settings change";
    for (const CancelCase& row : {
             CancelCase{"disconnect in a capture", Cancel::Disconnect, true, capture},
             CancelCase{"disconnect in an iris move", Cancel::Disconnect, false, settings},
             CancelCase{"last handle dropped in a capture", Cancel::DropLastHandle, true, capture},
             CancelCase{"last handle dropped in an iris move", Cancel::DropLastHandle, false, settings},
             CancelCase{"disconnect on another thread in a capture", Cancel::DisconnectOnAnotherThread, true, capture},
             CancelCase{
                 "disconnect on another thread in an iris move", Cancel::DisconnectOnAnotherThread, false, settings},
             CancelCase{"engine closed in a capture", Cancel::CloseEngine, true, capture},
             CancelCase{"engine closed in an iris move", Cancel::CloseEngine, false, settings},
         }) {
        EXPECT_EXIT(cancelFromProgressCallback(row), ::testing::ExitedWithCode(0), "") << row.name;
    }
}

} // namespace
} // namespace Talvo::EngineTesting
