#pragma once

#include <TalvoAPI/Export.h>
#include <TalvoAPI/Frame.h>

#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommon/Traits.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace Talvo {

using FrameCallback = std::function<void(Frame)>;
using StateChangedCallback = std::function<void(CameraState)>;
// stage, text, progress (0.0 at the start of a stage, 1.0 at its end), done.
using ProgressCallback = std::function<void(int, const std::string&, double, bool)>;

// The one object behind every copy of a camera handle. Disconnecting replaces its
// implementation, so every copy sees it at once; the replacement is safe against operations
// that other threads run meanwhile.
class TALVO_API CameraImpl {
public:
    // What stands behind a handle: a camera engine, or nothing (every operation but state
    // refuses with RuntimeException "No camera connected").
    class TALVO_API Interface : Traits::Virtual {
    public:
        ~Interface() override;

        virtual DeviceCloud allocateDeviceCloud() = 0;
        virtual void setSettings(Settings settings) = 0;
        virtual void connect() = 0;
        // May be called again, also while an earlier call runs on another thread: that call too
        // returns once the implementation has ended (from inside one of its callbacks, without
        // waiting for that callback).
        virtual void disconnect() = 0;
        virtual Settings settings() = 0;
        virtual CameraState state() = 0;
        virtual void setComputeDevice(ComputeDevice device) = 0;
        virtual void setFrameCallback(FrameCallback callback) = 0;
        virtual Frame capture(DeviceCloud& cloud) = 0;
        virtual Frame capture() = 0;
        virtual void startLive() = 0;
        virtual void stopLive() = 0;
        virtual std::string modelName() = 0;
        virtual CameraRevision revision() = 0;
        virtual SerialNumber serialNumber() = 0;
        virtual std::string firmwareVersion() = 0;
        virtual std::string toString() = 0;
        virtual ComputeDevice computeDevice() = 0;
        virtual void setStateChangedCallback(StateChangedCallback callback) = 0;
        virtual void setProgressCallback(ProgressCallback callback) = 0;
        // Nothing unless the implementation's live mode can end by itself.
        virtual std::string liveStopCause();
    };

    // Forwards every operation to its payload (the engine wrapper, or the null camera).
    template <class Payload> class Container;

    // ArgumentNullException when the implementation is null.
    explicit CameraImpl(std::unique_ptr<Interface> implementation);
    // Moves the implementation; the source holds none afterwards.
    CameraImpl(CameraImpl&& other) noexcept;
    CameraImpl& operator=(CameraImpl&& other) noexcept;
    ~CameraImpl();

    // The current implementation, shared with the caller for one operation: a disconnect
    // meanwhile never destroys it under that operation. The null camera when this object holds
    // none.
    std::shared_ptr<Interface> implementation();
    // Puts the null camera in place of the current implementation and ends that one with its
    // own disconnect; it is destroyed here, or by the last operation still running on it. A
    // disconnect while another one is ending it calls its disconnect too, so both return once
    // it has ended.
    void disconnect();

private:
    friend class Camera;

    // Guards the pointers, not the operations.
    std::mutex m_mutex;
    std::shared_ptr<Interface> m_implementation;
    // The implementation that a disconnect is ending, until that disconnect returns.
    std::shared_ptr<Interface> m_ending;
    // Client handles sharing this object; the application's list does not count.
    std::atomic<std::int64_t> m_clientHandles{0};
};

// What a client holds for one camera: a cheap handle whose copies all refer to one camera.
// The camera is disconnected when the last client handle is destroyed (the application's own
// list is no client); assigning over a handle never disconnects.
class TALVO_API Camera {
public:
    // A handle without a camera.
    Camera();
    explicit Camera(CameraImpl&& impl);
    Camera(const Camera& other);
    Camera(Camera&& other) noexcept;
    Camera& operator=(const Camera& other);
    Camera& operator=(Camera&& other) noexcept;
    ~Camera();

