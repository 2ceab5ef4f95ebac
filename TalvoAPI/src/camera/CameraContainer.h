/*
 * Adapts a plain class to CameraImpl::Interface by holding one as a member and forwarding the
 * virtual calls to its methods of the same name. The payload needs no base class, only callable
 * methods that fit; NullCamera is wrapped this way.
 */
#pragma once

#include <TalvoAPI/Camera.h>

#include <utility>

namespace Talvo {

// A payload is any class with the operations of CameraImpl::Interface (not virtual); the
// container makes it an implementation of the interface.
template <class Payload> class CameraImpl::Container final : public CameraImpl::Interface {
public:
    // The payload is built in place from the arguments, so it need be neither copyable nor
    // movable.
    template <class... Args> explicit Container(Args&&... args) : payload(std::forward<Args>(args)...) {}

    DeviceCloud allocateDeviceCloud() override { return payload.allocateDeviceCloud(); }
    // Arguments taken by value are moved on, which spares a second copy.
    void setSettings(Settings settings) override { payload.setSettings(std::move(settings)); }
    void connect() override { payload.connect(); }
    void disconnect() override { payload.disconnect(); }
    Settings settings() override { return payload.settings(); }
    CameraState state() override { return payload.state(); }
    void setComputeDevice(ComputeDevice device) override { payload.setComputeDevice(std::move(device)); }
    void setFrameCallback(FrameCallback callback) override { payload.setFrameCallback(std::move(callback)); }
    Frame capture(DeviceCloud& cloud) override { return payload.capture(cloud); }
    Frame capture() override { return payload.capture(); }
    void startLive() override { payload.startLive(); }
    void stopLive() override { payload.stopLive(); }
    std::string modelName() override { return payload.modelName(); }
    CameraRevision revision() override { return payload.revision(); }
    SerialNumber serialNumber() override { return payload.serialNumber(); }
    std::string firmwareVersion() override { return payload.firmwareVersion(); }
    std::string toString() override { return payload.toString(); }
    ComputeDevice computeDevice() override { return payload.computeDevice(); }
    void setStateChangedCallback(StateChangedCallback callback) override
    {
        payload.setStateChangedCallback(std::move(callback));
    }
    void setProgressCallback(ProgressCallback callback) override { payload.setProgressCallback(std::move(callback)); }
    // The interface has a default for this one, but the container overrides it, so a payload must
    // provide it as well.
    std::string liveStopCause() override { return payload.liveStopCause(); }

    // Reaches the payload by its own type, past the interface; the reference is valid only while
    // the container lives.
    Payload& get() { return payload; }

private:
    Payload payload;
};

} // namespace Talvo
