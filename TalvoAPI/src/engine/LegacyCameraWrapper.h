#pragma once

#include "camera/CameraContainer.h"
#include "engine/CameraInstance.h"

#include <memory>

namespace Talvo {

// The payload of a handle over a camera engine, which it owns; every operation goes to it.
class LegacyCameraWrapper {
public:
    explicit LegacyCameraWrapper(std::unique_ptr<CameraInstance> engine) : engine(std::move(engine)) {}

    DeviceCloud allocateDeviceCloud() { return engine->allocateDeviceCloud(); }
    void setSettings(Settings settings) { engine->setSettings(settings); }
    void connect() { engine->connect(); }
    // The engine ends as its destruction would end it: an operation that another thread still
    // runs on it may outlive the disconnect.
    void disconnect() { engine->close(); }
    Settings settings() { return engine->settings(); }
    CameraState state() { return engine->state(); }
    void setComputeDevice(ComputeDevice device) { engine->setComputeDevice(std::move(device)); }
    void setFrameCallback(FrameCallback callback) { engine->setFrameCallback(std::move(callback)); }
    Frame capture(DeviceCloud& cloud)
    {
        DeviceCloud shared = cloud;
        return engine->capture(shared);
    }
    Frame capture() { return engine->capture(); }
    void startLive() { engine->startLive(); }
    void stopLive() { engine->stopLive(); }
    std::string modelName() { return engine->modelName(); }
    CameraRevision revision() { return engine->revision(); }
    SerialNumber serialNumber() { return engine->serialNumber(); }
    std::string firmwareVersion() { return engine->firmwareVersion(); }
    std::string toString() { return engine->toString(); }
    ComputeDevice computeDevice() { return engine->computeDevice(); }
    void setStateChangedCallback(StateChangedCallback callback) { engine->setStateChangedCallback(std::move(callback)); }
    void setProgressCallback(ProgressCallback callback) { engine->setProgressCallback(std::move(callback)); }
    std::string liveStopCause() { return engine->liveStopCause(); }

    CameraInstance& get() { return *engine; }

private:
    std::unique_ptr<CameraInstance> engine;
};

// A camera handle that owns the engine.
TALVO_API Camera wrapEngine(std::unique_ptr<CameraInstance> engine);

} // namespace Talvo
