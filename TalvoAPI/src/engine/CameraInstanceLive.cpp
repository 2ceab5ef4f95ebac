// Live capture: a grab thread offers the newest complete image set in a one-slot mailbox, a
// process thread decodes it into the run's device cloud and queues the frame for the callback
// thread.

#include "engine/CameraInstance.h"
#include "engine/Elapsed.h"

#include "ApiLog.h"

#include <LightCrafter/LightCrafter4500.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/StdAbortThread.h>

#include <TalvoCommon/ClassicFormat.h>

#include <chrono>
#include <cstring>

namespace Talvo {

namespace {

constexpr int imageTimeoutMilliseconds = 1000;
constexpr auto mailboxWait = std::chrono::milliseconds(100);
constexpr std::uint64_t rateLogEvery = 100;
// Failed image sets in a row that end live mode.
constexpr int maxFailedSets = 3;

using Text::format;

} // namespace

void CameraInstance::startLive()
{
    // Held throughout, so that overlapping calls (and release) never join the same threads; the
    // process thread gives up waiting for it once asked to stop, the grab thread never takes it.
    const OperationLock work(*this, "the start of live mode");
    int count = 0, rows = 0, cols = 0;
    ImageType type = ImageType::GRAY;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        if (!initialized)
            throw LogicException("Cannot start live since the system has not been successfully initialized");
        requireProjector();
        if (temperatureTooHigh(nullptr))
            throw RuntimeException("Live frame capturing not performed due to too high temperature.");
        stopGrab = true;
        stopProcess = true;
        count = measurement.numberOfPatterns();
        type = cameraMode;
    }
    // A process thread waiting for the work mutex gives up now.
    workMutex.wake();
    newestImageSetCondition.notify_all();
    // The old threads take the live mutex to finish their current step.
    if (grabThread.joinable())
        grabThread.join();
    if (processThread.joinable())
        processThread.join();
    // The size the measurement was set up for: an image of another size is refused as it arrives.
    rows = int(cloudRows);
    cols = int(cloudCols);
    liveRecording = replayedRecording();
    {
        std::lock_guard<std::mutex> state(stateMutex);
        liveStopText.clear();
    }
    // The grab starts here rather than on the grab thread, so that a run that cannot start is
    // this call's failure, not a thread that grabs nothing.
    try {
        // A controller opened again since the last capture has no sequence of ours.
        if (auto* unit = dynamic_cast<LightCrafter4500*>(projector.get());
            unit && unit->currentPatternSequence() != getCurrentProjectorPatternSequence())
            setupGcpsSequence();
        const DriverTurns::Turn turn = driverTurns.forCaller();
        liveGrabSuspended = false;
        restartLiveGrab();
    } catch (...) {
        endContinuousGrab();
        // A run before this one has ended with its threads.
        requestLiveStop();
        if (projectorLost())
            refuseForLostProjector();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        stopGrab = false;
        stopProcess = false;
        frameQueue.clear();
        newestImageSet.reset();
        {
            std::lock_guard<std::mutex> state(stateMutex);
            live = true;
            cameraState.set(CameraState::Live(true));
        }
        {
            std::lock_guard<std::mutex> sums(liveTimesMutex);
            liveTimesSum = LiveTimes();
        }
        scheduleCallback(CallbackUpdateType::StateChanged);
        grabThread = std::thread(StdAbortThread([=, this] { liveGrabLoop(count, rows, cols, type); }));
        processThread
            = std::thread(StdAbortThread([=, this] { liveProcessLoop(std::uint64_t(rows), std::uint64_t(cols)); }));
    }
}

void CameraInstance::requestLiveStop()
{
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        stopGrab = true;
        stopProcess = true;
        // The process thread queues under the live mutex and only while not asked to stop, so
        // nothing is queued after this.
        frameQueue.clear();
        {
            std::lock_guard<std::mutex> state(stateMutex);
            live = false;
            cameraState.set(CameraState::Live(false));
        }
        newestImageSetCondition.notify_all();
    }
    workMutex.wake();
    // Last: a state callback may destroy this engine.
    scheduleCallback(CallbackUpdateType::StateChanged);
}

