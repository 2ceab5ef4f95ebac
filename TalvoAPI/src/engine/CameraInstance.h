#pragma once

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/CameraDriver.h>
#include <TalvoAPI/Export.h>
#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include "engine/CallbackChannel.h"
#include "engine/DriverTurns.h"
#include "engine/WorkMutex.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <LightCrafter/EEPROMInfo.h>
#include <LightCrafter/LightCrafter.h>
#include <LightCrafter/TemperatureRegulator.h>

#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommon/TSettings.h>
#include <TalvoCommon/TSettingsStorage.h>
#include <TalvoCommon/Traits.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudPool.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Talvo {

// The projector's pattern-sequence id, as its setupPatternSequence takes it.
using PatternSequence = std::int32_t;

// The engine behind one camera unit: the 2D camera through its driver plug-in, the projector
// (or the dummy projector for a camera that is not real) and the structured-light measurement.
// Initialisation, single capture and every setting change run on the caller's thread; live
// capture runs on a grab and a process thread, the state watch on a state-control thread, and
// client callbacks on a callback thread, all of the engine's own. The work mutex serialises
// every use of the driver settings, the projector and the measurement between these threads
// and the callers; the grab thread, which never takes it, shares the driver with them by
// turns.
class TALVO_API CameraInstance : Traits::NoMoveNoCopy {
public:
    // Makes the projector object for a driver that is or is not real; replaces the built-in
    // choice (LightCrafter4500 or the dummy) when set. For tests.
    using ProjectorFactory = std::function<std::unique_ptr<LightCrafter>(bool isReal)>;

    CameraInstance();
    virtual ~CameraInstance();

    // Discovery: one unconnected engine per projector controller that can be opened now.
    static std::vector<Camera> getUnusedCameras();

    void connect();
    void connectFileCamera(const std::string& path);
    void connectPreRev3(int revision, const std::string& calibrationFile);
    void release();
    // What destroying the engine does, for an engine that another thread's operation may keep a
    // while longer: the callback thread ends (after a callback in progress, unless called from
    // inside one), then release; a failure of release is logged. The callbacks do not come back.
    // A close while another one runs returns once that one has ended the engine; from inside a
    // callback it returns at once, since the close in progress waits for that callback. From
    // inside the progress callback, whose operation holds the work mutex and uses the hardware
    // on this thread, it stops the callbacks and returns at once: the operation refuses at its
    // next step and ends the engine on its way out, unless another close has ended it by then.
    void close();

    bool isInitialized() const { return initialized; }
    bool hasNewestFirmwareVersion() const;
    // Read from the projector now, not stored.
    EEPROMInfo eepromInfo();
    std::string modelName() const;
    SerialNumber serialNumber() const;
    std::string internalCameraId() const;
    std::string usbPath() const;
    CameraRevision revision() const;
    std::string firmwareVersion() const;
    std::string toString() const;
    std::shared_ptr<CameraDriver> getCamera() const { return camera; }
    // An independent copy of the live node at the path.
    TSettings getTSettings(const std::string& path) const;
    // The unit information that discovery found; kept across releases.
    void setStoredEepromInfo(const EEPROMInfo& info) { storedEepromInfo = info; }
    void setProjectorFactory(ProjectorFactory factory) { projectorFactory = std::move(factory); }

    // Settings. Refuses settings outside their ranges before anything changes.
    void setSettings(const Settings& newSettings);
    bool updateSettings(const TSettings& tree);
    const Settings& settings() const { return typedSettings; }

    // Single capture on the caller's thread.
    Frame capture();
    Frame capture(DeviceCloud& cloud);
    DeviceCloud allocateDeviceCloud();
    ComputeDevice computeDevice() const;
    void setComputeDevice(ComputeDevice device);

    // Wall-clock milliseconds of the stages of the last single capture; the decode's own stages
    // are the measurement's.
    struct CaptureTimes {
        double grab = 0.0;
        double process = 0.0;
        double filters = 0.0;
        double frame = 0.0;
    };
    const CaptureTimes& lastCaptureTimes() const { return captureTimes; }
    GcpsMeasurementAMP::StageTimes lastStageTimes() const { return measurement.lastStageTimes(); }

