#pragma once

#include "camera/CameraContainer.h"

namespace Talvo {

// The payload of a handle without a camera: its state is all "no" and every other operation
// refuses with RuntimeException "No camera connected". Arguments by value are destroyed before
// the refusal leaves.
struct NullCamera {
    [[noreturn]] static void refuse();

    DeviceCloud allocateDeviceCloud() { refuse(); }
    void setSettings(Settings) { refuse(); }
    void connect() { refuse(); }
    void disconnect() { refuse(); }
    Settings settings() { refuse(); }
    CameraState state() { return CameraState(); }
    void setComputeDevice(ComputeDevice) { refuse(); }
    void setFrameCallback(FrameCallback) { refuse(); }
    Frame capture(DeviceCloud&) { refuse(); }
    Frame capture() { refuse(); }
    void startLive() { refuse(); }
    void stopLive() { refuse(); }
    std::string modelName() { refuse(); }
    CameraRevision revision() { refuse(); }
    SerialNumber serialNumber() { refuse(); }
    std::string firmwareVersion() { refuse(); }
    std::string toString() { refuse(); }
    ComputeDevice computeDevice() { refuse(); }
    void setStateChangedCallback(StateChangedCallback) { refuse(); }
    void setProgressCallback(ProgressCallback) { refuse(); }
    std::string liveStopCause() { return {}; }
};

TALVO_API std::unique_ptr<CameraImpl::Interface> makeNullCamera();

} // namespace Talvo