void CameraInstance::stopLive()
{
    // The channel outlives this engine when a callback destroys the camera meanwhile.
    const std::shared_ptr<CallbackChannel> channel = callbacks;
    {
        std::lock_guard<std::mutex> state(stateMutex);
        liveStopText.clear();
    }
    requestLiveStop();
    // A frame taken from the queue before it was emptied is delivered before this returns.
    std::unique_lock<std::mutex> lock(channel->mutex);
    if (channel->thread == std::this_thread::get_id())
        return;
    channel->delivered.wait(lock, [&] { return !channel->delivering; });
}

CameraInstance::LiveTimes CameraInstance::liveTimes() const
{
    std::lock_guard<std::mutex> lock(liveTimesMutex);
    return liveTimesSum;
}

std::string CameraInstance::liveStopCause() const
{
    std::lock_guard<std::mutex> state(stateMutex);
    return liveStopText;
}

void CameraInstance::stopLiveFor(const std::string& cause)
{
    {
        // Before the state reads Live no: a client that sees the stop finds its cause.
        std::lock_guard<std::mutex> state(stateMutex);
        liveStopText = cause;
    }
    requestLiveStop();
}

void CameraInstance::stopLiveAfterFailure(const char* what)
{
    try {
        const std::string stopped = "An uncaught exception caused live mode to stop";
        stopLiveFor(what ? stopped + ": " + what : stopped);
        TALVO_API_LOG_ERROR(stopped);
        if (what)
            TALVO_API_LOG_ERROR(what);
    } catch (...) {
    }
}

bool CameraInstance::grabLiveImage(cv::Mat& header, std::string& failure)
{
    // The place of the image in the set's buffer: what the decode reads.
    const cv::Mat slot = header;
    bool delivered = false;
    try {
        camera->getNextImage(header, imageTimeoutMilliseconds);
        delivered = true;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "An unknown error occured";
    }
    if (header.data != slot.data || header.size() != slot.size() || header.type() != slot.type()) {
        // A driver that hands back an image of its own instead of filling ours.
        const cv::Mat returned = header;
        header = slot;
        if (delivered && returned.size() == slot.size() && returned.type() == slot.type()) {
            returned.copyTo(header);
        } else if (delivered) {
            failure = imageSizeRefusal(returned.size(), slot.size(), liveRecording);
            delivered = false;
        }
    }
    // A failed image is black, never what the buffer held before.
    if (!delivered)
        header.setTo(cv::Scalar::all(0));
    return delivered;
}

void CameraInstance::restartLiveGrab()
{
    if (liveGrabActive) {
        liveGrabActive = false;
        camera->releaseGrabContinuous();
    }
    projector->stopPatternSequence();
    camera->initGrabContinuous();
    liveGrabActive = true;
    projector->startPatternSequence();
}

void CameraInstance::suspendLiveGrab()
{
    if (!liveGrabActive)
        return;
    liveGrabActive = false;
    liveGrabSuspended = true;
    camera->releaseGrabContinuous();
    projector->stopPatternSequence();
}

void CameraInstance::endContinuousGrab()
{
    try {
        const DriverTurns::Turn turn = driverTurns.forGrabThread();
        liveGrabSuspended = false;
        if (liveGrabActive) {
            liveGrabActive = false;
            camera->releaseGrabContinuous();
        }
    } catch (const std::exception& e) {
        TALVO_API_LOG_ERROR(std::string("Failed to end the continuous grab: ") + e.what());
    }
    try {
        projector->stopPatternSequence();
    } catch (const std::exception& e) {
        TALVO_API_LOG_ERROR(std::string("Failed to stop the projector: ") + e.what());
    }
}