    // The stored state once the state-control thread filled it, else read from the hardware.
    CameraState state() const;

    void setProgressCallback(ProgressCallback callback);
    void setFrameCallback(FrameCallback callback);
    void setStateChangedCallback(StateChangedCallback callback);
    void startLive();
    // Once it returns, no frame callback starts and no frame waits; from inside a frame
    // callback it does not wait for that callback.
    void stopLive();
    // Why live mode last ended by itself (the failed image sets and the last one's failure, a
    // projector too hot, a live thread's error), in the words logged for it; empty while it
    // runs, once a start began and when stopLive ended it. Set before the state reads Live no.
    std::string liveStopCause() const;

    // Sums over the current or last live run, for measuring where live time goes.
    struct LiveTimes {
        std::uint64_t sets = 0;
        std::uint64_t frames = 0;
        double grabSeconds = 0.0;
        double processSeconds = 0.0;
    };
    LiveTimes liveTimes() const;

protected:
    // Initialisation.
    bool initialize();
    void createCameraAndLightCrafter() const;

    // A unit unplugged and plugged in again is a new device to the computer: the projector's
    // old connection stays dead. Opens it again and gives the controller back what it lost
    // (the display stopped, the fan, the LED currents; the next capture sets its sequence up),
    // and logs it; nothing where the connection stood. Throws while the projector is away.
    void reopenLostProjector();
    // Before a capture or live: the projector opened again where it was lost, else a refusal
    // that says to reconnect it.
    void requireProjector();
    // The projector's connection is gone (its controller unplugged, or not answering); never
    // for the dummy projector.
    bool projectorLost() const;
    // Inside a handler of a capture's or live start's failure that found the projector gone:
    // the state reads not available at once and the client hears of it; throws the refusal that
    // says to reconnect it, with the failure handled nested.
    [[noreturn]] void refuseForLostProjector();

    // Projector-side controls.
    void setIris(int target);
    void stepIrisOpen(int steps);
    void stepIrisClose(int steps);
    void fullyCloseIris();
    std::string getMaxLEDCurrents() const;
    void setMaxLEDCurrents(const std::string& text);
    std::string getToggleLED() const;
    void toggleLED(std::string text);
    float getTemperature() const;

    // Capture stages.
    bool temperatureTooHigh(double* temperature) const;
    PatternSequence getCurrentProjectorPatternSequence() const;
    void setupGcpsSequence();
    // The images of one capture, refused unless they are as many as the patterns and of the size
    // the camera was connected at.
    std::shared_ptr<ImageSet> projectAndGrab();
    // The refusal of an image of another size than the camera's; names the recording, when the
    // images come from one.
    static std::string imageSizeRefusal(
        const cv::Size& delivered, const cv::Size& expected, const std::string& recording);
    // The recording that a camera which is not real replays; empty for a real camera.
    std::string replayedRecording() const;
    bool processImages(std::shared_ptr<ImageSet> imageSet, DeviceCloud& cloud, bool raw);
    // A frame of the cloud; with SaveImages outside live mode it keeps a copy of the images
    // the cloud was decoded from.
    Frame createFrame(const DeviceCloud& cloud, const ImageSet& images);
    std::shared_ptr<ImageSet> acquireChessboard();

    // Settings to hardware.
    TSettings lookupSetting(const std::string& path);
    void applyUpdate(std::int32_t mask);
    void applyUpdateToSystem();
    void applyUpdateToCamera();
    void applyUpdateToMeasurement();
    void applyUpdateToProjector();
    void applyUpdateToLens();
    void updateSettingsFromBackend();

    // Camera state and its watch.
    CameraState queryState() const;
    bool setState(const CameraState& state);
    void startStateControlThread();
    void stopStateControlThread();
    void stateControlLoop();
    // One pass of the watch: heartbeat, over-temperature stop, regulator step, then the state
    // stored; true when the state changed.
    bool stateControlPass(std::uint32_t& reportedRegulatorErrors);

