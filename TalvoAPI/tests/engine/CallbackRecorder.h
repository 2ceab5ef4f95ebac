#pragma once

// Waiting for what another thread does, and a recorder of what a camera's callbacks deliver.

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Frame.h>

#include <TalvoCommon/PointCloud.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace Talvo::EngineTesting {

// Waits for a condition that another thread makes true and announces on `condition`; gives up
// after a minute, so that a fault shows as a failed expectation instead of a hung test.
template <class Predicate>
bool waitUntil(std::mutex& mutex, std::condition_variable& condition, Predicate done)
{
    std::unique_lock<std::mutex> lock(mutex);
    return condition.wait_for(lock, std::chrono::minutes(1), done);
}

// What an engine's callbacks delivered: every state, and of every frame its points and its
// device cloud. A test waits for a count with waitFor.
class CallbackRecorder {
public:
    StateChangedCallback states()
    {
        return [this](CameraState state) {
            // Notified under the lock: a waiter that saw the change may destroy the recorder.
            std::lock_guard<std::mutex> lock(mutex);
            stateLog.push_back(state);
            condition.notify_all();
        };
    }
    FrameCallback frames()
    {
        return [this](Frame frame) {
            PointCloud points = frame.getPointCloud();
            std::lock_guard<std::mutex> lock(mutex);
            framePoints.push_back(std::move(points));
            frameClouds.push_back(frame.deviceCloud());
            frameStates.push_back(frame.state());
            condition.notify_all();
        };
    }
    bool waitFor(const std::function<bool(const CallbackRecorder&)>& done)
    {
        return waitUntil(mutex, condition, [&] { return done(*this); });
    }
    bool waitForStates(std::size_t count)
    {
        return waitFor([count](const CallbackRecorder& r) { return r.stateLog.size() >= count; });
    }
    bool waitForFrames(std::size_t count)
    {
        return waitFor([count](const CallbackRecorder& r) { return r.framePoints.size() >= count; });
    }
    // Copies taken under the recorder's lock.
    std::vector<CameraState> stateList() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stateLog;
    }
    std::vector<PointCloud> pointList() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return framePoints;
    }
    std::vector<DeviceCloud> cloudList() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frameClouds;
    }
    std::vector<CameraState> frameStateList() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frameStates;
    }

    // Read inside waitFor's predicate, under the lock.
    std::vector<CameraState> stateLog;
    std::vector<PointCloud> framePoints;
    std::vector<DeviceCloud> frameClouds;
    std::vector<CameraState> frameStates;

private:
    mutable std::mutex mutex;
    std::condition_variable condition;
};

} // namespace Talvo::EngineTesting
