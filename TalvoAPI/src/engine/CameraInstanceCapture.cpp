// Single capture: guards, pattern sequence, grab, decode, filters and the frame.

#include "engine/CameraInstance.h"
#include "engine/Elapsed.h"

#include "ApiLog.h"
#include "filters/PointFilters.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/NumberText.h>
#include <TalvoParallel/Array.h>


#include <TalvoCommon/ClassicFormat.h>

#include <chrono>
#include <cmath>

namespace Talvo {

namespace {

using Text::format;

// Ends a started grab sequence of the driver on every way out of a capture, so that the driver
// never starts a sequence over one it still runs; on a failure the projector is stopped too.
// The failure that leaves the capture is the first one.
class GrabSequence {
public:
    // The grab starts in the constructor, so the camera is already waiting when startProjector()
    // runs. If the start throws, no object exists and the destructor does not try to end a
    // sequence that never began.
    GrabSequence(CameraDriver& camera, LightCrafter& projector, int count) : camera(camera), projector(projector)
    {
        camera.startGrabSequenceAsync(count);
    }
    // A copy would end the same grab sequence a second time from its own destructor.
    GrabSequence(const GrabSequence&) = delete;
    GrabSequence& operator=(const GrabSequence&) = delete;
    ~GrabSequence()
    {
        // True once finish() has been entered. The destructor therefore acts only when the scope
        // is left earlier, for example when startProjector() throws.
        if (finished)
            return;
        // Each step has its own guard, so a projector that cannot be stopped does not keep the
        // camera's sequence from being ended.
        quietly("Failed to stop the projector after a failed grab: ", [&] { projector.stopPatternSequence(); });
        quietly("Failed to end the camera's grab sequence: ", [&] { camera.finishGrabSequenceAsync(); });
    }
    void startProjector() { projector.startPatternSequence(); }
    // The images; the projector is stopped when they are in or the driver gave up.
    std::shared_ptr<ImageSet> finish()
    {
        // Set before the driver is called: if finishGrabSequenceAsync() throws, the destructor
        // must not call it a second time.
        finished = true;
        std::shared_ptr<ImageSet> images;
        try {
            images = camera.finishGrabSequenceAsync();
        } catch (...) {
            // An error while stopping is only logged here, so the grab's own exception is the one
            // rethrown below.
            quietly("Failed to stop the projector after a failed grab: ", [&] { projector.stopPatternSequence(); });
            throw;
        }
        // Not run through quietly(): no other failure is under way here, so an error while
        // stopping the projector reaches the caller.
        projector.stopPatternSequence();
        return images;
    }

private:
    // Runs one clean-up step and logs whatever it throws. The destructor depends on this, since an
    // exception leaving a destructor ends the process.
    template <class Operation> static void quietly(const char* what, Operation operation)
    {
        try {
            operation();
        } catch (const std::exception& e) {
            TALVO_API_LOG_ERROR(std::string(what) + e.what());
        } catch (...) {
            TALVO_API_LOG_ERROR(std::string(what) + "an unknown error");
        }
    }