    DeviceCloud allocateDeviceCloud();
    // Either capture first opens anew a projector that was unplugged and plugged in again; while
    // it is gone, and when it goes during the capture, a capture refuses with RuntimeException
    // saying to reconnect it, and the state reads not available from then on.
    // Captures into the caller's cloud, which the frame then shares.
    Frame capture(DeviceCloud& cloud);
    Frame capture();
    ComputeDevice computeDevice();
    Camera& connect();
    // Applies the settings before the unit is initialised.
    Camera& connect(const Settings& settings);
    // Ends the camera: its callbacks, live mode and threads stop and its hardware is released;
    // every copy of the handle then refers to no camera. Like stopLive it waits for a callback
    // in progress to return, except when called from inside one of the camera's callbacks: so
    // never call it while holding a lock that a callback takes, nor on a thread that a frame
    // callback waits for (a frame callback that joins a thread which disconnects its camera
    // deadlocks). It may run while another thread is inside an operation of the same camera (a
    // frame callback that calls stopLive, say): that operation finishes on the ended camera,
    // which is destroyed once the last such operation has returned; one that reports progress
    // stops at its next report instead, as below. A disconnect while another one is under way,
    // through any copy, returns only once the camera has ended too; only a callback that
    // disconnected its own camera may still be running then. Destroying the last client handle
    // disconnects the same way.
    void disconnect();
    std::string firmwareVersion() const;
    std::string modelName() const;
    CameraRevision revision() const;
    SerialNumber serialNumber() const;
    Settings settings() const;
    // Never refuses: a handle without a camera reports not connected, not available, not live.
    CameraState state() const;
    std::string toString() const;
    void setComputeDevice(ComputeDevice device);
    // Runs on the camera's callback thread, for every frame of live mode. It may call stopLive
    // or disconnect, or drop the last handle of the camera.
    void setFrameCallback(FrameCallback callback);
    void setSettings(Settings settings);
    // Refuses a projector that is gone; one plugged in again is opened anew, as by capture. The
    // grab and the projector's patterns start before it returns: a run that cannot start (its
    // projector gone meanwhile, say) fails here, as capture does, and leaves live mode off.
    void startLive();
    // Ends live mode. Once it returns no frame callback runs and none starts: it waits until a
    // frame callback in progress returns, so never call it while holding a lock that the frame
    // callback takes, nor on a thread that a frame callback waits for: either deadlocks. Called
    // from inside one of the camera's callbacks it does not wait for that callback; neither do
    // disconnect and destroying the last handle there.
    void stopLive();
    // Why live mode last ended by itself, in the words the camera logged for it: "Live frame
    // capture stopped after 3 failed image sets: <the last failure>" (a recording changed, of
    // another size or gone, a projector lost), a projector too hot, a live thread's error. Empty
    // while live runs, once a start began, after stopLive, and for a handle without a camera. It
    // is set before the state reads Live no.
    std::string liveStopCause() const;
    // Runs on the camera's callback thread whenever a leaf of the state changed.
    void setStateChangedCallback(StateChangedCallback callback);
    // Runs on the calling thread of slow projector operations (setting the patterns up, moving
    // the iris) at the start and the end of each stage, inside connect, setSettings, capture and
    // startLive. It may call disconnect or drop the last handle (a Cancel button), which return
    // at once: the operation then stops with RuntimeException "The camera was disconnected
    // during ..." (the capture, the settings change, the start of live mode, the connection),
    // and the camera has ended when it returns. A disconnect on another thread stops the
    // operation the same way at its next report.
    void setProgressCallback(ProgressCallback callback);

    // Equal serial numbers; "No camera connected" for a handle without a camera.
    bool operator==(const Camera& other) const;
    bool operator!=(const Camera& other) const;

private:
    friend class ApplicationImpl;

    // A share that does not count as a client (the application's list).
    static Camera listEntry(const Camera& camera);
    Camera(std::shared_ptr<CameraImpl> impl, bool client);

    std::shared_ptr<CameraImpl::Interface> implementation() const;
    void releaseShare(bool disconnectLastClient) noexcept;

    std::shared_ptr<CameraImpl> impl;
    bool client = true;
};

// The camera's toString text.
TALVO_API std::ostream& operator<<(std::ostream& os, const Camera& camera);

} // namespace Talvo
