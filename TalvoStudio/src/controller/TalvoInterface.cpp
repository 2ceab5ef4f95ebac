#include <TalvoStudio/TalvoInterface.h>

#include "CaptureWork.h"
#include <TalvoStudio/StudioLog.h>
#include "ControllerRules.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/ReplayCamera.h>
#include <TalvoStudio/UiGuards.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/TreeFile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include <pthread.h>

namespace Talvo {

// What the camera API's threads may still reach of the controller: closed before the controller
// goes, so a frame or a progress report that comes later touches nothing of it. A live frame
// waits here until the GUI thread has taken it.
struct CallbackGate {
    std::mutex mutex;
    std::condition_variable handled;
    bool closed = false;
    std::uint64_t posted = 0;
    std::uint64_t taken = 0;

    void close()
    {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        handled.notify_all();
    }
};

// The worker thread: runs posted work one piece at a time in posting order. Each piece is
// destroyed on the worker right after it ran, so what it held (camera handles, settings, frames)
// goes on the thread that used it; standard primitives hand it over, which the thread checkers
// see.
struct TalvoInterface::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;

    Worker()
    {
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "TalvoCameraWork");
            run();
        });
    }

    ~Worker() { stop(); }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    // Lets the running piece end and drops the ones that wait.
    void stop()
    {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            dropped.swap(jobs);
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

namespace {

// Qt's queue of posted events grows on the thread that posts and is moved on the GUI thread,
// under a lock of Qt's own that thread checkers do not see. Their suppressions
// (tests/controller/tsan.supp) name postWake, which does nothing but call Qt: a report shows each
// call where it is made, so Qt is called from a function of its own below it, and no access of
// the controller's own code is named.
[[gnu::noinline]] void callPostEvent(QObject* receiver, QEvent* event) { QCoreApplication::postEvent(receiver, event); }

[[gnu::noinline]] void postWake(QObject* receiver, QEvent* wake) { callPostEvent(receiver, wake); }

} // namespace

// Work handed back to the GUI thread from any other: queued under a standard mutex, and run and
// destroyed on the GUI thread, which an empty event wakes. Closed before the controller goes;
// what comes later is dropped.
class TalvoInterface::GuiQueue {
public:
    explicit GuiQueue(QObject* parent) : receiver(new Receiver(this, parent)) {}

    void post(std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        if (closed)
            return;
        jobs.push_back(std::move(job));
        auto* wake = new QEvent(eventType());
        wakes.insert(wake);
        postWake(receiver, wake);
    }

    void close()
    {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex);
        closed = true;
        dropped.swap(jobs);
    }

private:
    class Receiver : public QObject {
    public:
        Receiver(GuiQueue* queue, QObject* parent) : QObject(parent), queue(queue) {}

        bool event(QEvent* event) override
        {
            // Told apart by the queue, under its lock, not by reading the event: it was made on
            // another thread and came through Qt's queue, which thread checkers cannot see.
            if (!queue->takeWake(event))
                return QObject::event(event);
            queue->runNext();
            return true;
        }

    private:
        GuiQueue* queue;
    };

    static QEvent::Type eventType()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }

    bool takeWake(QEvent* event)
    {
        std::lock_guard lock(mutex);
        return wakes.erase(event) > 0;
    }

    void runNext()
    {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex);
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    std::unordered_set<QEvent*> wakes;
    bool closed = false;
    Receiver* receiver;
};

struct TalvoInterface::Outcome : CaptureOutcome {
    std::exception_ptr error;
};

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<Talvo::CameraStatus>("Talvo::CameraStatus");
    qRegisterMetaType<Talvo::Settings>("Talvo::Settings");
    qRegisterMetaType<Talvo::DeviceCloud>("Talvo::DeviceCloud");
    qRegisterMetaType<Talvo::Frame>("Talvo::Frame");
    qRegisterMetaType<Talvo::PointCloud>("Talvo::PointCloud");
    qRegisterMetaType<QList<Talvo::DeviceCloud>>("QList<Talvo::DeviceCloud>");
    qRegisterMetaType<std::shared_ptr<Talvo::CloudWithImagesAndMask>>("std::shared_ptr<Talvo::CloudWithImagesAndMask>");
}

// Paths of the program's files, as the file system takes them.
std::string encodePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The interval of the state poll and of the retries of a camera that cannot be used.
constexpr int pollInterval = 3000;

} // namespace

// ---- threads ----

TalvoCameraDetectionThread::TalvoCameraDetectionThread(TalvoInterface* parent, Application* application)
    : QThread(parent), application(application)
{
    setObjectName(QStringLiteral("TalvoCameraDetection"));
}

TalvoCameraDetectionThread::~TalvoCameraDetectionThread() { stop = true; }