    // Live capture.
    void liveGrabLoop(int count, int rows, int cols, ImageType type);
    void liveProcessLoop(std::uint64_t rows, std::uint64_t cols);
    // Waits for and takes the newest image set; empty after 100 ms without one.
    std::shared_ptr<ImageSet> takeNewestImageSet();
    // One image of a live set into its place in the set's buffer; false, with the cause, when
    // it failed, in which case the image is black.
    bool grabLiveImage(cv::Mat& header, std::string& failure);
    // Starts the driver's continuous grab and the projector's sequence afresh; with a driver
    // turn held.
    void restartLiveGrab();
    // Ends the live grab for a single capture, which runs alone; the grab thread starts it
    // again before its next set. With a driver turn held.
    void suspendLiveGrab();
    void endContinuousGrab();
    void stopLiveAfterFailure(const char* what);
    // Stops live mode for the cause, which liveStopCause tells from then on.
    void stopLiveFor(const std::string& cause);
    // Stops live mode without waiting for a frame callback in progress: for the engine's own
    // threads and for release, which may hold what such a callback waits for.
    void requestLiveStop();

    // Tells the client of a stage of a slow projector operation, at its start and its end. The
    // operation refuses there once a close has begun, also one from inside this callback.
    void reportProgress(int stage, const char* text);
    // The refusal of an operation that a close overtook, naming the operation.
    void refuseIfClosing() const;

    // The work mutex for one operation that may report progress, naming the operation for the
    // refusal; on the way out, after the mutex, it ends a close asked for from inside the
    // progress callback.
    class OperationLock {
    public:
        OperationLock(CameraInstance& engine, const char* name);
        ~OperationLock();
        OperationLock(const OperationLock&) = delete;
        OperationLock& operator=(const OperationLock&) = delete;

    private:
        CameraInstance& engine;
        const char* previous;
    };

    // The callback thread.
    void scheduleCallback(CallbackUpdateType type);
    static void callbackInvocationThreadLoop(std::shared_ptr<CallbackChannel> channel, const CameraInstance* engine);
    // Asks the callback thread to end without waiting for it: no callback starts afterwards.
    void raiseCallbackStop();
    void stopCallbackInvocationThread();
    CameraState copyOfState() const;

    // Locks the work mutex, giving up when `stop` becomes true: a thread that waits for it must
    // notice that release wants to join it.
    std::unique_lock<WorkMutex> lockWork(const std::atomic<bool>& stop, bool stopWhen) const;

