// The callback thread, which hands state changes and live frames to the client, and the
// state-control thread, which watches the camera once a second.

#include "engine/CameraInstance.h"

#include "ApiLog.h"

#include <LightCrafter/TemperatureRegulator.h>

#include <TalvoCommon/StdAbortThread.h>

#include <chrono>

namespace Talvo {

namespace {

constexpr auto statePeriod = std::chrono::seconds(1);

// Logging that cannot throw: the callback thread's handlers must not let an exception out.
void logError(const char* text) noexcept
{
    try {
        if (auto* logger = Log::Detail::tryGetLogger())
            logger->addMessage(Log::Level::Error, __FILE__, __LINE__, text);
    } catch (...) {
    }
}

// Ends the delivery of one frame, also when its callback throws.
class DeliveryEnd {
public:
    explicit DeliveryEnd(CallbackChannel& channel) : channel(channel) {}
    DeliveryEnd(const DeliveryEnd&) = delete;
    DeliveryEnd& operator=(const DeliveryEnd&) = delete;
    ~DeliveryEnd()
    {
        {
            std::lock_guard<std::mutex> lock(channel.mutex);
            channel.delivering = false;
        }
        channel.delivered.notify_all();
    }

private:
    CallbackChannel& channel;
};

bool stopRequested(CallbackChannel& channel)
{
    std::lock_guard<std::mutex> lock(channel.mutex);
    return channel.stopped;
}

const char* regulatorErrorText(TemperatureRegulatorError error)
{
    switch (error) {
    case TemperatureRegulatorError::ProjectorDisconnected:
        return "TemperatureRegulatorError::ProjectorDisconnected";
    case TemperatureRegulatorError::NoResponseFromTemperatureSensors:
        return "TemperatureRegulatorError::NoResponseFromTemperatureSensors";
    case TemperatureRegulatorError::NoResponseFromSystemFans:
        return "TemperatureRegulatorError::NoResponseFromSystemFans";
    default:
        return nullptr;
    }
}

} // namespace

std::unique_lock<WorkMutex> CameraInstance::lockWork(const std::atomic<bool>& stop, bool stopWhen) const
{
    if (!workMutex.lockUnless([&] { return stop.load() == stopWhen; }))
        return std::unique_lock<WorkMutex>();
    return std::unique_lock<WorkMutex>(workMutex, std::adopt_lock);
}

void CameraInstance::scheduleCallback(CallbackUpdateType type)
{
    // The channel, not this engine, once the notification is out: its callback may destroy
    // the engine.
    CallbackChannel& channel = *callbacks;
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.pending[int(type)] = true;
    }
    channel.condition.notify_one();
}

CameraState CameraInstance::copyOfState() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return cameraState;
}

void CameraInstance::callbackInvocationThreadLoop(std::shared_ptr<CallbackChannel> shared, const CameraInstance* engine)
{
    // Only the channel is used once the engine may be gone: the engine is reached for its
    // state alone, and only while no stop was asked for.
    CallbackChannel& channel = *shared;
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.thread = std::this_thread::get_id();
    }
    for (;;) {
        bool flags[3];
        {
            std::unique_lock<std::mutex> lock(channel.mutex);
            if (!channel.pending[0] && !channel.pending[1] && !channel.pending[2])
                channel.condition.wait(lock);
            for (int i = 0; i < 3; ++i) {
                flags[i] = channel.pending[i];
                channel.pending[i] = false;
            }
        }
        if (flags[int(CallbackUpdateType::Stop)])
            return;
        if (flags[int(CallbackUpdateType::StateChanged)]) {
            try {
                StateChangedCallback callback;
                {
                    std::lock_guard<std::mutex> lock(channel.mutex);
                    callback = channel.stateChangedCallback;
                }
                if (callback)
                    callback(engine->copyOfState());
            } catch (...) {
                logError("Failed to invoke state changed callback.");
            }
            if (stopRequested(channel))
                return;
        }
        if (flags[int(CallbackUpdateType::NewFrame)]) {
            try {
                for (;;) {
                    FrameCallback callback;
                    Frame frame;
                    {
                        // Taken under the channel's lock with the delivery marked, so that a
                        // stop that empties the queue knows of every frame already out.
                        std::lock_guard<std::mutex> lock(channel.mutex);
                        callback = channel.frameCallback;
                        if (channel.stopped || !callback || !channel.frameQueue.tryPop(frame))
                            break;
                        channel.delivering = true;
                    }
                    const DeliveryEnd end(channel);
                    callback(std::move(frame));
                }
            } catch (...) {
                logError("Failed to invoke frame callback.");
            }
            if (stopRequested(channel))
                return;
        }
    }
}

void CameraInstance::raiseCallbackStop()
{
    {
        std::lock_guard<std::mutex> lock(callbacks->mutex);
        callbacks->pending[int(CallbackUpdateType::Stop)] = true;
        callbacks->stopped = true;
    }
    callbacks->condition.notify_one();
}