void TalvoCameraDetectionThread::run()
{
    while (!stop) {
        bool found = false;
        try {
            found = !application->cameras().empty();
        } catch (const std::exception& e) {
            StudioLog::logWarning(std::string("Failed to list the cameras: ") + Talvo::toString(e));
        }
        if (found) {
            if (!stop)
                Q_EMIT cameraAvailable();
            return;
        }
        // Short steps, so that a stop is seen at once.
        for (int waited = 0; waited < 500 && !stop; waited += 20)
            msleep(20);
    }
}

TalvoCameraInitializerThread::TalvoCameraInitializerThread(
    TalvoInterface* controller, Camera camera, Settings settings, ComputeDevice device, FrameCallback callback)
    : QThread(controller),
      controller(controller),
      job(Job{std::move(camera), std::move(settings), std::move(device), std::move(callback)})
{
    setObjectName(QStringLiteral("TalvoCameraInitializer"));
}

TalvoCameraInitializerThread::~TalvoCameraInitializerThread()
{
    wait();
    // QThread's own end is not seen by thread checkers; this lock, taken last in run(), is.
    const std::lock_guard lock(ended);
}

void TalvoCameraInitializerThread::run()
{
    QString error;
    bool connected = false;
    // The recording and calibration file the camera would open read in the checker first; the
    // camera is given what the checker wrote of them.
    RecordingCheck& check = controller->recordings;
    if (const RecordingCheck::Handed handed = check.forCamera(job->settings); handed.failure)
        error = *handed.failure;
    else if (!TalvoInterface::initializeCamera(job->camera, handed.camera, job->device, job->callback, error))
        error = QString::fromLocal8Bit(check.named(error.toLocal8Bit().toStdString()).c_str());
    else
        connected = true;
    // What the connection used goes here, on the thread that used it, not later with the thread
    // object on the GUI thread.
    job.reset();
    const std::lock_guard lock(ended);
    if (connected)
        Q_EMIT initialized();
    else
        Q_EMIT initializationFailed(error);
}

// ---- controller ----

TalvoInterface::TalvoInterface(Application* application, QObject* parent)
    : QObject(parent),
      application(application),
      prompts(ControllerPrompts::standard()),
      programFolder(QCoreApplication::applicationDirPath()),
      gate(std::make_shared<CallbackGate>())
{
    workReports = new ControllerWork(this);
    guiQueue = std::make_shared<GuiQueue>(this);
    setFrameCheck(FrameCheck());
    worker = std::make_unique<Worker>();
    if (application == nullptr)
        throw ArgumentNullException("application");
    registerMetaTypes();
    if (TalvoQt::AppSettings* store = TalvoQt::AppSettings::instance())
        store->loadSettings(currentSettings);

    pollTimer = new QTimer(this);
    pollTimer->setInterval(pollInterval);
    connect(pollTimer, &QTimer::timeout, this, &TalvoInterface::slotHandleCameraPollTimer);

    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(pollInterval);
    connect(retryTimer, &QTimer::timeout, this, [this] { connectCamera(computeDevice); });

    // The callback thread waits on the gate until the frame was taken, and the gate lets it go
    // when the controller closes.
    // The frame goes to the GUI thread through the controller's own queue, not as a queued
    // signal's copy that only Qt's queue hands over.
    connect(
        this, &TalvoInterface::measurementUpdated, this,
        [this](const Talvo::Frame& frame) { guiQueue->post([this, frame] { slotHandleMeasurementUpdated(frame); }); },
        Qt::DirectConnection);
}

TalvoInterface::~TalvoInterface()
{
    checksStopped->store(true);
    gate->close();
    guiQueue->close();
    pollTimer->stop();
    retryTimer->stop();
    if (detectionThread) {
        detectionThread->requestStop();
        detectionThread->wait();
        delete detectionThread;
        detectionThread = nullptr;
    }
    delete initializerThread;
    worker->stop();

    try {
        camera.setProgressCallback({});
    } catch (...) {
    }
    try {
        camera.setFrameCallback({});
    } catch (...) {
    }
    liveStopAsked = true;
    if (cameraStatus.live || liveFlag) {
        try {
            StudioLog::logInfo("Stopping live acquisition");
            camera.stopLive();
            liveFlag = false;
            updateStatus();
            Q_EMIT statusChanged(cameraStatus);
        } catch (const std::exception& e) {
            StudioLog::logError(std::string("Failed to stop live acquisition: ") + Talvo::toString(e));
        } catch (...) {
        }
    }
}

void TalvoInterface::setPrompts(ControllerPrompts newPrompts)
{
    const ControllerPrompts standard = ControllerPrompts::standard();
    if (!newPrompts.confirmFirmwareUpdate)
        newPrompts.confirmFirmwareUpdate = standard.confirmFirmwareUpdate;
    if (!newPrompts.information)
        newPrompts.information = standard.information;
    if (!newPrompts.chooseItem)
        newPrompts.chooseItem = standard.chooseItem;
    if (!newPrompts.openFileName)
        newPrompts.openFileName = standard.openFileName;
    if (!newPrompts.quit)
        newPrompts.quit = standard.quit;
    prompts = std::move(newPrompts);
}

