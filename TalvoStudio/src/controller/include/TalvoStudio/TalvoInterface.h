#pragma once

// The desktop program's one controller between its windows and the camera API: finds and
// connects a camera, checks its firmware, turns capture requests into captures, hands live
// frames to the GUI thread, polls the camera state and keeps the current frame, its cloud data
// and the capture settings.
//
// Every public operation is called on the GUI thread. Captures, settings changes of the camera,
// opening and saving frames run on the controller's worker thread, one at a time in the order
// they were asked for; while one runs its work object reports busyChanged(true) and the progress.
// A failure of such work is thrown again on the GUI thread when the work ends, where the
// application object shows it, unless the caller asked to hear of the end itself; the state
// stays as it was before the failed work.

#include <TalvoStudio/CameraStatus.h>
#include <TalvoStudio/CaptureRequest.h>
#include <TalvoStudio/CloudWithImagesAndMask.h>
#include <TalvoStudio/FrameCheck.h>
#include <TalvoStudio/RecordingCheck.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Frame.h>

#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QTimer;

namespace Talvo {

class TalvoInterface;
struct CallbackGate;

// The questions and notices the controller puts to the user itself, and quitting the program.
// Each member defaults to the standard Qt dialog; tests replace them.
struct ControllerPrompts {
    // "Firmware out of date": true for Ok (run the updater), false for Close.
    std::function<bool()> confirmFirmwareUpdate;
    // "Restart required" after a successful firmware update.
    std::function<void(const QString& title, const QString& text)> information;
    // "Multiple Cameras Detected": the chosen item, or nothing when cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& label, const QStringList& items)>
        chooseItem;
    // "Load calibration file:": the chosen path, empty when cancelled.
    std::function<QString(const QString& caption, const QString& folder, const QString& filter)> openFileName;
    // Ends the program (QCoreApplication::quit).
    std::function<void()> quit;

    // The standard dialogs, parented to the active window.
    static ControllerPrompts standard();
};

// Polls the camera list every 500 ms until a camera appears or it is told to stop.
class TalvoCameraDetectionThread : public QThread {
    Q_OBJECT

public:
    TalvoCameraDetectionThread(TalvoInterface* parent, Application* application);
    // Sets the stop flag; does not wait.
    ~TalvoCameraDetectionThread() override;

    void requestStop() { stop = true; }

Q_SIGNALS:
    void cameraAvailable();

protected:
    void run() override;

private:
    Application* application;
    std::atomic<bool> stop{false};
};

// Connects the selected camera off the GUI thread, with copies of what it needs taken when it
// is made, so the GUI thread may go on changing its own.
class TalvoCameraInitializerThread : public QThread {
    Q_OBJECT

public:
    TalvoCameraInitializerThread(
        TalvoInterface* controller, Camera camera, Settings settings, ComputeDevice device, FrameCallback callback);
    ~TalvoCameraInitializerThread() override;

Q_SIGNALS:
    void initialized();
    void initializationFailed(QString errorMessage);

protected:
    void run() override;

private:
    struct Job {
        Camera camera;
        Settings settings;
        ComputeDevice device;
        FrameCallback callback;
    };
    TalvoInterface* controller;
    std::optional<Job> job;
    std::mutex ended;
};

// The progress of the controller's work off the GUI thread. Its own object, so that the
// controller's signals and slots keep their places.
class ControllerWork : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // True while a capture, an HDR series, a settings change of the camera, or the opening or
    // saving of a frame runs; the controls that start camera work stay disabled meanwhile.
    void busyChanged(bool busy);
    // Progress of that work: `value` out of `maximum`, or no measure when `maximum` is 0.
    void progressChanged(QString text, int value, int maximum);
};

class TalvoInterface : public QObject {
    Q_OBJECT

public:
    // Called on the GUI thread when work ends: null when it succeeded, else its failure, which
    // is then the caller's to report.
    using WorkEnded = std::function<void(std::exception_ptr failure)>;

    TalvoInterface(Application* application, QObject* parent);
    // Stops the detection thread and waits for the initializer and the worker, removes the frame
    // callback and stops live capture; no thread of the controller outlives it.
    ~TalvoInterface() override;
    TalvoInterface(const TalvoInterface&) = delete;
    TalvoInterface& operator=(const TalvoInterface&) = delete;

