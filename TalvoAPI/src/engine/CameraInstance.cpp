#include "engine/CameraInstance.h"

#include "ApiLog.h"
#include "engine/LegacyCameraWrapper.h"
#include "settings/DefaultSettings.h"

#include <LightCrafter/LightCrafter4500.h>
#include <LightCrafter/TemperatureRegulator.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/StdAbortThread.h>
#include <TalvoCommon/Version.h>

#include <sstream>

#include <sys/stat.h>

namespace Talvo {

namespace {

// The unit information of a projector board without EEPROM.
EEPROMInfo infoWithoutEeprom(const std::string& path)
{
    EEPROMInfo info;
    info.modelName = "FormSculptor 3D";
    info.usbPath = path;
    info.revision = CameraRevision(0, 0);
    return info;
}

GcpsConfiguration defaultPatternConfiguration()
{
    GcpsConfiguration configuration;
    configuration.setPatternMode(PatternMode::GrayCodeAndPhaseShift);
    configuration.setDirection(PatternDirection::Vertical);
    configuration.setGrayCodeType(GrayCodeType::Normalized);
    configuration.setGrayCodeBits(6);
    configuration.setPhaseShiftSteps(5);
    configuration.setIntensityUpperLimit(255);
    configuration.setIntensityLowerLimit(80);
    configuration.setDecreasingPhase(true);
    configuration.setSpikeRemovalEnabled(true);
    configuration.setTransposed(false);
    configuration.setSpikeThreshold(0.6f);
    configuration.setSpikeWindow(6);
    return configuration;
}

} // namespace

CameraInstance::CameraInstance()
{
    settingsStorage = std::make_unique<TSettingsStorage>();
    settingsStorage->connectSettings(Detail::createDefaultSettings());
    settingsStorage->initializeExpertSettings(Detail::createDefaultExpertSettings());
    // Before the masks exist, so that seeding the live tree changes nothing.
    mergeTypedSettings(typedSettings, true);
    Detail::initializeSeverities(*settingsStorage);

    const GcpsConfiguration configuration = defaultPatternConfiguration();
    TALVO_API_LOG_DEBUG("Constructing Talvo");
    callbackThread
        = std::thread(StdAbortThread([channel = callbacks, this] { callbackInvocationThreadLoop(channel, this); }));
    measurement.setConfiguration(configuration);
}

CameraInstance::~CameraInstance()
{
    close();
    // The driver object goes before the factory releases the plug-in that made it.
    camera.reset();
}

void CameraInstance::close()
{
    const std::thread::id me = std::this_thread::get_id();
    bool onCallbackThread = false;
    {
        std::lock_guard<std::mutex> lock(callbacks->mutex);
        onCallbackThread = callbacks->thread == me;
    }
    // From inside the progress callback: the operation that reported it still uses the hardware
    // further up this thread's stack.
    const bool insideOperation = workMutex.heldByCurrentThread();
    {
        // Two closes at once would join the same threads. The second waits until the first has
        // ended the engine, unless the first may be waiting for it: from inside a callback, from
        // within the first one, or from inside an operation, which the first waits for, it
        // returns at once. A deferred close is taken over by one outside an operation.
        std::unique_lock<std::mutex> lock(closeMutex);
        if (closingThread != std::thread::id() && (insideOperation || !closeDeferred)) {
            if (!onCallbackThread && closingThread != me && !insideOperation)
                closeCondition.wait(lock, [&] { return closingThread == std::thread::id(); });
            return;
        }
        closingThread = me;
        closeDeferred = insideOperation;
        if (insideOperation)
            deferredBy = me;
        closeBegun = true;
    }
    if (insideOperation) {
        // No callback starts from now on. The callback thread is joined once the operation is
        // out: a callback in progress may be waiting for the work mutex this thread holds.
        raiseCallbackStop();
        return;
    }
    endEngine();
}

void CameraInstance::endEngine() noexcept
{
    // Whatever fails, the close ends, so that a close waiting for it returns.
    try {
        // First, so that the last state change of release reaches no client.
        stopCallbackInvocationThread();
        release();
    } catch (const std::exception& e) {
        try {
            TALVO_API_LOG_ERROR(std::string("Failed to release the camera: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(closeMutex);
    closingThread = std::thread::id();
    deferredBy = std::thread::id();
    closeCondition.notify_all();
}

void CameraInstance::endDeferredClose() noexcept
{
    try {
        // An operation nested in the progress callback of another one is not the last out.
        if (workMutex.heldByCurrentThread())
            return;
        {
            std::lock_guard<std::mutex> lock(closeMutex);
            if (deferredBy != std::this_thread::get_id())
                return;
        }
        close();
    } catch (...) {
    }
}

CameraInstance::OperationLock::OperationLock(CameraInstance& engine, const char* name)
    : engine(engine), previous(nullptr)
{
    engine.workMutex.lock();
    previous = engine.operationName;
    engine.operationName = name;
}

CameraInstance::OperationLock::~OperationLock()
{
    engine.operationName = previous;
    engine.workMutex.unlock();
    engine.endDeferredClose();
}

void CameraInstance::reportProgress(int stage, const char* text)
{
    // Called without the callback lock: a disconnect from inside the callback stops the
    // callback thread under that lock, and other threads' callbacks must not wait for this one.
    ProgressCallback report;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        report = progressCallback;
    }
    for (const double progress : {0.0, 1.0}) {
        refuseIfClosing();
        if (report)
            report(stage, text, progress, progress == 1.0);
    }
    refuseIfClosing();
}

void CameraInstance::refuseIfClosing() const
{
    if (!closeBegun)
        return;
    throw RuntimeException(
        std::string("The camera was disconnected") + (operationName ? std::string(" during ") + operationName : ""));
}

std::vector<Camera> CameraInstance::getUnusedCameras()
{
    std::vector<Camera> result;
    for (const std::string& path : LightCrafter4500::findUnusedProjectors()) {
        // A controller taken or removed since the listing, or one that does not answer, is
        // no unit we can offer: skip it and go on with the others.
        std::shared_ptr<LightCrafter4500> unit;
        try {
            unit = LightCrafter4500::create(path);
        } catch (const std::exception& e) {
            TALVO_API_LOG_WARNING("Skipping projector controller " + path + ": " + e.what());
            continue;
        }
        if (!unit || !unit->isInitialized()) {
            TALVO_API_LOG_WARNING("Skipping projector controller " + path + ": it could not be opened");
            continue;
        }
        EEPROMInfo info;
        try {
            info = unit->hasEeprom() ? unit->readUnitInformation() : infoWithoutEeprom(path);
        } catch (const std::exception& e) {
            // One unreadable board must not hide the other units.
            TALVO_API_LOG_WARNING("Detected a Talvo camera but unit info can't be read.");
            TALVO_API_LOG_DEBUG("Unit information of " + path + ": " + e.what());
            continue;
        }
        auto engine = std::make_unique<CameraInstance>();
        engine->storedEepromInfo = info;
        result.push_back(wrapEngine(std::move(engine)));
        unit.reset();
    }
    return result;
}

void CameraInstance::connect()
{
    const OperationLock work(*this, "the connection");
    if (initialized)
        return;
    applyUpdateToSystem();
    if (!initialized)
        throw RuntimeException("Could not initialize camera");
}

void CameraInstance::connectFileCamera(const std::string& path)
{
    // What cannot be a recording is refused before anything reads it: a folder would be taken for
    // a calibration in another format, and a pipe or a device waited on for minutes. A path that
    // names nothing is left to the replay, which says so.
    struct stat node {};
    if (::stat(path.c_str(), &node) == 0) {
        if (S_ISDIR(node.st_mode))
            throw RuntimeException("The recording " + path + " is a folder, not a file");
        if (!S_ISREG(node.st_mode))
            throw RuntimeException(path + " is not a regular file");
    }
    const OperationLock work(*this, "the connection");
    TSettings tree("");
    tree.addString("Camera/Driver", "NetCDF", "");
    tree.addString("Camera/MeasurementFile", path, "");
    tree.addString("Measurement/CalibrationFile", path, "");
    const std::int32_t mask = settingsStorage->updateSettings(tree);
    if (initialized)
        applyUpdate(mask);
    if (settingsStorage->settings("Global/Validate").toBool())
        updateSettingsFromBackend();
    // A file has no projector controller to carry a firmware label.
    storedEepromInfo.firmwareVersion = Version::firmwareVersion();
    applyUpdateToSystem();
    if (!initialized)
        throw RuntimeException("Could not initialize file camera from file " + path);
}

void CameraInstance::connectPreRev3(int revisionIndex, const std::string& calibrationFile)
{
    const OperationLock work(*this, "the connection");
    TSettings tree("");
    tree.addString("Measurement/CalibrationFile", calibrationFile, "");
    tree.addString("Global/ProductRevision", "Rev" + std::to_string(revisionIndex), "");
    const std::int32_t mask = settingsStorage->updateSettings(tree);
    if (initialized)
        applyUpdate(mask);
    if (settingsStorage->settings("Global/Validate").toBool())
        updateSettingsFromBackend();
    storedEepromInfo.internalCameraId = storedEepromInfo.serialNumber.toString();
    applyUpdateToSystem();
    if (!initialized)
        throw RuntimeException("Could not initialize camera");
}

void CameraInstance::release()
{
    // The live and state-control threads give up waiting for the work mutex once asked to
    // stop, so they can be joined while it is held.
    std::lock_guard<WorkMutex> work(workMutex);
    requestLiveStop();
    stopStateControlThread();
    if (grabThread.joinable())
        grabThread.join();
    if (processThread.joinable())
        processThread.join();
    temperatureRegulator.reset();
    if (projector) {
        if (projector->isInitialized() && projector->isConnected())
            projector->disconnect();
        projector.reset();
    }
    if (camera)
        camera->releaseCamera();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        cameraState.set(CameraState::Available(false));
        cameraState.set(CameraState::Live(false));
        cameraState.set(CameraState::Connected(false));
    }
    scheduleCallback(CallbackUpdateType::StateChanged);
    camera.reset();
    initialized = false;
    // Clouds that clients still hold stay theirs.
    cloudPool.clear();
}

bool CameraInstance::hasNewestFirmwareVersion() const
{
    return storedEepromInfo.firmwareVersion == Version::firmwareVersion();
}

EEPROMInfo CameraInstance::eepromInfo()
{
    std::lock_guard<WorkMutex> work(workMutex);
    if (auto* unit = dynamic_cast<LightCrafter4500*>(projector.get())) {
        if (unit->hasEeprom())
            return unit->readUnitInformation();
        return infoWithoutEeprom(unit->usbPath());
    }
    return EEPROMInfo();
}

std::string CameraInstance::modelName() const { return storedEepromInfo.modelName; }

SerialNumber CameraInstance::serialNumber() const { return storedEepromInfo.serialNumber; }

std::string CameraInstance::internalCameraId() const { return storedEepromInfo.internalCameraId; }

std::string CameraInstance::usbPath() const { return storedEepromInfo.usbPath; }

CameraRevision CameraInstance::revision() const { return storedEepromInfo.revision; }

std::string CameraInstance::firmwareVersion() const { return storedEepromInfo.firmwareVersion; }

std::string CameraInstance::toString() const
{
    using Serialization::NameValuePair;
    std::ostringstream inner;
    inner << "{" << NameValuePair{"Model", storedEepromInfo.modelName}
          << NameValuePair{"Serial", storedEepromInfo.serialNumber.toString()}
          << NameValuePair{"Internal Camera ID", storedEepromInfo.internalCameraId}
          << NameValuePair{"USB Path", storedEepromInfo.usbPath}
          << NameValuePair{"HW Rev", storedEepromInfo.revision.toString()}
          << NameValuePair{"Firmware Version", storedEepromInfo.firmwareVersion} << "}";
    std::ostringstream text;
    text << NameValuePair{"CameraInfo", inner.str()};
    return text.str();
}

TSettings CameraInstance::getTSettings(const std::string& path) const
{
    return settingsStorage->settings(path).clone();
}

void CameraInstance::setProgressCallback(ProgressCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    progressCallback = std::move(callback);
}

void CameraInstance::setFrameCallback(FrameCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    frameCallback = std::move(callback);
}

void CameraInstance::setStateChangedCallback(StateChangedCallback callback)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    stateChangedCallback = std::move(callback);
}

} // namespace Talvo