void TalvoInterface::setProgramFolder(const QString& folder) { programFolder = folder; }

void TalvoInterface::stopChecks() { checksStopped->store(true); }

void TalvoInterface::setRecordingRefusalShown(const QString& recording) { toldRefusal = recording; }

void TalvoInterface::setFrameCheck(FrameCheck check)
{
    check.setStop(checksStopped);
    recordings.setFrameCheck(std::move(check));
}

Settings TalvoInterface::settings() const { return currentSettings; }

const CameraStatus& TalvoInterface::status() const { return cameraStatus; }

std::shared_ptr<CloudWithImagesAndMask> TalvoInterface::cloudData() const { return currentCloudData; }

Frame TalvoInterface::frame() const { return currentFrame; }

bool TalvoInterface::isBusy() const { return pendingWork > 0; }

ControllerWork* TalvoInterface::work() const { return workReports; }

// ---- connecting ----

void TalvoInterface::connectCamera(ComputeDevice device)
{
    pollTimer->stop();
    retryTimer->stop();
    stopCameraDetection();
    if (initializerThread)
        initializerThread->wait();
    computeDevice = std::move(device);
    hasComputeDevice = true;
    cameraStatus.available = false;
    cameraStatus.connected = false;
    Q_EMIT statusChanged(cameraStatus);

    ensureCalibrationAndDriver();

    const std::vector<Camera> cameras = application->cameras();
    if (cameras.empty()) {
        const std::string& named = currentSettings.getSettingsInternal().camera().measurementFile().value();
        if (!toldRefusal.isEmpty() && QFile::decodeName(named.c_str()) == toldRefusal)
            StudioLog::logInfo("No camera connected: the recording " + named + " was refused");
        else
            Q_EMIT infoMessage(QStringLiteral("No camera connected"),
                QStringLiteral("You need to connect a camera to do measurements."));
        startCameraDetection();
        return;
    }

    camera = selectCamera(cameras);

    if (camera.firmwareVersion() != Controller::requiredFirmware) {
        updateFirmware();
        return;
    }

    std::weak_ptr<CallbackGate> weakGate = gate;
    FrameCallback callback = [this, weakGate](Frame frame) {
        if (std::shared_ptr<CallbackGate> alive = weakGate.lock())
            onFrame(std::move(frame), *alive);
    };
    auto* thread = new TalvoCameraInitializerThread(this, camera, currentSettings, computeDevice, std::move(callback));
    initializerThread = thread;
    settingsPending = false;
    // The results come to the GUI thread through the controller's own queue, and the thread is
    // deleted there once it ended, so that everything it made is handed over in ways the thread
    // checkers see.
    std::weak_ptr<GuiQueue> weakQueue = guiQueue;
    auto toGui = [weakQueue](std::function<void()> job) {
        if (std::shared_ptr<GuiQueue> queue = weakQueue.lock())
            queue->post(std::move(job));
    };
    connect(
        thread, &TalvoCameraInitializerThread::initialized, this,
        [this, thread, toGui] {
            toGui([this, thread] {
                endInitializer(thread);
                slotHandleCameraInitialized();
            });
        },
        Qt::DirectConnection);
    connect(
        thread, &TalvoCameraInitializerThread::initializationFailed, this,
        [this, thread, toGui](const QString& error) {
            toGui([this, thread, error] {
                endInitializer(thread);
                slotHandleCameraInitializationFailed(error);
            });
        },
        Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
}

void TalvoInterface::stopCameraDetection()
{
    // One thread lists the cameras at a time.
    if (detectionThread) {
        detectionThread->requestStop();
        detectionThread->wait();
    }
}

void TalvoInterface::startCameraDetection()
{
    delete detectionThread;
    detectionThread = new TalvoCameraDetectionThread(this, application);
    connect(detectionThread, &TalvoCameraDetectionThread::cameraAvailable, this,
        &TalvoInterface::slotHandleFirstCameraConnected);
    detectionThread->start(QThread::InheritPriority);
}

std::optional<Camera> TalvoInterface::makeReplayCamera(const Settings& settings)
{
    // Nothing connects meanwhile: the check below may run the event loop.
    pollTimer->stop();
    retryTimer->stop();
    stopCameraDetection();
    try {
        if (!application->cameras().empty())
            return std::nullopt;
        ReplayCameraOffer offer = offerReplayCamera(*application, settings, recordings);
        if (!offer.camera)
            throw RuntimeException(offer.failure);
        return std::move(offer.camera);
    } catch (...) {
        // Nothing was made: the wait for a camera goes on as before.
        startCameraDetection();
        throw;
    }
}

void TalvoInterface::ensureCalibrationAndDriver()
{
    const SettingsInternal& internal = currentSettings.getSettingsInternal();
    if (static_cast<int>(internal.global().productRevision().value()) < 3) {
        const QString stored = QString::fromStdString(internal.measurement().calibrationFile().value());
        if (stored.isEmpty() || !QFileInfo::exists(stored)) {
            QString found;
            const QString beside = programFolder + "/calib_data.yml";
            if (QFileInfo::exists(beside)) {
                found = beside;
            } else {
                Q_EMIT warningMessage(QStringLiteral("Calibration file"),
                    QStringLiteral("No calibration file found. Please specify a calibration file in YML format now."));
                const QString chosen = prompts.openFileName(QStringLiteral("Load calibration file:"),
                    QDir::currentPath(), QStringLiteral("Calibration file (*.yml);;"));
                if (!chosen.isEmpty() && QFileInfo::exists(chosen))
                    found = chosen;
            }
            if (!found.isEmpty())
                setCalibrationFile(found);
        }
    }

    const QString driver = QString::fromStdString(internal.camera().driver().toString());
    if (!Controller::findDriverLibrary(programFolder, driver))
        throw IOException("Camera driver '" + driver.toStdString() + "' not found: no libTalvoCamera"
            + driver.toStdString() + ".so in "
            + encodePath(Controller::driverFolders(programFolder).join(QStringLiteral(", "))));
    StudioLog::logInfo("Using camera driver: '" + driver.toStdString() + "'");
}

void TalvoInterface::setCalibrationFile(const QString& path)
{
    Settings changed = currentSettings;
    changed.getSettingsInternal().set(SettingsInternal::Measurement::CalibrationFile::path, path.toStdString());
    if (TalvoQt::AppSettings* store = TalvoQt::AppSettings::instance())
        store->saveSettings(changed);
    TalvoQt::WaitCursor waitCursor;
    currentSettings = changed;
    // Without a camera yet, the settings reach it when it is connected.
    if (camera.state().isConnected().value())
        handSettingsToCamera(changed, true);
    else
        Q_EMIT settingsChanged(changed);
}

Camera TalvoInterface::selectCamera(const std::vector<Camera>& cameras)
{
    if (cameras.empty())
        throw LogicException("The camera selection list should never be empty.");
    if (cameras.size() == 1)
        return cameras.front();
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Camera& listed : cameras)
        keys.emplace_back(listed.modelName(), listed.serialNumber().toString());
    const std::map<QString, std::size_t> choices = Controller::cameraChoices(keys);
    QStringList items;
    for (const auto& entry : choices)
        items << entry.first;
    const std::optional<QString> chosen
        = prompts.chooseItem(QStringLiteral("Multiple Cameras Detected"), QStringLiteral("Select camera:"), items);
    if (chosen) {
        const auto found = choices.find(*chosen);
        if (found != choices.end())
            return cameras[found->second];
    }
    Q_EMIT infoMessage(QStringLiteral("Camera selection"),
        QStringLiteral("No camera was explictly selected - using the first available camera."));
    return cameras.front();
}