    // Starts everything: checks, lists the cameras, waits for one when none is connected,
    // selects one, checks its firmware and connects it on the initializer thread.
    void connectCamera(ComputeDevice device);
    // Raw, else live, else HDR (more than one iris value), else a single capture.
    void measure(FrameSpec spec);
    // Ends live mode. Live that ends by itself instead (its image sets failed: a recording
    // changed, of another size or gone, a projector lost; a projector too hot) is told in a
    // warningMessage "Live Stopped" with the camera's cause and the recording, once the state
    // poll or the work's end sees it.
    void stopLive();
    void setIris(std::uint64_t iris);
    // Stores the settings, hands them to the camera and emits settingsChanged.
    void applySettings(Settings settings);
    // Reads a recording that the settings give the replay camera in the frame checker, then
    // saves the settings in the settings store, stores them and hands them to the camera; without
    // a camera, one that replays the recording is made and connected. A recording that is refused
    // throws RuntimeException naming it and the cause, and nothing is saved, stored or handed on.
    void applyPreferences(Settings settings);
    // The settings a settings file holds over the current ones: what the file leaves out, the
    // internal settings among them, keeps its value. Kept and handed to the camera as by
    // applySettings.
    void loadSettings(const QString& path);
    void saveSettings(const QString& path);
    // Reads a TDF frame; the cloud data follows through pointCloudDataUpdated and the frame's
    // settings through settingsLoaded, then `ended` runs.
    void openFrame(const QString& path, WorkEnded ended = {});
    // The same for a file opened for its check: the frame is read from the copy that the
    // checker read, which stays until the read ended; failures name the file's path.
    void openFrame(std::shared_ptr<const CheckedFile> file, WorkEnded ended = {});
    // Writes the current frame as a TDF file; `ended` runs once it is written or failed.
    void saveFrame(const QString& path, WorkEnded ended = {});

    Settings settings() const;
    const CameraStatus& status() const;
    std::shared_ptr<CloudWithImagesAndMask> cloudData() const;
    // The current frame (last capture, live frame or opened file).
    Frame frame() const;
    // True while work runs on the worker thread.
    bool isBusy() const;
    // Reports that work and its progress.
    ControllerWork* work() const;

    // Reads the recording and calibration file that settings give the camera in the frame
    // checker, which writes them anew for the camera: at start-up, when the camera is connected,
    // when Preferences name them, when settings that name other files reach the camera, and
    // before each capture. The camera is given only those rewrites; the settings the controller
    // keeps, stores and shows name the user's files.
    RecordingCheck& recordingCheck() { return recordings; }
    // Ends every check of the controller in progress, and any later one, as abandoned: the user
    // ended the start or the program.
    void stopChecks();
    // The user was told in a box that the recording the settings name cannot be replayed (the
    // start's "Recording Error"): while the settings name it, finding no camera adds no
    // "No camera connected" box, which would tell the user to connect a camera.
    void setRecordingRefusalShown(const QString& recording);

    // Test seams: the dialogs, the folder taken for the program's own folder (where the
    // firmware updater, the camera drivers and "calib_data.yml" are looked for), and the checker.
    void setPrompts(ControllerPrompts prompts);
    void setProgramFolder(const QString& folder);
    void setFrameCheck(FrameCheck check);

Q_SIGNALS:
    void statusChanged(Talvo::CameraStatus status);
    void settingsChanged(Talvo::Settings settings);
    void deviceCloudUpdated(Talvo::DeviceCloud deviceCloud);
    void measurementUpdated(Talvo::Frame measurement);
    void deviceCloudsUpdatedHDR(QList<Talvo::DeviceCloud> deviceCloudList, Talvo::PointCloud pointCloud);
    void pointCloudDataUpdated(std::shared_ptr<Talvo::CloudWithImagesAndMask> cloudData);
    void infoMessage(QString title, QString text);
    void warningMessage(QString title, QString text);
    void temporaryStatusMessage(QString message);
    void settingsLoaded(Talvo::Settings settings);

public Q_SLOTS:
    void slotHandleMaskUpdate(cv::Mat_<uchar>& mask);

private Q_SLOTS:
    void slotHandleCameraInitialized();
    void slotHandleCameraInitializationFailed(QString errorMessage);
    void slotHandleFirstCameraConnected();
    void slotHandleCameraPollTimer();
    void slotHandleMeasurementUpdated(const Talvo::Frame& measurement);

private:
    friend class TalvoCameraInitializerThread;
    struct Outcome;
    struct Worker;
    class GuiQueue;

