// The camera state and the state-control thread: what the state holds, when clients hear of a
// change, and a pass that fails.

#include "EngineTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Talvo::EngineTesting {
namespace {

// Waits until the projector double has sent `count` heartbeats.
bool waitForHeartbeats(SpyProjector::Model& model, int count)
{
    return waitUntil(model.heartbeatMutex, model.heartbeatCondition, [&] { return model.heartbeats >= count; });
}

TEST(EngineState, ConnectedUnitReportsItsSensorsAndEveryChangeReachesTheClient)
{
    CallbackRecorder recorder;
    FakeUnit unit;
    unit.model->sensorFails[0] = true;
    unit.engine.setStateChangedCallback(recorder.states());
    unit.connect();
    const auto connected = [](const CallbackRecorder& r) {
        return !r.stateLog.empty() && r.stateLog.back().isConnected().value();
    };
    ASSERT_TRUE(recorder.waitFor(connected));
    const CameraState state = unit.engine.state();
    EXPECT_TRUE(state.isAvailable().value());
    EXPECT_FALSE(state.live().value());
    EXPECT_EQ(state.temperature().general().value(), 26.0);
    EXPECT_EQ(state.temperature().lens().value(), 26.0);
    EXPECT_EQ(state.temperature().led().value(), 28.0);
    EXPECT_EQ(state.temperature().pcb().value(), 0.0);
    EXPECT_EQ(state.temperature().dmd().value(), 27.0);

    // The smallest change of a temperature is a change of the state.
    unit.model->temperatures[3] = 28.001f;
    ASSERT_TRUE(recorder.waitFor([](const CallbackRecorder& r) {
        return !r.stateLog.empty() && r.stateLog.back().temperature().led().value() == double(28.001f);
    }));
}

TEST(EngineState, FailingHeartbeatIsLoggedAndTheWatchGoesOn)
{
    FakeUnit unit;
    unit.model->heartbeatThrows = true;
    unit.connect();
    // connect clears the log, perhaps while a pass is failing. A pass whose heartbeat comes after
    // this count began after the clear, and the heartbeat after it shows that pass has ended.
    int counted = 0;
    {
        std::lock_guard<std::mutex> lock(unit.model->heartbeatMutex);
        counted = unit.model->heartbeats;
    }
    ASSERT_TRUE(waitForHeartbeats(*unit.model, counted + 2));
    EXPECT_TRUE(
        unit.logger.contains(4, "State control pass failed: Failed to send heartbeat pulse to the projector."));
    EXPECT_TRUE(unit.engine.isInitialized());
}

} // namespace
} // namespace Talvo::EngineTesting