void TalvoInterface::updateFirmware()
{
    if (!prompts.confirmFirmwareUpdate()) {
        prompts.quit();
        return;
    }
    // Started by its path beside the program, never looked up on the search path.
    const QString program = Controller::firmwareUpdaterProgram(programFolder);
    StudioLog::logInfo("Launching the firmware updater: " + encodePath(program));
    const int exitCode = QProcess::execute(program, QStringList());
    if (const std::optional<std::string> failure = Controller::firmwareUpdaterFailure(exitCode))
        throw RuntimeException(*failure);
    StudioLog::logInfo("Firmware updater exited successfully");
    prompts.information(QStringLiteral("Restart required"),
        QStringLiteral("To reload cameras using the new firmware this application needs to be restarted"));
    prompts.quit();
}

bool TalvoInterface::initializeCamera(Camera& camera, const Settings& settings, const ComputeDevice& device,
    const FrameCallback& callback, QString& errorText)
{
    try {
        const auto revision = settings.getSettingsInternal().global().productRevision();
        camera.setSettings(settings);
        if (static_cast<int>(revision.value()) < 3)
            throw LogicException("Pre Rev3 camera is not supported (rev. " + revision.toString() + ")");
        camera.connect();
        camera.setComputeDevice(device);
        camera.setFrameCallback(callback);
        return true;
    } catch (const std::exception& e) {
        errorText = QString::fromStdString(Talvo::toString(e));
    } catch (...) {
        errorText = QStringLiteral("Unknown exception");
    }
    return false;
}

void TalvoInterface::endInitializer(TalvoCameraInitializerThread* thread)
{
    if (initializerThread == thread)
        initializerThread = nullptr;
    delete thread;
}