    void ensureCalibrationAndDriver();
    void stopCameraDetection();
    void startCameraDetection();
    // The replay camera that the settings ask for, added to the camera list, or nothing when the
    // list offers a camera already; throws RuntimeException with the reason when it cannot be
    // made. Stops the detection thread and the timers that connect, and starts the detection
    // again when it fails.
    std::optional<Camera> makeReplayCamera(const Settings& settings);
    void setCalibrationFile(const QString& path);
    void updateFirmware();
    Camera selectCamera(const std::vector<Camera>& cameras);
    static bool initializeCamera(Camera& camera, const Settings& settings, const ComputeDevice& device,
        const FrameCallback& callback, QString& errorText);
    void disconnectCamera();
    // Waits for the initializer thread that reported and deletes it.
    void endInitializer(TalvoCameraInitializerThread* thread);
    void updateStatus();
    void retryConnection(bool immediately);
    // Ends live acquisition, telling the user, once a file it replays changed since its check.
    void endLiveOnChangedFiles();
    void storeStatus(const CameraState& state);
    // Tells the user why live mode ended by itself, with the camera's cause read now.
    void tellLiveStopped();

    // Work on the worker thread; `done` runs on the GUI thread with what it produced. A failure
    // is thrown there instead.
    void runOnWorker(const QString& text, bool usesCamera, std::function<void(Outcome&)> work,
        std::function<void(Outcome&)> done = {}, WorkEnded ended = {});
    // Reads `read`, the file the user named `path`; `file` stays until the read ended.
    void readFrame(const QString& path, std::string read, std::shared_ptr<const CheckedFile> file, WorkEnded ended);
    void handSettingsToCamera(Settings settings, bool emitChanged);
    void requireCamera() const;
    void rebuildCloudData(Frame frame);

    void onFrame(Frame frame, CallbackGate& frameGate);
    void setCloudData(std::shared_ptr<CloudWithImagesAndMask> data);
    void setBusy(bool busy);
    void reportWorkProgress(const QString& text, int value, int maximum);

    Application* application;
    Camera camera;
    CameraStatus cameraStatus;
    Settings currentSettings;
    ComputeDevice computeDevice;
    // Set by the worker once a single capture succeeded, so that work queued behind it sees it.
    std::atomic<bool> hasCaptured{false};
    std::shared_ptr<CloudWithImagesAndMask> currentCloudData;
    Frame currentFrame;
    TalvoCameraDetectionThread* detectionThread = nullptr;
    QTimer* pollTimer = nullptr;

    ControllerPrompts prompts;
    QString programFolder;
    // Set when the controller goes, so that a check on one of its threads ends at once.
    std::shared_ptr<std::atomic<bool>> checksStopped = std::make_shared<std::atomic<bool>>(false);
    RecordingCheck recordings;
    TalvoCameraInitializerThread* initializerThread = nullptr;
    QTimer* retryTimer = nullptr;
    QString lastInitializationMessage;
    int immediateRetries = 0;
    // The live flag for the callback thread.
    std::atomic<bool> liveFlag{false};
    // Live mode was asked to end (stopLive, the controller going) since it last ran: its end is
    // no stop by itself.
    bool liveStopAsked = false;
    // The recording whose refusal the user was shown; empty when none.
    QString toldRefusal;
    std::shared_ptr<CallbackGate> gate;
    std::shared_ptr<GuiQueue> guiQueue;
    std::unique_ptr<Worker> worker;
    int pendingWork = 0;
    int pendingCameraWork = 0;
    bool hasComputeDevice = false;
    // Settings changed while the initializer ran, for the camera once it is connected.
    bool settingsPending = false;
    ControllerWork* workReports = nullptr;
    // The last progress of the controller's own work, shown again when a stage of the camera
    // inside it ends.
    struct {
        QString text;
        int value = 0;
        int maximum = 0;
    } workProgress;
};

} // namespace Talvo

Q_DECLARE_METATYPE(Talvo::Settings)
Q_DECLARE_METATYPE(Talvo::DeviceCloud)
Q_DECLARE_METATYPE(Talvo::Frame)
Q_DECLARE_METATYPE(Talvo::PointCloud)
Q_DECLARE_METATYPE(std::shared_ptr<Talvo::CloudWithImagesAndMask>)