void CameraInstance::liveGrabLoop(int count, int rows, int cols, ImageType type)
{
    try {
        // A replayed recording delivers as fast as it is read: one set waits until it is
        // taken, so that no set is read only to be dropped.
        const bool paced = !camera->isReal();
        // startLive started the grab and the projector's sequence.
        bool restart = false;
        int failedSets = 0;
        std::uint64_t sets = 0;
        while (!stopGrab) {
            auto imageSet = std::make_shared<ImageSet>(count, cols, rows, type);
            std::string failure;
            double seconds = 0.0;
            {
                // A whole set in one turn: a settings change or a single capture reaches the
                // driver between sets. The projector's sequence starts with the grab, so the
                // first image of the set is its first pattern.
                const DriverTurns::Turn turn = driverTurns.forGrabThread();
                if (stopGrab)
                    break;
                try {
                    if (restart || liveGrabSuspended) {
                        liveGrabSuspended = false;
                        restartLiveGrab();
                        restart = false;
                    }
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                const auto start = std::chrono::steady_clock::now();
                for (cv::Mat& image : imageSet->images)
                    if (!failure.empty() || !grabLiveImage(image, failure))
                        break;
                seconds = secondsSince(start);
            }
            if (stopGrab)
                break;
            if (!failure.empty()) {
                // Not decoded: a set with a hole gives no frame. The next set starts the
                // sequence afresh, so that its images are its patterns again.
                ++failedSets;
                restart = true;
                TALVO_API_LOG_ERROR("Live image set failed: " + failure);
                if (failedSets >= maxFailedSets) {
                    // Logged first: a client that hears of the stop finds the cause in the log.
                    const std::string stopped
                        = format("Live frame capture stopped after %d failed image sets: %s", failedSets, failure);
                    TALVO_API_LOG_ERROR(stopped);
                    stopLiveFor(stopped);
                    break;
                }
                continue;
            }
            failedSets = 0;
            {
                std::unique_lock<std::mutex> lock(liveMutex);
                newestImageSet = std::move(imageSet);
                newestImageSetCondition.notify_all();
                if (paced)
                    newestImageSetCondition.wait(lock, [&] { return !newestImageSet || stopGrab.load(); });
            }
            {
                std::lock_guard<std::mutex> sums(liveTimesMutex);
                ++liveTimesSum.sets;
                liveTimesSum.grabSeconds += seconds;
            }
            if (++sets % rateLogEvery == 0)
                TALVO_API_LOG_INFO(
                    format("Image acquisition rate: %.2f fps, %.2f 3Dfps", count / seconds, 1.0 / seconds));
        }
    } catch (const std::exception& e) {
        stopLiveAfterFailure(e.what());
    } catch (...) {
        stopLiveAfterFailure(nullptr);
    }
    // Also after a failure: the projector must not go on cycling its LEDs.
    endContinuousGrab();
}

std::shared_ptr<ImageSet> CameraInstance::takeNewestImageSet()
{
    std::unique_lock<std::mutex> lock(liveMutex);
    const auto deadline = std::chrono::steady_clock::now() + mailboxWait;
    newestImageSetCondition.wait_until(lock, deadline, [&] { return newestImageSet || stopProcess.load(); });
    std::shared_ptr<ImageSet> taken = std::move(newestImageSet);
    newestImageSet.reset();
    // A paced grab thread waits for the slot to empty.
    if (taken)
        newestImageSetCondition.notify_all();
    return taken;
}

void CameraInstance::liveProcessLoop(std::uint64_t rows, std::uint64_t cols)
{
    try {
        int count = 0;
        {
            auto work = lockWork(stopProcess, true);
            if (!work.owns_lock())
                return;
            count = measurement.numberOfPatterns();
        }
        std::uint64_t frames = 0;
        while (!stopProcess) {
            std::shared_ptr<ImageSet> imageSet = takeNewestImageSet();
            if (!imageSet)
                continue;
            const auto start = std::chrono::steady_clock::now();
            Frame frame;
            {
                auto work = lockWork(stopProcess, true);
                if (!work.owns_lock())
                    break;
                // A cloud no client holds, written whole before any client sees it.
                const DeviceCloudPool::Lease lease
                    = cloudPool.take(rows, cols, [&] { return measurement.allocateDeviceCloud(); });
                DeviceCloud target = lease.target;
                processImages(imageSet, target, !applyCalibration);
                frame = createFrame(lease.handle, *imageSet);
                imageSet.reset();
            }
            const double seconds = secondsSince(start);
            {
                std::lock_guard<std::mutex> lock(liveMutex);
                if (stopProcess)
                    break;
                frameQueue.push(std::move(frame));
            }
            scheduleCallback(CallbackUpdateType::NewFrame);
            {
                std::lock_guard<std::mutex> sums(liveTimesMutex);
                ++liveTimesSum.frames;
                liveTimesSum.processSeconds += seconds;
            }
            if (++frames % rateLogEvery == 0)
                TALVO_API_LOG_INFO(
                    format("Image processing rate: %.2f fps, %.2f 3Dfps", count / seconds, 1.0 / seconds));
        }
    } catch (const std::exception& e) {
        stopLiveAfterFailure(e.what());
    } catch (...) {
        stopLiveAfterFailure(nullptr);
    }
    // The memory of the run goes with it; clouds that clients still hold stay theirs.
    cloudPool.clear();
}

} // namespace Talvo