void TalvoInterface::slotHandleCameraInitialized()
{
    initializerThread = nullptr;
    updateStatus();
    Q_EMIT statusChanged(cameraStatus);
    if (cameraStatus.available) {
        lastInitializationMessage.clear();
        immediateRetries = 0;
        // The progress of slow projector work reaches the windows through the controller.
        std::weak_ptr<GuiQueue> weakQueue = guiQueue;
        camera.setProgressCallback([this, weakQueue](int, const std::string& text, double progress, bool done) {
            std::shared_ptr<GuiQueue> queue = weakQueue.lock();
            if (!queue)
                return;
            const QString shown = QString::fromStdString(text);
            const int value = static_cast<int>(progress * 100.0);
            queue->post([this, shown, value, done] {
                // A finished stage gives the status back to the work it was part of.
                if (done)
                    Q_EMIT workReports->progressChanged(workProgress.text, workProgress.value, workProgress.maximum);
                else
                    Q_EMIT workReports->progressChanged(shown, value, 100);
            });
        });
        pollTimer->start();
        if (settingsPending) {
            settingsPending = false;
            handSettingsToCamera(currentSettings, false);
        }
        return;
    }
    retryConnection(immediateRetries == 0);
}

void TalvoInterface::slotHandleCameraInitializationFailed(QString errorMessage)
{
    initializerThread = nullptr;
    const QString message = Controller::initializationFailureMessage(errorMessage);
    // The same failure again is not put in front of the user again.
    if (message != lastInitializationMessage) {
        lastInitializationMessage = message;
        Q_EMIT infoMessage(QStringLiteral("No camera connected"), message);
    }
    retryConnection(false);
}

void TalvoInterface::retryConnection(bool immediately)
{
    if (immediately) {
        ++immediateRetries;
        connectCamera(computeDevice);
        return;
    }
    // A camera that keeps failing is tried again at the poll interval, not in a tight loop.
    retryTimer->start();
}

void TalvoInterface::slotHandleFirstCameraConnected() { connectCamera(computeDevice); }

void TalvoInterface::slotHandleCameraPollTimer()
{
    // The camera is busy with work; its state comes with the work's end, and the windows hear
    // the last one meanwhile.
    if (pendingCameraWork > 0) {
        Q_EMIT statusChanged(cameraStatus);
        return;
    }
    const bool wasAvailable = cameraStatus.available;
    updateStatus();
    if (!cameraStatus.available) {
        if (wasAvailable)
            disconnectCamera();
        else
            connectCamera(computeDevice);
    }
    Q_EMIT statusChanged(cameraStatus);
    endLiveOnChangedFiles();
}

void TalvoInterface::endLiveOnChangedFiles()
{
    // Live replays what was checked; a file changed since is checked before it is replayed,
    // which the next capture does. The stop is camera work: the poll waits until it is done.
    if (!cameraStatus.live)
        return;
    const std::optional<QString> changed = recordings.changedSinceCheck(currentSettings);
    if (!changed)
        return;
    StudioLog::logWarning(changed->toLocal8Bit().toStdString() + "; live acquisition ends");
    stopLive();
    Q_EMIT warningMessage(QStringLiteral("Recording Error"),
        *changed + QStringLiteral(".\nLive acquisition ended. The next capture checks the file again before it is replayed."));
}

void TalvoInterface::disconnectCamera()
{
    if (!cameraStatus.connected)
        return;
    try {
        camera.disconnect();
    } catch (const std::exception& e) {
        Q_EMIT warningMessage(QStringLiteral("Error"), QString::fromStdString(Talvo::toString(e)));
    }
}

void TalvoInterface::updateStatus() { storeStatus(camera.state()); }

void TalvoInterface::storeStatus(const CameraState& state)
{
    const bool wasLive = cameraStatus.live;
    cameraStatus.available = state.isAvailable().value();
    cameraStatus.connected = state.isConnected().value();
    cameraStatus.live = state.live().value();
    liveFlag = cameraStatus.live;
    if (cameraStatus.live)
        liveStopAsked = false;
    else if (wasLive && !liveStopAsked)
        tellLiveStopped();
    const auto& temperature = state.temperature();
    cameraStatus.generalTemperature = static_cast<float>(temperature.general().value());
    // The camera API reports a component without a sensor as 0.0; shown as no reading.
    const auto component
        = [](double value) { return value == 0.0 ? CameraStatus::noReading : static_cast<float>(value); };
    cameraStatus.lensTemperature = component(temperature.lens().value());
    cameraStatus.ledTemperature = component(temperature.led().value());
    cameraStatus.pcbTemperature = component(temperature.pcb().value());
    cameraStatus.dmdTemperature = component(temperature.dmd().value());
}