void CameraInstance::stopCallbackInvocationThread()
{
    raiseCallbackStop();
    if (!callbackThread.joinable())
        return;
    if (callbackThread.get_id() == std::this_thread::get_id()) {
        // A client destroys the camera from inside one of its callbacks: the thread cannot
        // join itself. It finishes that callback and ends, touching only the shared channel.
        callbackThread.detach();
        return;
    }
    callbackThread.join();
}

CameraState CameraInstance::state() const
{
    if (stateValid) {
        std::lock_guard<std::mutex> lock(stateMutex);
        return cameraState;
    }
    std::lock_guard<WorkMutex> work(workMutex);
    return queryState();
}

CameraState CameraInstance::queryState() const
{
    if (!camera)
        createCameraAndLightCrafter();
    const bool driverUp = camera && camera->isConnected();
    const bool projectorUp = projector && projector->isConnected();
    CameraState state;
    state.set(CameraState::Available(driverUp && projectorUp));
    state.set(CameraState::Live(live.load()));
    state.set(CameraState::Connected(initialized.load()));
    if (!projectorUp)
        return state;
    state.set(CameraState::Temperature::General(getTemperature()));
    if (revisionNumber < 3)
        return state;
    const auto read = [&](int sensor) {
        float value = 0.0f;
        return projector->readTemperature(sensor, value) ? double(value) : 0.0;
    };
    state.set(CameraState::Temperature::Lens(read(1)));
    state.set(CameraState::Temperature::LED(read(3)));
    state.set(CameraState::Temperature::PCB(read(0)));
    state.set(CameraState::Temperature::DMD(read(2)));
    return state;
}

bool CameraInstance::setState(const CameraState& state)
{
    const bool changed = state != cameraState;
    cameraState = state;
    stateValid = true;
    return changed;
}

void CameraInstance::startStateControlThread()
{
    if (stateControlRunning)
        return;
    stateControlRunning = true;
    stateControlThread = std::thread(StdAbortThread([this] { stateControlLoop(); }));
}

void CameraInstance::stopStateControlThread()
{
    if (!stateControlRunning)
        return;
    {
        std::lock_guard<std::mutex> lock(stateControlMutex);
        stateControlRunning = false;
    }
    stateControlCondition.notify_all();
    workMutex.wake();
    if (stateControlThread.joinable())
        stateControlThread.join();
}

bool CameraInstance::stateControlPass(std::uint32_t& reportedRegulatorErrors)
{
    auto work = lockWork(stateControlRunning, false);
    if (!work.owns_lock())
        return false;
    // A projector plugged in again is opened here too, so that the state shows it available
    // before the next capture; live, which stops by itself when its projector goes, opens it as
    // it starts.
    if (!live) {
        try {
            reopenLostProjector();
            projectorAway = false;
        } catch (const std::exception& e) {
            if (!projectorAway)
                TALVO_API_LOG_WARNING(std::string("Lost the connection to the projector; it is opened again once it "
                                                  "is back: ")
                    + e.what());
            projectorAway = true;
        }
    }
    if (projector && projector->isConnected()) {
        projector->sendHeartbeat();
        if (live && temperatureTooHigh(nullptr)) {
            const std::string stopped = "Live frame capture stopped due to too high temperature.";
            TALVO_API_LOG_ERROR(stopped);
            stopLiveFor(stopped);
        }
        if (temperatureRegulatorEnabled && temperatureRegulator && !temperatureRegulator->update()) {
            const auto error = temperatureRegulator->errorState();
            const std::uint32_t bit = 1u << std::uint32_t(error);
            if (const char* text = regulatorErrorText(error); text && !(reportedRegulatorErrors & bit)) {
                reportedRegulatorErrors |= bit;
                TALVO_API_LOG_ERROR(text);
            }
        }
    }
    // The hardware is read without the state mutex, so frames and clients need not wait for it.
    CameraState read = queryState();
    std::lock_guard<std::mutex> lock(stateMutex);
    // Live is written under the state mutex: a stop during the read is not undone.
    read.set(CameraState::Live(live.load()));
    return setState(read);
}

void CameraInstance::stateControlLoop()
{
    // Each regulator error is reported once for the life of this thread.
    std::uint32_t reportedRegulatorErrors = 0;
    while (stateControlRunning) {
        bool changed = false;
        try {
            changed = stateControlPass(reportedRegulatorErrors);
        } catch (const std::exception& e) {
            // A projector unplugged in the middle of a pass: the next pass sees it as gone.
            TALVO_API_LOG_ERROR(std::string("State control pass failed: ") + e.what());
        } catch (...) {
            TALVO_API_LOG_ERROR("State control pass failed");
        }
        if (changed)
            scheduleCallback(CallbackUpdateType::StateChanged);
        std::unique_lock<std::mutex> lock(stateControlMutex);
        stateControlCondition.wait_for(lock, statePeriod, [&] { return !stateControlRunning.load(); });
    }
}

} // namespace Talvo