    // Borrowed, not owned: both devices must outlive this object, which the callers keep as a
    // local.
    CameraDriver& camera;
    LightCrafter& projector;
    bool finished = false;
};

} // namespace

// Captures into a cloud from the pool. The work lock is held from the check of initialized until
// the frame is built, so other work under that lock cannot change the measurement in between.
Frame CameraInstance::capture()
{
    const OperationLock work(*this, "the capture");
    if (!initialized)
        throw LogicException("Cannot measure since the system has not been successfully initialized");
    requireProjector();
    if (settingsStorage->settings("Bidirectional").toBool()) {
        const int exposure = settingsStorage->settings("ExposureTime").toInt();
        // The limit itself is accepted: 33000 passes and 32999 is refused, before the projector or
        // camera is started.
        if (exposure < 33000)
            throw LogicException("Exposure time must be >= 33000 when using bidirectional patterns. Current value: "
                + std::to_string(exposure));
    }
    // A cloud that no client holds any more, written whole before the frame is handed out: a
    // new one would have every page of it mapped anew by the decode.
    const DeviceCloudPool::Lease lease
        = cloudPool.take(cloudRows, cloudCols, [&] { return measurement.allocateDeviceCloud(); });
    // captureInto needs a cloud it may modify and the lease is const, hence the copy. The decode
    // writes through the target, while the frame is given the handle.
    DeviceCloud target = lease.target;
    return captureInto(target, lease.handle);
}

// Captures into the caller's cloud, which serves as both decode target and frame content. An empty
// cloud is refused by processImages, so only after the images have been grabbed.
Frame CameraInstance::capture(DeviceCloud& cloud)
{
    const OperationLock work(*this, "the capture");
    if (!initialized)
        throw LogicException("Cannot measure since the system has not been successfully initialized");
    requireProjector();
    return captureInto(cloud, cloud);
}

// The common path of both captures: temperature guard, grab, decode, frame. The caller must
// already hold the work lock and have checked the projector.
Frame CameraInstance::captureInto(DeviceCloud& target, const DeviceCloud& handle)
{
    double temperature = 0.0;
    // The temperature is filled in on a refusal too, so the message can quote the reading that
    // caused it.
    if (temperatureTooHigh(&temperature))
        throw RuntimeException("Frame capture not performed due to too high temperature ("
            + NumberText::formatFixed6(temperature) + "\u00B0C)");
    measurement.setTemperature(temperature);
    std::shared_ptr<ImageSet> imageSet;
    try {
        imageSet = projectAndGrab();
    } catch (...) {
        // Must stay inside the handler, because the refusal nests the exception in flight as its
        // cause. With the projector still connected, the original exception goes on unchanged.
        if (projectorLost())
            refuseForLostProjector();
        throw;
    }
    processImages(imageSet, target, !applyCalibration);
    return createFrame(handle, *imageSet);
}

DeviceCloud CameraInstance::allocateDeviceCloud()
{
    // The measurement is shared with captures and the live process thread, so even this short
    // access waits its turn.
    std::lock_guard<WorkMutex> work(workMutex);
    return measurement.allocateDeviceCloud();
}

ComputeDevice CameraInstance::computeDevice() const
{
    std::lock_guard<WorkMutex> work(workMutex);
    return measurement.computeDevice();
}

void CameraInstance::setComputeDevice(ComputeDevice device)
{
    std::lock_guard<WorkMutex> work(workMutex);
    measurement.setComputeDevice(std::move(device));
    // Clouds of the old device are not written again.
    cloudPool.clear();
}

// Compares the current temperature with the configured maximum. From revision 3 on the DMD sensor
// is asked first; lower revisions use getTemperature(). The out parameter may be null, as when
// startLive only needs the answer.
bool CameraInstance::temperatureTooHigh(double* temperature) const
{
    const double maximum = settingsStorage->settings("Projector/MaxTemperature").toDouble();
    double value = 0.0;
    if (revisionNumber >= 3) {
        float dmd = 0.0f;
        if (projector->readTemperature(2, dmd)) {
            value = dmd;
        } else {
            // A silent sensor must not switch the guard off.
            TALVO_API_LOG_WARNING("Failed to read the DMD temperature; checking the projector temperature instead");
            value = getTemperature();
        }
    } else {
        value = getTemperature();
    }
    if (temperature)
        *temperature = value;
    // A reading equal to the maximum still passes: with a limit of 60, 60.0 is accepted and 60.1
    // is refused.
    return value > maximum;
}

// Maps code type and direction to the number the projector is set up with. Normalized gives 4, 5
// or 6 and DiamondCorrected 14, 15 or 16 for vertical, horizontal and bidirectional; Inverse (7)
// and LGGC (8) exist only for vertical. Other combinations throw.
PatternSequence CameraInstance::getCurrentProjectorPatternSequence() const
{
    const GcpsConfiguration configuration = measurement.configuration();
    const GrayCodeType type = configuration.grayCodeType();
    const PatternDirection direction = configuration.direction();
    if (direction == PatternDirection::Bidirectional) {
        if (type == GrayCodeType::Normalized)
            return 6;
        if (type == GrayCodeType::DiamondCorrected)
            return 16;
        throw RuntimeException("Cannot set up projector pattern sequence. When direction is bi-directional, only "
                               "'Normalized' or 'DiamondCorrected' patterns are supported");
    }
    if (direction != PatternDirection::Vertical) {
        if (type == GrayCodeType::Normalized)
            return 5;
        if (type == GrayCodeType::DiamondCorrected)
            return 15;
        throw RuntimeException("Cannot set up projector pattern sequence. When direction is horizontal, only "
                               "'Normalized' or 'DiamondCorrected' patterns are supported");
    }
    switch (type) {
    case GrayCodeType::Normalized:
        return 4;
    case GrayCodeType::Inverse:
        return 7;
    case GrayCodeType::LGGC:
        return 8;
    case GrayCodeType::DiamondCorrected:
        return 14;
    default:
        throw RuntimeException("Cannot set up projector pattern sequence. Supported code types are 'Inverse', "
                               "'ErrorCorrecting', 'Normalized' and 'DiamondCorrected'");
    }
}

void CameraInstance::setupGcpsSequence()
{
    // Without an initialized projector this does nothing and reports no error.
    if (!projector || !projector->isInitialized())
        return;
    reportProgress(setPatternsStage, "set patterns");
    TALVO_API_LOG_DEBUG("Setup patterns...");
    projector->setupPatternSequence(getCurrentProjectorPatternSequence());
}

// Grabs one image per pattern and checks the set before the decode sees it. The driver turn covers
// only the inner block, so live mode can go on while the checks run.
std::shared_ptr<ImageSet> CameraInstance::projectAndGrab()
{
    // Worked out before the turn is taken, so an unsupported pattern combination throws without
    // disturbing a running live grab.
    const PatternSequence wanted = getCurrentProjectorPatternSequence();
    const int count = measurement.numberOfPatterns();
    std::shared_ptr<ImageSet> imageSet;
    double seconds = 0.0;
    {
        // After the live set in progress; live starts its grab again before its next set.
        const DriverTurns::Turn turn = driverTurns.forCaller();
        // Ends the continuous grab and its projector sequence first; it does nothing when no live
        // grab is active.
        suspendLiveGrab();
        // A sequence that is already loaded is not set up again, which spares repeated captures
        // that step.
        if (projector->currentPatternSequence() != wanted)
            setupGcpsSequence();
        // The camera is armed before the projector starts, so that the first pattern is not
        // missed.
        GrabSequence sequence(*camera, *projector, count);
        sequence.startProjector();
        const auto start = std::chrono::steady_clock::now();
        imageSet = sequence.finish();
        seconds = secondsSince(start);
    }
    captureTimes.grab = 1000.0 * seconds;
    TALVO_API_LOG_DEBUG(format("Grabbed %d images in %.2f seconds", count, seconds));
    // These checks come after the turn is given back and after GrabSequence is done, so a refusal
    // leaves no sequence running.
    if (!imageSet)
        throw RuntimeException("The camera delivered no images");
    if (imageSet->images.size() != std::size_t(count))
        throw RuntimeException(
            format("The camera delivered %d images where the patterns need %d", imageSet->images.size(), count));
    // The measurement was set up for the size the camera had when it was connected.
    for (const cv::Mat& image : imageSet->images)
        if (std::uint64_t(image.rows) != cloudRows || std::uint64_t(image.cols) != cloudCols)
            throw RuntimeException(
                imageSizeRefusal(image.size(), cv::Size(int(cloudCols), int(cloudRows)), replayedRecording()));
    return imageSet;
}

// Path of the recording being replayed, or an empty string for a real camera, no camera or an
// unset path. The result selects the wording in imageSizeRefusal.
std::string CameraInstance::replayedRecording() const
{
    if (!camera || camera->isReal())
        return {};
    const TSettings path = settingsStorage->settings("Camera/MeasurementFile");
    return path.isNull() ? std::string() : path.toString();
}

// Builds the message for an image of the wrong size, width first. With 1024 x 768 delivered and
// 1280 x 1024 expected, it advises going back to 1280 x 1024 or connecting again to measure at
// 1024 x 768.
std::string CameraInstance::imageSizeRefusal(
    const cv::Size& delivered, const cv::Size& expected, const std::string& recording)
{
    if (!recording.empty())
        return format("The recording %s holds images of %d x %d where %d x %d was expected: put back a recording of "
                      "%d x %d, or connect the camera again to measure at %d x %d",
            recording, delivered.width, delivered.height, expected.width, expected.height, expected.width,
            expected.height, delivered.width, delivered.height);
    return format("The camera delivered an image of %d x %d where %d x %d was expected: set the camera back to "
                  "%d x %d, or connect it again to measure at %d x %d",
        delivered.width, delivered.height, expected.width, expected.height, expected.width, expected.height,
        delivered.width, delivered.height);
}

// Decodes a set into the cloud, for single captures and the live process thread alike; both hold
// the work lock. It returns true or throws. With raw set, which callers do when calibration is not
// applied, the flag is passed on to the decode.
bool CameraInstance::processImages(std::shared_ptr<ImageSet> imageSet, DeviceCloud& cloud, bool raw)
{
    if (cloud.isEmpty())
        throw ArgumentNullException("cloud");
    if (!imageSet)
        throw ArgumentNullException("imageSet");
    // Read again after the grab, replacing the value captureInto set before it. The live process
    // thread sets the temperature only through this call.
    measurement.setTemperature(getTemperature());
    measurement.setDeviceCloud(cloud);
    // The filter stages in the order the capture runs them, with the decode: its last pass
    // filters the points as it writes them where it can.
    const Filters::PointFilterSettings filters{outlierFilterEnabled, outlierThreshold, std::uint32_t(invalidateTop),
        std::uint32_t(invalidateBottom), std::uint32_t(invalidateLeft), std::uint32_t(invalidateRight), true, minZ,
        maxZ, contrastThreshold};
    const auto start = std::chrono::steady_clock::now();
    if (!measurement.processImages(*imageSet, raw, &filters))
        throw RuntimeException("An error occured while processing images");
    captureTimes.filters = measurement.lastStageTimes().filters;
    // The decode runs the filters inside the measured span, so their share is taken out: 50 ms in
    // total with 8 ms of filters is recorded as 42 ms.
    captureTimes.process = 1000.0 * secondsSince(start) - captureTimes.filters;
    return true;
}

// Collects cloud, calibration, state and settings into a frame. The caller's work lock keeps the
// measurement on the set just decoded.
Frame CameraInstance::createFrame(const DeviceCloud& cloud, const ImageSet& images)
{
    const auto start = std::chrono::steady_clock::now();
    FrameImpl content;
    content.setDeviceCloud(cloud);
    content.setCalibrationData(measurement.calibrationData());
    // Raw images are left out while live mode is on, which also holds for a single capture taken
    // during it.
    if (saveImages && !live) {
        TALVO_API_LOG_DEBUG("Attaching raw images to Frame");
        // The device set supplies only the dimensions; the pixels are copied from the host images.
        // Without a device set the frame carries no images.
        if (const std::shared_ptr<DeviceImageSet> device = measurement.deviceImageSet()) {
            auto copy = std::make_shared<ImageSet>(
                std::int32_t(device->count), std::int32_t(device->cols), std::int32_t(device->rows), ImageType::GRAY);
            // The pixels as the decode read them: the decode took exactly this many bytes of
            // the set, which may hold up to three bytes more.
            const std::uint64_t bytes = std::uint64_t(device->count) * device->rows * device->cols;
            // One byte per gray pixel: 2 images of 4 x 3 copy 24 bytes.
            Parallel::Detail::copyBytes(copy->data.get(), images.data.get(), bytes);
            content.setImageSet(std::move(copy));
        }
    }
    {
        // The state is also changed by other threads, under this same mutex.
        std::lock_guard<std::mutex> lock(stateMutex);
        content.setState(cameraState);
    }
    content.setSettings(typedSettings);
    captureTimes.frame = 1000.0 * secondsSince(start);
    TALVO_API_LOG_DEBUG(format("Frame created from device cloud in %.0f milliseconds", captureTimes.frame));
    return Frame(std::move(content));
}

// Grabs the three images of sequence 21. Unlike projectAndGrab it does not check the set, so the
// caller has to deal with a null or incomplete one.
std::shared_ptr<ImageSet> CameraInstance::acquireChessboard()
{
    const DriverTurns::Turn turn = driverTurns.forCaller();
    suspendLiveGrab();
    // The sequence stays loaded afterwards; the next projectAndGrab sees a different number and
    // sets up its own again.
    if (projector->currentPatternSequence() != 21)
        projector->setupPatternSequence(21);
    GrabSequence sequence(*camera, *projector, 3);
    sequence.startProjector();
    TALVO_API_LOG_DEBUG("Waiting for trigger");
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<ImageSet> imageSet = sequence.finish();
    const double seconds = secondsSince(start);
    TALVO_API_LOG_DEBUG(format("Grabbed %d images in %.2f seconds", 3, seconds));
    return imageSet;
}

} // namespace Talvo