void TalvoInterface::tellLiveStopped()
{
    QString cause;
    try {
        // The camera replays the checker's rewrite; the user knows the file by its own name.
        cause = QString::fromLocal8Bit(recordings.named(camera.liveStopCause()).c_str());
    } catch (const std::exception& e) {
        StudioLog::logWarning(std::string("Failed to ask the camera why live capture stopped: ") + Talvo::toString(e));
    }
    QString text = cause.isEmpty() ? QStringLiteral("Live capture stopped by itself.") : cause;
    const SettingsInternal::Camera& chosen = currentSettings.getSettingsInternal().camera();
    if (chosen.driver() == SettingsInternal::Camera::Driver::netCDF && !chosen.measurementFile().value().empty()) {
        const QString recording = QFile::decodeName(chosen.measurementFile().value().c_str());
        if (!text.contains(recording))
            text += QStringLiteral("\nThe recording replayed: %1").arg(recording);
    }
    text += QStringLiteral("\nStart Live again once that is mended.");
    // Told once the state is stored and the poll or the work that saw it ended: the box runs an
    // event loop of its own.
    QTimer::singleShot(0, this, [this, text] { Q_EMIT warningMessage(QStringLiteral("Live Stopped"), text); });
}

// ---- work on the worker thread ----

void TalvoInterface::setBusy(bool busy) { Q_EMIT workReports->busyChanged(busy); }

void TalvoInterface::reportWorkProgress(const QString& text, int value, int maximum)
{
    workProgress = {text, value, maximum};
    Q_EMIT workReports->progressChanged(text, value, maximum);
}