    // Members, in the order of construction.
    // What the callback thread needs is shared with it, so that the thread can finish a
    // callback in which the client destroyed this engine.
    std::shared_ptr<CallbackChannel> callbacks = std::make_shared<CallbackChannel>();
    mutable WorkMutex workMutex;
    GcpsMeasurementAMP measurement;
    std::int32_t ledSelection = 7;
    std::string productRevision = "Rev3";
    std::uint64_t revisionNumber = 3;
    mutable CameraFactory cameraFactory;
    std::string driverName = "ToshibaTeli";
    mutable std::shared_ptr<CameraDriver> camera;
    // The driver's users take turns: the live grab thread and the callers' threads.
    mutable DriverTurns driverTurns;
    // The live grab thread's continuous grab runs, and a single capture ended it; both used
    // with a driver turn held.
    bool liveGrabActive = false;
    bool liveGrabSuspended = false;
    // The recording that the live run's images come from, for the refusal of one of another
    // size; empty for a real camera. Written by startLive before the grab thread starts.
    std::string liveRecording;
    std::thread grabThread;
    std::thread processThread;
    std::thread stateControlThread;
    std::atomic<bool> stateControlRunning{false};
    std::atomic<bool> live{false};
    std::atomic<bool> stopGrab{false};
    std::atomic<bool> stopProcess{false};
    std::atomic<bool> initialized{false};
    bool applyCalibration = true;
    bool saveImages = false;
    bool outlierFilterEnabled = true;
    float outlierThreshold = 3.0f;
    std::int32_t invalidateTop = 0;
    std::int32_t invalidateBottom = 0;
    std::int32_t invalidateLeft = 0;
    std::int32_t invalidateRight = 0;
    bool inversePatterns = false;
    std::atomic<bool> temperatureRegulatorEnabled{true};
    float contrastThreshold = 3.0f;
    float minZ = -std::numeric_limits<float>::infinity();
    float maxZ = std::numeric_limits<float>::infinity();
    std::int32_t irisPosition = -1;
    bool irisReferenced = false;
    mutable std::unique_ptr<LightCrafter> projector;
    // The state-control thread found the projector gone and has not yet opened it again; with
    // the work mutex held.
    bool projectorAway = false;
    std::unique_ptr<TemperatureRegulator> temperatureRegulator;
    ProgressCallback& progressCallback = callbacks->progressCallback;
    StateChangedCallback& stateChangedCallback = callbacks->stateChangedCallback;
    FrameCallback& frameCallback = callbacks->frameCallback;
    std::condition_variable& callbackCondition = callbacks->condition;
    std::thread callbackThread;
    concurrent_queue<Frame>& frameQueue = callbacks->frameQueue;
    bool (&pendingCallbacks)[3] = callbacks->pending;
    std::mutex& callbackMutex = callbacks->mutex;
    std::mutex liveMutex;
    mutable std::mutex stateMutex;
    Settings typedSettings;
    std::atomic<bool> stateValid{false};
    CameraState cameraState;
    // liveStopCause; under the state mutex.
    std::string liveStopText;
    std::shared_ptr<ImageSet> newestImageSet;
    std::condition_variable newestImageSetCondition;
    ImageType cameraMode = ImageType::GRAY;
    std::unique_ptr<TSettingsStorage> settingsStorage;
    EEPROMInfo storedEepromInfo;
    std::int32_t setPatternsStage = 43;
    std::int32_t setIrisStage = 44;
    ProjectorFactory projectorFactory;
    CaptureTimes captureTimes;
    // The thread of the close in progress, none while no close runs, under the close mutex; the
    // condition tells when it has ended. A deferred close waits for the operation on its thread
    // (deferredBy, until the close has ended) to end; any close that does not run inside an
    // operation may take it over.
    std::mutex closeMutex;
    std::condition_variable closeCondition;
    std::thread::id closingThread;
    bool closeDeferred = false;
    std::thread::id deferredBy;
    // Set by the first close, never cleared: operations refuse at their next progress report.
    std::atomic<bool> closeBegun{false};
    // The operation that holds the work mutex, for its refusal; under the work mutex.
    const char* operationName = nullptr;
    // Wakes the state-control thread when it must end.
    std::mutex stateControlMutex;
    std::condition_variable stateControlCondition;
    mutable std::mutex liveTimesMutex;
    LiveTimes liveTimesSum;
    // The clouds of live frames and single captures: one is written again only once no client
    // holds it. Room for a full frame queue, the frame being made and those a client keeps for
    // a while.
    DeviceCloudPool cloudPool{16};
    // The resolution the measurement was last initialised for, which its clouds have.
    std::uint64_t cloudRows = 0;
    std::uint64_t cloudCols = 0;
    // The calibration file last given to the measurement.
    std::string calibrationFile = "calib_data.yml";

private:
    // Stops the callback thread and releases the hardware, then lets waiting closes return.
    void endEngine() noexcept;
    // Once the operation on this thread is out: ends the close it deferred, or waits for the
    // close that took that over.
    void endDeferredClose() noexcept;

    // A single capture decoded into `target`, the frame made with `handle` (the handle clients
    // get; the same cloud).
    Frame captureInto(DeviceCloud& target, const DeviceCloud& handle);
    // Writes the typed settings into a copy of the live tree and merges it. With `everyLeaf`
    // false a leaf is written only when it differs from the settings handed in last or the live
    // tree lacks it, so that re-sending old values cannot undo what the engine wrote.
    std::int32_t mergeTypedSettings(const Settings& newSettings, bool everyLeaf);
    // Runs the callback with the value of the setting at the path; false when there is none.
    template <class T> bool withSetting(const std::string& path, const std::function<void(T)>& callback);
};

} // namespace Talvo