void TalvoInterface::runOnWorker(const QString& text, bool usesCamera, std::function<void(Outcome&)> work,
    std::function<void(Outcome&)> done, WorkEnded ended)
{
    ++pendingWork;
    if (usesCamera)
        ++pendingCameraWork;
    if (pendingWork == 1)
        setBusy(true);
    reportWorkProgress(text, 0, 0);
    std::weak_ptr<GuiQueue> weakQueue = guiQueue;
    worker->post([this, weakQueue, usesCamera, work = std::move(work), done = std::move(done),
                     ended = std::move(ended)]() mutable {
        auto outcome = std::make_shared<Outcome>();
        try {
            work(*outcome);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        std::shared_ptr<GuiQueue> queue = weakQueue.lock();
        if (!queue)
            return;
        queue->post([this, usesCamera, done = std::move(done), ended = std::move(ended), outcome] {
            std::exception_ptr failure = outcome->error;
            try {
                if (done)
                    done(*outcome);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
            --pendingWork;
            if (usesCamera)
                --pendingCameraWork;
            if (pendingWork == 0)
                setBusy(false);
            if (ended)
                ended(failure);
            else if (failure)
                std::rethrow_exception(failure);
        });
    });
}

void TalvoInterface::requireCamera() const
{
    if (!cameraStatus.available || initializerThread)
        throw RuntimeException("No camera connected");
}

void TalvoInterface::setCloudData(std::shared_ptr<CloudWithImagesAndMask> data)
{
    currentCloudData = std::move(data);
    Q_EMIT pointCloudDataUpdated(currentCloudData);
}

namespace {

void capture(CaptureContext& context, const FrameSpec& spec, CaptureKind kind, CaptureOutcome& outcome)
{
    switch (kind) {
    case CaptureKind::Raw:
        captureRaw(context, spec, outcome);
        break;
    case CaptureKind::Live:
        startLive(context, spec, outcome);
        break;
    case CaptureKind::HDR:
        captureHDR(context, spec, outcome);
        break;
    case CaptureKind::Single:
        captureSingle(context, spec, outcome);
        break;
    }
}

// The files the camera reads, as its settings name them.
std::pair<std::string, std::string> filesOf(const Settings& settings)
{
    const SettingsInternal& internal = settings.getSettingsInternal();
    return {internal.camera().measurementFile().value(), internal.measurement().calibrationFile().value()};
}

// Runs camera work whose failures name the user's files, not what the checker wrote of them.
void namedByUser(const RecordingCheck& check, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        const std::string text = Talvo::toString(e);
        const std::string named = check.named(text);
        if (named == text)
            throw;
        throw RuntimeException(named);
    }
}

} // namespace

void TalvoInterface::measure(FrameSpec spec)
{
    requireCamera();
    CaptureContext context{camera, currentSettings, &hasCaptured};
    const CaptureKind kind = captureKind(spec);
    QString text;
    switch (kind) {
    case CaptureKind::Raw:
        text = QStringLiteral("Capturing a raw frame");
        break;
    case CaptureKind::Live:
        text = QStringLiteral("Starting live acquisition");
        break;
    case CaptureKind::HDR:
        text = QStringLiteral("Capturing an HDR series");
        break;
    case CaptureKind::Single:
        text = QStringLiteral("Capturing");
        break;
    }
    std::weak_ptr<GuiQueue> weakQueue = guiQueue;
    context.progress = [this, weakQueue](const QString& shown, int value, int maximum) {
        if (std::shared_ptr<GuiQueue> queue = weakQueue.lock())
            queue->post([this, shown, value, maximum] { reportWorkProgress(shown, value, maximum); });
    };
    context.liveFlag = &liveFlag;
    runOnWorker(
        text, true,
        [context, spec, kind, check = &recordings](Outcome& outcome) mutable {
            // The files the camera replays, renamed over or written anew since their check, are
            // checked again, and the camera is given what the checker wrote of them.
            const Settings replayed = context.camera.settings();
            const RecordingCheck::Handed handed = check->forCamera(check->forUser(replayed));
            if (handed.failure)
                throw RuntimeException(handed.failure->toLocal8Bit().toStdString());
            namedByUser(*check, [&] {
                if (filesOf(handed.camera) != filesOf(replayed))
                    context.camera.setSettings(handed.camera);
                capture(context, spec, kind, outcome);
            });
        },
        [this](Outcome& outcome) {
            if (outcome.frame)
                currentFrame = *outcome.frame;
            if (outcome.captured)
                hasCaptured = true;
            if (outcome.cloudData)
                setCloudData(outcome.cloudData);
            if (outcome.deviceCloud)
                Q_EMIT deviceCloudUpdated(*outcome.deviceCloud);
            if (outcome.hdrClouds)
                Q_EMIT deviceCloudsUpdatedHDR(*outcome.hdrClouds, outcome.hdrCloud);
            if (outcome.state) {
                storeStatus(*outcome.state);
                Q_EMIT statusChanged(cameraStatus);
            }
        });
}

void TalvoInterface::stopLive()
{
    liveStopAsked = true;
    Camera handle = camera;
    runOnWorker(
        QStringLiteral("Stopping live acquisition"), true,
        [handle, flag = &liveFlag](Outcome& outcome) mutable {
            StudioLog::logInfo("Stopping live acquisition");
            handle.stopLive();
            *flag = false;
            outcome.state = handle.state();
        },
        [this](Outcome& outcome) {
            if (outcome.state) {
                storeStatus(*outcome.state);
                Q_EMIT statusChanged(cameraStatus);
            }
        });
}

void TalvoInterface::setIris(std::uint64_t iris)
{
    // While the camera connects or without one there is nothing to move.
    if (!cameraStatus.available || initializerThread)
        return;
    Camera handle = camera;
    runOnWorker(
        QStringLiteral("Setting the iris"), true, [handle, iris](Outcome&) mutable { applyIris(handle, iris); });
}

void TalvoInterface::handSettingsToCamera(Settings settings, bool emitChanged)
{
    if (initializerThread) {
        // The initializer took its copy already; these follow once it is done.
        settingsPending = true;
        if (emitChanged)
            Q_EMIT settingsChanged(settings);
        return;
    }
    Camera handle = camera;
    runOnWorker(
        QStringLiteral("Applying the settings"), true,
        [handle, settings, check = &recordings](Outcome&) mutable {
            // Another recording or calibration file reads in the checker before the camera is
            // given what the checker wrote of it. A camera that is not connected is given no
            // refused files: its next connection checks them and says why.
            const RecordingCheck::Handed handed = check->forCamera(settings);
            if (handed.failure) {
                if (handle.state().isConnected().value())
                    throw RuntimeException(handed.failure->toLocal8Bit().toStdString());
                return;
            }
            namedByUser(*check, [&] { handle.setSettings(handed.camera); });
        },
        [this, settings, emitChanged](Outcome& outcome) {
            if (emitChanged && !outcome.error)
                Q_EMIT settingsChanged(settings);
        });
}

void TalvoInterface::applySettings(Settings settings)
{
    TalvoQt::WaitCursor waitCursor;
    currentSettings = settings;
    handSettingsToCamera(std::move(settings), true);
}

void TalvoInterface::applyPreferences(Settings settings)
{
    TalvoQt::WaitCursor waitCursor;
    // Everything that can refuse the recording comes before anything is kept: a refused one is
    // neither stored nor given to the camera, and the dialog keeps what was entered.
    const QString notApplied = QStringLiteral("\nThe preferences were not applied.");
    if (const std::optional<QString> refused = recordings.failure(settings))
        throw RuntimeException((*refused + notApplied).toLocal8Bit().toStdString());
    const bool connected = cameraStatus.available || initializerThread != nullptr;
    const SettingsInternal::Camera& chosen = settings.getSettingsInternal().camera();
    // A recording named while no camera is connected becomes the camera now, as one stored is at
    // start-up; the detection thread, which lists the cameras too, stops meanwhile.
    const bool replay = !connected && hasComputeDevice && chosen.driver() == SettingsInternal::Camera::Driver::netCDF
        && !chosen.measurementFile().value().empty();
    // Holds the new camera connected until the controller holds it.
    std::optional<Camera> made;
    if (replay) {
        try {
            made = makeReplayCamera(settings);
        } catch (const std::exception& e) {
            throw RuntimeException(Talvo::toString(e) + notApplied.toStdString());
        }
    }
    if (TalvoQt::AppSettings* store = TalvoQt::AppSettings::instance())
        store->saveSettings(settings);
    currentSettings = settings;
    if (replay) {
        connectCamera(computeDevice);
        return;
    }
    // Without a camera the settings reach it when it is connected.
    if (connected)
        handSettingsToCamera(std::move(settings), false);
}

void TalvoInterface::loadSettings(const QString& path)
{
    // A settings file holds the capture settings, and may leave some of them out; everything it
    // does not hold keeps the program's value, so loading never chooses another camera driver,
    // recording or calibration.
    Settings loaded = currentSettings;
    TypedTree::readFile(
        encodePath(path), "settings", Settings::name, [&](const std::string& text) { loaded.setFromString(text); });
    TalvoQt::WaitCursor waitCursor;
    currentSettings = loaded;
    handSettingsToCamera(std::move(loaded), true);
}

void TalvoInterface::saveSettings(const QString& path) { currentSettings.save(encodePath(path)); }

void TalvoInterface::openFrame(const QString& path, WorkEnded ended)
{
    readFrame(path, encodePath(path), {}, std::move(ended));
}

void TalvoInterface::openFrame(std::shared_ptr<const CheckedFile> file, WorkEnded ended)
{
    const QString path = file->path();
    std::string read = file->copyPath();
    readFrame(path, std::move(read), std::move(file), std::move(ended));
}

void TalvoInterface::readFrame(
    const QString& path, std::string read, std::shared_ptr<const CheckedFile> file, WorkEnded ended)
{
    const std::optional<ComputeDevice> device = hasComputeDevice ? std::optional(computeDevice) : std::nullopt;
    const Settings stored = currentSettings;
    runOnWorker(
        QStringLiteral("Opening %1").arg(QFileInfo(path).fileName()), false,
        [read, file, device, stored](Outcome& outcome) {
            try {
                // Read and built apart, so that a file that fails leaves the shown frame as it was.
                Frame opened = device ? Frame(read, *device) : Frame(read);
                std::shared_ptr<CloudWithImagesAndMask> data = makeCloudData(opened.getPointCloud(), stored);
                data->applyMask();
                outcome.settings = opened.settings();
                outcome.cloudData = std::move(data);
                outcome.frame = std::move(opened);
            } catch (const std::exception& e) {
                // The user named the file, not the copy it was read from.
                const std::string text = Talvo::toString(e);
                if (!file || text.find(read) == std::string::npos)
                    throw;
                throw RuntimeException(file->named(text));
            }
        },
        [this](Outcome& outcome) {
            if (!outcome.frame || !outcome.cloudData)
                return;
            currentFrame = *outcome.frame;
            setCloudData(outcome.cloudData);
            Q_EMIT settingsLoaded(*outcome.settings);
        },
        std::move(ended));
}

void TalvoInterface::saveFrame(const QString& path, WorkEnded ended)
{
    const std::string file = encodePath(path);
    const Frame saved = currentFrame;
    runOnWorker(
        QStringLiteral("Saving %1").arg(QFileInfo(path).fileName()), false,
        [file, saved](Outcome&) { saved.save(file); }, {}, std::move(ended));
}

// ---- frames from the camera ----

void TalvoInterface::onFrame(Frame frame, CallbackGate& frameGate)
{
    // While the gate is open the controller cannot go; once it waits, only the gate is used.
    std::unique_lock lock(frameGate.mutex);
    if (frameGate.closed)
        return;
    if (liveFlag)
        Q_EMIT deviceCloudUpdated(frame.deviceCloud());
    const std::uint64_t ticket = ++frameGate.posted;
    Q_EMIT measurementUpdated(frame);
    frameGate.handled.wait(lock, [&] { return frameGate.closed || frameGate.taken >= ticket; });
}

void TalvoInterface::slotHandleMeasurementUpdated(const Talvo::Frame& measurement)
{
    Frame taken;
    {
        // The frame is read only under the gate's lock, which the callback thread held while it
        // handed the frame over: taken by reference, so nothing reads it before.
        std::lock_guard lock(gate->mutex);
        taken = measurement;
        currentFrame = taken;
        ++gate->taken;
    }
    gate->handled.notify_all();
    if (!liveFlag)
        rebuildCloudData(std::move(taken));
}

void TalvoInterface::rebuildCloudData(Frame frame)
{
    const Settings stored = currentSettings;
    runOnWorker(
        QStringLiteral("Preparing the images"), false,
        [frame, stored](Outcome& outcome) {
            DeviceCloud cloud = frame.deviceCloud();
            outcome.cloudData = makeCloudData(cloud.copyToCPU(), stored);
            outcome.deviceCloud = std::move(cloud);
        },
        [this](Outcome& outcome) {
            if (outcome.cloudData)
                setCloudData(outcome.cloudData);
            if (outcome.deviceCloud)
                Q_EMIT deviceCloudUpdated(*outcome.deviceCloud);
        });
}

void TalvoInterface::slotHandleMaskUpdate(cv::Mat_<uchar>& mask)
{
    if (!currentCloudData)
        return;
    currentCloudData->setMask(mask);
    currentCloudData->applyMask();
    Q_EMIT pointCloudDataUpdated(currentCloudData);
}

} // namespace Talvo
