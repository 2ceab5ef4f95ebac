/*
 * Drives one Toshiba Teli camera through a CameraSdk and hands out single images, a continuous
 * feed or a sequence filled in the background. initializeCamera opens the camera, then the stream,
 * one payload buffer and the requests that point into slices of it; closeEverything takes them
 * down again. A grab runs startStream, takes completed requests in waitForCompleted, copies them
 * with copyLastImage and ends in stopStream. The last dequeued request, its image pointer and its
 * size are shared members without a lock, so only one thread may grab at a time.
 */
#include <TalvoCameraToshibaTeli.h>

#include "SdkSelection.h"

#include <TalvoCommon/ClassicFormat.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/StdAbortThread.h>

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace Talvo {
namespace {

using namespace Teli;
namespace Level = Log::Level;

void log(int level, const std::string& text) { Log::GlobalLogger::get().addMessage(level, __FILE__, __LINE__, text); }

using Text::format;

void warnFailed(const std::string& step) { log(Level::Warning, format("Failed to %s", step)); }

// A NUL-terminated text of the record, never read past its field.
std::string textAt(const CameraInfoRecord& record, std::size_t offset)
{
    const char* start = record.bytes.data() + offset;
    return std::string(start, strnlen(start, CameraInfoRecord::textLength));
}

InternalCameraInfo infoOf(const CameraInfoRecord& record)
{
    return {textAt(record, CameraInfoRecord::vendorOffset), textAt(record, CameraInfoRecord::modelOffset),
        textAt(record, CameraInfoRecord::serialOffset)};
}

// Has to agree with the pixel formats sent in setMode and the matrix types chosen in grab, since
// the size checks and copies are built on it.
std::size_t bytesPerPixel(ImageType type) { return type == ImageType::COLOR ? 3 : 1; }

// No image is larger than an image set can hold of one image; a stream whose payload is larger
// is refused before its request buffers are allocated.
constexpr std::uint64_t largestPayload = std::numeric_limits<std::int32_t>::max();

} // namespace

TalvoCameraToshibaTeli::TalvoCameraToshibaTeli() : TalvoCameraToshibaTeli(Teli::selectedSdk()) {}

TalvoCameraToshibaTeli::TalvoCameraToshibaTeli(Teli::CameraSdk& sdk) : sdk(sdk) {}

TalvoCameraToshibaTeli::~TalvoCameraToshibaTeli()
{
    // Outside the driver's contract, but a started worker must not end the process.
    if (worker.joinable())
        worker.join();
    imageSet.reset();
}

// Cameras whose record cannot be read are left out, so a position in the list need not equal the
// SDK's index: if index 1 of three fails, the list holds indices 0 and 2.
std::vector<InternalCameraInfo> TalvoCameraToshibaTeli::getInfoInternalCameras() const
{
    std::uint32_t count = 0;
    if (sdk.sdkGetCameraCount(count) != Result::Success)
        throw RuntimeException("Failed to get number of internal cameras");
    std::vector<InternalCameraInfo> cameras;
    for (std::uint32_t index = 0; index < count; ++index) {
        CameraInfoRecord record;
        if (sdk.sdkGetCameraInfo(0, index, record) == Result::Success)
            cameras.push_back(infoOf(record));
    }
    return cameras;
}

const char* TalvoCameraToshibaTeli::driver() { return "toshiba_teli"; }

// Returns the SDK index of the first camera whose serial number equals the text exactly, or -1
// when none does. serialNumber must not be null, because a std::string is built from it. A camera
// that cannot be read is logged and passed over, so it does not end the search.
std::int32_t TalvoCameraToshibaTeli::getCameraIndex(const char* serialNumber)
{
    std::uint32_t count = 0;
    if (sdk.sdkGetCameraCount(count) != Result::Success)
        throw RuntimeException("Failed to get number of internal cameras");
    const std::string wanted = serialNumber;
    for (std::uint32_t index = 0; index < count; ++index) {
        CameraInfoRecord record;
        Status status = sdk.sdkGetCameraInfo(0, index, record);
        if (status == Result::NoResponse) {
            log(Level::Debug,
                "A camera did not respond when attempting to read information about it. Attempting to "
                "terminate it's inoperative connection.");
            const auto warn = [](Status code) {
                log(Level::Warning,
                    format("Failed to communicate with a connected camera. The return code was: %d", code));
            };
            CameraHandle probe = 0;
            status = sdk.sdkOpenCamera(index, probe);
            if (status != Result::Success && status != Result::AlreadyOpen) {
                warn(status);
                continue;
            }
            if ((status = sdk.sdkCloseCamera(probe)) != Result::Success) {
                warn(status);
                continue;
            }
            record = CameraInfoRecord{};
            if ((status = sdk.sdkGetCameraInfo(0, index, record)) != Result::Success) {
                warn(status);
                continue;
            }
        } else if (status != Result::Success) {
            log(Level::Debug,
                format(
                    "Failed to retrieve information about about a connected camera. The return code was: %d", status));
            continue;
        }
        if (textAt(record, CameraInfoRecord::serialOffset) == wanted)
            return std::int32_t(index);
    }
    return -1;
}

// Opens the camera with the given serial number, or the one at index 0 when serialNumber is null.
// Once initialized, a further call returns true without looking at the serial number, so
// releaseCamera has to come before a switch to another camera. Failures are reported by exception,
// not by returning false.
bool TalvoCameraToshibaTeli::initializeCamera(const char* serialNumber)
{
    if (initialized) {
        log(Level::Warning, "Camera already initialized");
        return true;
    }
    if (sdk.sdkGetCameraCount(cameraCount) != Result::Success)
        throw RuntimeException("Failed to get number of cameras");
    if (cameraCount == 0)
        throw RuntimeException("No cameras found");

    std::int32_t index = 0;
    if (serialNumber) {
        index = getCameraIndex(serialNumber);
        if (index == -1)
            throw RuntimeException(format("Failed to locate a camera with serial number %s", serialNumber));
        log(Level::Debug, format("Initializing camera with index %d and serial number %s", index, serialNumber));
    }
    if (sdk.sdkOpenCamera(std::uint32_t(index), camera) != Result::Success) {
        camera = 0;
        throw RuntimeException("Failed to open camera.");
    }
    // What was opened is closed again when a later step fails, so the camera can be opened anew.
    try {
        // The event must exist before openStream, which passes its raw pointer to the SDK.
        completionEvent = std::make_unique<AutoResetEvent>();
        openStream();
        setCameraTriggerHardware();

        // The image is set to the full sensor size. Failures here are only logged, whereas one in
        // openStream, initQueue or setExposureTime ends the initialization.
        std::uint32_t size = 0;
        if (sdk.sdkGetSensorWidth(camera, size) != Result::Success)
            warnFailed("get sensor width");
        else if (sdk.sdkSetImageWidth(camera, size) != Result::Success)
            warnFailed("set image width");
        if (sdk.sdkGetSensorHeight(camera, size) != Result::Success)
            warnFailed("get sensor height");
        else if (sdk.sdkSetImageHeight(camera, size) != Result::Success)
            warnFailed("set image height");

        initQueue();
        sdk.sdkSetBalanceRatio(camera, BalanceRed, 1.875);
        sdk.sdkSetBalanceRatio(camera, BalanceBlue, 1.281);
        setExposureTime(8333);
        // Comes after the image size was set, because it compares the bytes now needed with the
        // payload the stream reported earlier and makes the stream anew if that is too small.
        setMode(ImageType::RAW);
    } catch (...) {
        closeEverything();
        throw;
    }
    initialized = true;
    return true;
}

void TalvoCameraToshibaTeli::openStream()
{
    payloadSize = 0;
    const Status status = sdk.sdkOpenStream(camera, completionEvent.get(), payloadSize, stream);
    // Success alone is not enough: a zero handle, a payload of 0 or one above 2147483647 bytes is
    // refused too. An opened stream is closed and its handle zeroed, so closeStreamAndBuffer makes
    // no SDK calls for it later. The reported size is saved first because the message needs it.
    if (status != Result::Success || stream == 0 || payloadSize == 0 || payloadSize > largestPayload) {
        const std::uint32_t reported = payloadSize;
        if (stream != 0)
            sdk.sdkCloseStream(stream);
        stream = 0;
        payloadSize = 0;
        throw RuntimeException(
            format("Failed to open camera stream. Got return code: %d, payload size %d", status, reported));
    }
    try {
        payloadBuffer.reset(new unsigned char[std::size_t(STRM_REQUEST_NUM) * payloadSize]);
    } catch (const std::bad_alloc&) {
        throw RuntimeException("Failed to allocate camera payload buffer");
    }
}

// Order matters: requests are flushed and drained, then released, then the stream is closed, and
// only then is the buffer freed, since the requests point into it. Failed steps are logged and the
// teardown goes on. With stream at 0 only the members are reset.
void TalvoCameraToshibaTeli::closeStreamAndBuffer()
{
    if (stream != 0) {
        flush();
        for (std::int32_t i = 0; i < STRM_REQUEST_NUM; ++i) {
            RequestHandle request = 0;
            const void* image = nullptr;
            std::uint32_t size = 0;
            if (sdk.sdkDequeueRequest(stream, request, image, size) != Result::Success)
                break;
        }
        releaseQueue();
        if (sdk.sdkCloseStream(stream) != Result::Success)
            warnFailed("close image stream");
    }
    stream = 0;
    payloadBuffer.reset();
    lastImage = nullptr;
    lastRequest = 0;
    lastImageSize = 0;
}

// The stream goes before the camera it was opened on, and the event after both, because the stream
// holds its raw pointer. Handles at 0 are skipped, which lets the catch in initializeCamera call
// this on a half-built state.
void TalvoCameraToshibaTeli::closeEverything()
{
    closeStreamAndBuffer();
    if (camera != 0 && sdk.sdkCloseCamera(camera) != Result::Success)
        warnFailed("close camera");
    camera = 0;
    completionEvent.reset();
    initialized = false;
}

void TalvoCameraToshibaTeli::releaseCamera()
{
    if (!initialized)
        return;
    closeEverything();
}

bool TalvoCameraToshibaTeli::isConnected()
{
    if (!initialized) {
        std::uint32_t count = 0;
        if (sdk.sdkGetCameraCount(count) != Result::Success || count == 0) {
            log(Level::Debug, "Failed to get number of cameras.");
            return false;
        }
    }
    CameraInfoRecord record;
    if (sdk.sdkGetCameraInfo(camera, 0, record) != Result::Success) {
        log(Level::Debug, "Failed to get camera info");
        return false;
    }
    return true;
}

bool TalvoCameraToshibaTeli::checkPresence() { return isConnected(); }

bool TalvoCameraToshibaTeli::isReal() const { return true; }

// Applies only the keys that are present, in the order below. There is no rollback: an invalid
// color mode throws after exposure and gain have already been sent to the camera.
bool TalvoCameraToshibaTeli::updateSettings(const TSettings& settings)
{
    log(Level::Debug, "Updating camera settings");
    if (!initialized) {
        log(Level::Warning, "Could not update settings since camera was not yet initialized");
        return false;
    }
    if (settings.has("ExposureTime")) {
        const double exposure = settings["ExposureTime"].toDouble();
        if (exposure == 0)
            log(Level::Warning, "Received exposure time of 0 - skipping update");
        else
            setExposureTime(exposure);
    }
    if (settings.has("Camera/Gain"))
        sdk.sdkSetGain(camera, settings["Camera/Gain"].toDouble());
    // A new mode can close and reopen the stream in setMode, so it must not be set while a grab is
    // running.
    if (settings.has("Camera/ColorMode")) {
        const std::string mode = settings["Camera/ColorMode"].toString();
        if (boost::iequals(mode, "Gray"))
            setMode(ImageType::GRAY);
        else if (boost::iequals(mode, "Color"))
            setMode(ImageType::COLOR);
        else if (boost::iequals(mode, "Raw"))
            setMode(ImageType::RAW);
        else
            throw ArgumentInvalidException("Invalid color mode", "camSettings[SettingsOld::Camera::ColorMode]", mode);
    }
    if (settings.has("Camera/BlackLevel"))
        setBlackLevel(settings["Camera/BlackLevel"].toDouble());
    if (settings.has("BlueBalance"))
        setBlueBalance(settings["BlueBalance"].toDouble());
    if (settings.has("RedBalance"))
        setRedBalance(settings["RedBalance"].toDouble());
    // Must stay ahead of the polarity, because setCameraTriggerHardware sets the activation to 0,
    // the falling edge. With Hardware and RisingEdge in the same settings the activation becomes 0
    // here and 1 below; in the other order RisingEdge would be lost.
    if (settings.has("Camera/TriggerType")) {
        const std::string type = settings["Camera/TriggerType"].toString();
        if (boost::iequals(type, "Hardware")) {
            setCameraTriggerHardware();
        } else if (boost::iequals(type, "Software")) {
            setCameraTriggerSoftware();
        } else if (boost::iequals(type, "NoTrigger")) {
            log(Level::Warning, "Cannot set trigger to none; using software trigger instead");
            setCameraTriggerSoftware();
        } else {
            log(Level::Warning, format("Value for trigger type not recognized: %s", type));
        }
    }
    if (settings.has("Camera/TriggerPolarity")) {
        const std::string polarity = settings["Camera/TriggerPolarity"].toString();
        if (boost::iequals(polarity, "FallingEdge")) {
            sdk.sdkSetTriggerActivation(camera, 0);
            log(Level::Debug, "Trigger activation set to falling edge");
        } else if (boost::iequals(polarity, "RisingEdge")) {
            sdk.sdkSetTriggerActivation(camera, 1);
            log(Level::Debug, "Trigger activation set to rising edge");
        } else {
            log(Level::Warning, format("Value for trigger polarity not recognized: %s", polarity));
        }
    }
    return true;
}

// Asks the camera for most values instead of repeating what was last set. The read results are not
// checked; value is zeroed before each read so that one which writes nothing shows 0 and not the
// previous setting's number.
const TSettings TalvoCameraToshibaTeli::settings()
{
    TSettings tree("");
    tree.addString("Camera/BayerLayout", "BGGR", "");
    tree.addDouble("ExposureTime", getExposureTime(), "");
    std::string mode;
    switch (imageType) {
    case ImageType::GRAY:
        mode = "Gray";
        break;
    case ImageType::COLOR:
        mode = "Color";
        break;
    case ImageType::RAW:
        mode = "Raw";
        break;
    default:
        log(Level::Warning, "Illegal color mode");
    }
    tree.addString("Camera/ColorMode", mode, "");
    double value = 0.0;
    sdk.sdkGetGain(camera, value);
    tree.addDouble("Camera/Gain", value, "");
    value = 0.0;
    sdk.sdkGetBlackLevel(camera, value);
    tree.addDouble("Camera/BlackLevel", value, "");
    value = 0.0;
    sdk.sdkGetBalanceRatio(camera, BalanceRed, value);
    tree.addDouble("RedBalance", value, "");
    value = 0.0;
    sdk.sdkGetBalanceRatio(camera, BalanceBlue, value);
    tree.addDouble("BlueBalance", value, "");
    bool triggerMode = false;
    sdk.sdkGetTriggerMode(camera, triggerMode);
    // Trigger mode off can mean two things, told apart by softwareTriggerArmed: when it is set,
    // grabImage sends a trigger before each image.
    tree.addString("Camera/TriggerType",
        triggerMode                ? "Hardware"
            : softwareTriggerArmed ? "Software"
                                   : "NoTrigger",
        "");
    // Starts at -1 so that an activation that was not read gives an empty text and not a falling
    // edge.
    std::int32_t activation = -1;
    sdk.sdkGetTriggerActivation(camera, activation);
    tree.addString("Camera/TriggerPolarity", activation == 0 ? "FallingEdge" : activation == 1 ? "RisingEdge" : "", "");
    return tree;
}

ImageType TalvoCameraToshibaTeli::getMode() { return imageType; }

// Bytes one image needs at the current size and imageType: 1920 x 1080 gives 2073600 in RAW and
// 6220800 in COLOR. When the size cannot be read or the result exceeds 32 bits it returns
// payloadSize, which setMode takes as no need to reopen the stream.
std::uint32_t TalvoCameraToshibaTeli::expectedPayload()
{
    std::uint32_t width = 0, height = 0;
    if (sdk.sdkGetImageWidth(camera, width) != Result::Success
        || sdk.sdkGetImageHeight(camera, height) != Result::Success)
        return payloadSize;
    const std::uint64_t bytes = std::uint64_t(width) * height * bytesPerPixel(imageType);
    return bytes > std::numeric_limits<std::uint32_t>::max() ? payloadSize : std::uint32_t(bytes);
}

// Going from RAW to COLOR at 1920 x 1080 with a payload of 2073600 needs 6220800 bytes, so stream,
// buffer and requests are made anew; going back needs less, and the larger slices are kept.
// imageType is assigned first because expectedPayload computes with it.
void TalvoCameraToshibaTeli::setMode(ImageType mode)
{
    imageType = mode;
    switch (mode) {
    case ImageType::GRAY:
        sdk.sdkSetPixelFormat(camera, PixelFormat::Mono8);
        break;
    case ImageType::COLOR:
        sdk.sdkSetPixelFormat(camera, PixelFormat::RGB8);
        break;
    case ImageType::RAW:
        sdk.sdkSetPixelFormat(camera, PixelFormat::BayerBG8);
        break;
    }
    log(Level::Debug, format("Color mode set to %d", int(mode)));
    // The request buffers hold images of the new format only when the stream is made anew.
    if (stream != 0 && expectedPayload() > payloadSize) {
        closeStreamAndBuffer();
        openStream();
        initQueue();
    }
}

// Belongs together with BayerBG8 in setMode and the text in settings(); a change to one needs the
// others changed too.
int TalvoCameraToshibaTeli::getBayerLayout()
{
    return 2; // "BGGR" among "GRBG", "RGGB", "BGGR", "GBRG"
}

int TalvoCameraToshibaTeli::getRows()
{
    std::uint32_t height = 0;
    if (sdk.sdkGetImageHeight(camera, height) != Result::Success)
        throw RuntimeException("Could not get number of camera rows.");
    return int(height);
}

int TalvoCameraToshibaTeli::getCols()
{
    std::uint32_t width = 0;
    if (sdk.sdkGetImageWidth(camera, width) != Result::Success)
        throw RuntimeException("Could not get number of camera columns");
    return int(width);
}

double TalvoCameraToshibaTeli::getExposureTime()
{
    double exposure = 0.0;
    sdk.sdkGetExposureTime(camera, exposure);
    return exposure;
}

// Throws when the camera refuses the value, unlike the black level and balance setters, which
// carry on.
void TalvoCameraToshibaTeli::setExposureTime(double microseconds)
{
    if (sdk.sdkSetExposureTime(camera, microseconds) != Result::Success)
        throw RuntimeException("Failed to set camera exposure");
    log(Level::Debug, format("Exposure time set to %d", std::llround(microseconds)));
}

void TalvoCameraToshibaTeli::setBlackLevel(double level)
{
    if (sdk.sdkSetBlackLevel(camera, level) != Result::Success)
        log(Level::Warning, "Failed to set new black level");
    double read = 0.0;
    sdk.sdkGetBlackLevel(camera, read);
    log(Level::Debug,
        format("Attempted to set black level to %.2f. New black level read from camera: %.2f", level, read));
}

void TalvoCameraToshibaTeli::setRedBalance(double ratio)
{
    sdk.sdkSetBalanceRatio(camera, BalanceRed, ratio);
    double read = 0.0;
    sdk.sdkGetBalanceRatio(camera, BalanceRed, read);
    log(Level::Debug,
        format("Attempted to set red balance to %.2f. New red balance read from camera: %.2f", ratio, read));
}

void TalvoCameraToshibaTeli::setBlueBalance(double ratio)
{
    sdk.sdkSetBalanceRatio(camera, BalanceBlue, ratio);
    double read = 0.0;
    sdk.sdkGetBalanceRatio(camera, BalanceBlue, read);
    log(Level::Debug,
        format("Attempted to set blue balance to %.2f. New blue balance read from camera: %.2f", ratio, read));
}

// A failed step is logged and the next one still runs. The activation goes back to 0, the falling
// edge, so another polarity has to be set again after this call. Clearing softwareTriggerArmed
// stops grabImage from sending triggers.
void TalvoCameraToshibaTeli::setCameraTriggerHardware()
{
    log(Level::Debug, "Setting trigger type to hardware");
    if (sdk.sdkSetTriggerMode(camera, true) != Result::Success)
        warnFailed("set camera trigger mode");
    if (sdk.sdkSetTriggerSource(camera, TriggerSourceLine) != Result::Success)
        warnFailed("set camera trigger source");
    if (sdk.sdkSetTriggerActivation(camera, 0) != Result::Success)
        warnFailed("set camera trigger activation");
    if (sdk.sdkSetTriggerSequence(camera, 0) != Result::Success)
        warnFailed("set camera trigger sequence");
    softwareTriggerArmed = false;
}

void TalvoCameraToshibaTeli::setCameraTriggerSoftware()
{
    log(Level::Debug, "Setting trigger type to software");
    if (sdk.sdkSetTriggerMode(camera, false) != Result::Success)
        warnFailed("set camera trigger mode");
    if (sdk.sdkSetTriggerSource(camera, TriggerSourceSoftware) != Result::Success)
        warnFailed("set camera trigger source");
    softwareTriggerArmed = true;
}

// newSequenceWait limits the wait for each image of a sequence, not for the whole of it. The
// worker reads it without a lock, so set the times before a sequence starts.
void TalvoCameraToshibaTeli::setWaitTimes(
    std::chrono::milliseconds newSequenceWait, std::chrono::milliseconds newGrabWait)
{
    sequenceWait = newSequenceWait;
    grabWait = newGrabWait;
}

// Acquisition.

void TalvoCameraToshibaTeli::initQueue()
{
    // Request i gets slice i of the buffer: with a payload of 2073600 bytes, request 2 starts at
    // byte 4147200. A failed handle is zeroed so that releaseQueue passes over it.
    for (std::int32_t i = 0; i < STRM_REQUEST_NUM; ++i) {
        requests[std::size_t(i)] = 0;
        if (sdk.sdkCreateRequest(
                stream, payloadBuffer.get() + std::size_t(i) * payloadSize, payloadSize, requests[std::size_t(i)])
            != Result::Success) {
            requests[std::size_t(i)] = 0;
            throw RuntimeException("Failed to create camera stream request #" + std::to_string(i));
        }
    }
}

void TalvoCameraToshibaTeli::releaseQueue()
{
    for (std::int32_t i = 0; i < STRM_REQUEST_NUM; ++i) {
        RequestHandle& request = requests[std::size_t(i)];
        if (request == 0)
            continue;
        if (sdk.sdkReleaseRequest(stream, request) != Result::Success)
            warnFailed("release ImageRequest #" + std::to_string(i) + " from camera queue");
        // Zeroed even when the release failed, so a later call does not release the same handle
        // twice.
        request = 0;
    }
}

void TalvoCameraToshibaTeli::enqueue(std::int32_t count)
{
    for (std::int32_t i = 0; i < std::min(count, STRM_REQUEST_NUM); ++i)
        if (sdk.sdkEnqueueRequest(stream, requests[std::size_t(i)]) != Result::Success)
            throw RuntimeException("Failed to enqueue camera stream request #" + std::to_string(i));
}

void TalvoCameraToshibaTeli::dequeue(std::int32_t count)
{
    // Only the last request taken stays in the members; the images of the earlier ones are
    // dropped.
    for (std::int32_t i = 0; i < count; ++i)
        if (sdk.sdkDequeueRequest(stream, lastRequest, lastImage, lastImageSize) == Result::NoCompleted)
            break;
}

void TalvoCameraToshibaTeli::flush()
{
    if (sdk.sdkFlushWaitQueue(stream) != Result::Success)
        warnFailed("flush camera wait queue");
}

// Flushing and dequeuing come first to clear out requests left by an earlier run before the same
// handles are enqueued again. The requests go in before the start, so the first image already has
// a slice to go to.
void TalvoCameraToshibaTeli::startStream(std::int32_t count, bool)
{
    flush();
    dequeue(count);
    enqueue(count);
    if (sdk.sdkStartStream(stream, 8) != Result::Success)
        throw RuntimeException("Failed to start camera stream.");
}

// count should match the one given to startStream, so that as many requests can be taken back as
// were handed in. A failed stop throws before the queues are emptied; the next startStream flushes
// them again.
void TalvoCameraToshibaTeli::stopStream(std::int32_t count)
{
    if (stream != 0 && sdk.sdkStopStream(stream) != Result::Success)
        throw RuntimeException("Failed to stop camera stream.");
    flush();
    dequeue(count);
}

// Puts one finished request into lastRequest, lastImage and lastImageSize, or throws; it does not
// return false. The deadline is fixed once, so a wake-up that finds no request does not lengthen
// the wait: with a timeout of 1000 ms and a wake-up after 300 ms, about 700 ms remain.
bool TalvoCameraToshibaTeli::waitForCompleted(std::chrono::milliseconds timeout, const char* grabFailure)
{
    // A completed request is taken before waiting: the event counts two completions as one.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Status status = sdk.sdkDequeueRequest(stream, lastRequest, lastImage, lastImageSize);
        if (status == Result::Success)
            return true;
        if (status != Result::NoCompleted)
            throw RuntimeException(grabFailure);
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so a deadline missed by less than a millisecond still gives 0
        // and polls the event once more.
        if (left.count() < 0 || !completionEvent->waitFor(std::max(left, std::chrono::milliseconds(0))))
            throw RuntimeException("Failed to wait for camera image completion");
    }
}

// For 1080 rows, 1920 columns and COLOR the result is 6220800, which throws if the payload is
// 2073600. A negative size becomes the largest 64-bit number, so the same comparison refuses it.
// The product of two non-negative ints and 3 fits in 64 bits.
std::size_t TalvoCameraToshibaTeli::checkedImageBytes(int rows, int cols)
{
    // Checked before anything is allocated for the image: a camera's sizes are not trusted.
    const std::uint64_t bytes = rows < 0 || cols < 0
        ? std::numeric_limits<std::uint64_t>::max()
        : std::uint64_t(rows) * std::uint64_t(cols) * bytesPerPixel(imageType);
    if (bytes > payloadSize)
        throw RuntimeException(
            format("Camera image of %d x %d pixels does not fit the camera stream's payload of %d bytes",
                std::uint32_t(cols), std::uint32_t(rows), payloadSize));
    return std::size_t(bytes);
}

bool TalvoCameraToshibaTeli::copyLastImage(unsigned char* destination, std::size_t destinationSize)
{
    // Never more than the request's slice holds; a shorter image is not copied at all, so no
    // destination holds bytes the camera never wrote. An empty image has nothing to copy (and
    // its matrix no pixel buffer).
    if (destinationSize > 0 && (!lastImage || std::min<std::size_t>(lastImageSize, payloadSize) < destinationSize))
        return false;
    // Short images have returned above, so this warns of a longer one or of an empty destination.
    // Only destinationSize bytes are copied: of 2080000 delivered for 2073600 expected, the last
    // 6400 are left out.
    if (lastImageSize != destinationSize)
        log(Level::Warning, format("Camera image size %d differs from expected %d", lastImageSize, destinationSize));
    if (destinationSize > 0)
        std::memcpy(destination, lastImage, destinationSize);
    return true;
}

std::string TalvoCameraToshibaTeli::shortImageText(std::size_t expected) const
{
    return format("Camera delivered an image of %d bytes instead of %d",
        lastImage ? std::min<std::uint32_t>(lastImageSize, payloadSize) : 0u, expected);
}

// Needs a started stream. The software trigger is sent before the wait, which would otherwise have
// no image to wait for. The copy is made before the request is enqueued again, because from then
// on the SDK may write over its slice.
void TalvoCameraToshibaTeli::grabImage(
    unsigned char* destination, std::size_t destinationSize, std::int32_t timeoutMilliseconds, bool requeue)
{
    if (softwareTriggerArmed && sdk.sdkExecuteSoftwareTrigger(camera) != Result::Success)
        throw RuntimeException("Failed to send software trigger signal to camera");
    waitForCompleted(std::chrono::milliseconds(timeoutMilliseconds), "Failed to grab image from camera.");
    const bool whole = copyLastImage(destination, destinationSize);
    // A short image costs its request no place in the queue.
    if (requeue && sdk.sdkEnqueueRequest(stream, lastRequest) != Result::Success)
        throw RuntimeException("Failed to re-enqueue image stream request on camera.");
    if (!whole)
        throw RuntimeException(shortImageText(destinationSize));
}

cv::Mat TalvoCameraToshibaTeli::grab()
{
    const int rows = getRows(), cols = getCols();
    // Done before the matrix is allocated; the result is also the exact size of its pixel data.
    const std::size_t bytes = checkedImageBytes(rows, cols);
    cv::Mat image(rows, cols, imageType == ImageType::COLOR ? CV_8UC3 : CV_8UC1);
    initGrabContinuous();
    try {
        grabImage(image.data, bytes, std::int32_t(grabWait.count()), true);
    } catch (...) {
        // The stream stops also after a failed grab, so the next grab can start it again.
        try {
            releaseGrabContinuous();
        } catch (const std::exception& e) {
            log(Level::Warning, e.what());
        }
        // Passes on the failure of the grab itself; one from the stop was only logged, so it
        // cannot hide the cause.
        throw;
    }
    releaseGrabContinuous();
    return image;
}

// Returns without waiting for the new images; finishGrabSequenceAsync collects them. The count is
// limited to STRM_REQUEST_NUM because the worker does not enqueue requests again, so each serves
// one image. With a count of 0 the worker ends at once.
void TalvoCameraToshibaTeli::startGrabSequenceAsync(int count)
{
    if (count < 0 || count > STRM_REQUEST_NUM)
        throw ArgumentOutOfRangeException("count", count, 0, int(STRM_REQUEST_NUM));
    // A sequence its caller never finished ends first: its worker must not be overwritten
    // while it runs, nor its stream left started.
    if (worker.joinable()) {
        log(Level::Warning, "Ending an unfinished grab sequence before starting another");
        worker.join();
        stopStream(sequenceCount);
    }
    const int rows = getRows(), cols = getCols();
    checkedImageBytes(rows, cols);
    sequenceCount = count;
    auto set = std::make_shared<ImageSet>(count, cols, rows, imageType);
    // A set from a failed sequence never carries stale memory.
    std::fill_n(set->data.get(), std::size_t(count) * std::size_t(set->bytesPerImage), 0);
    // A new set for each sequence keeps one already returned to a caller from being overwritten.
    imageSet = std::move(set);
    sequenceFailure.reset();
    startStream(count, true);
    // Started last: the worker uses sequenceCount, imageSet and sequenceFailure without a lock, so
    // they must be set before it starts and left alone until it is joined.
    worker = std::thread(StdAbortThread([this] { grabSequenceWorker(); }));
}

// The first failure ends the loop and is kept as text for finishGrabSequenceAsync to throw in the
// caller's thread. With a count of 5 and a failure at i = 2, images 0 and 1 are filled and 2 to 4
// stay zero.
void TalvoCameraToshibaTeli::grabSequenceWorker()
{
    log(Level::Debug, "grabSequence worker thread started");
    try {
        for (std::int32_t i = 0; i < sequenceCount; ++i) {
            waitForCompleted(sequenceWait, "Failed to grab image from camera");
            const auto bytes = std::size_t(imageSet->bytesPerImage);
            if (!copyLastImage(imageSet->images[std::size_t(i)].data, bytes))
                throw RuntimeException(shortImageText(bytes));
        }
    } catch (const std::exception& e) {
        sequenceFailure = e.what();
        log(Level::Warning, e.what());
    } catch (...) {
        sequenceFailure = "An unknown error occured";
        log(Level::Warning, "An unknown error occured");
    }
    log(Level::Debug, "grabSequence worker thread ended");
}

// Must follow startGrabSequenceAsync. The join comes first, because the worker uses the stream and
// writes sequenceFailure until it ends. The stream is stopped before a stored failure is thrown,
// so a failed sequence does not leave it running.
std::shared_ptr<ImageSet> TalvoCameraToshibaTeli::finishGrabSequenceAsync()
{
    worker.join();
    stopStream(sequenceCount);
    sequenceCount = 0;
    if (sequenceFailure)
        throw RuntimeException(*sequenceFailure);
    return imageSet;
}

void TalvoCameraToshibaTeli::initGrabContinuous() { startStream(STRM_REQUEST_NUM, true); }

// Call between initGrabContinuous and releaseGrabContinuous. The matrix must already have its size
// and type and be continuous, since nothing is allocated here: 1080 x 1920 of CV_8UC3 asks for
// 2073600 x 3 = 6220800 bytes. Without data it asks for 0, and the image is taken but not copied.
void TalvoCameraToshibaTeli::getNextImage(cv::Mat& image, int timeoutMilliseconds)
{
    grabImage(image.data, image.data ? image.total() * image.elemSize() : 0, timeoutMilliseconds, true);
}

void TalvoCameraToshibaTeli::releaseGrabContinuous() { stopStream(STRM_REQUEST_NUM); }

} // namespace Talvo

// Has to run before createCamera, whose constructor throws while no SDK is selected.
TALVO_CAMERA_DRIVER_EXPORT void initializeDriver() { Talvo::Teli::startSdk(); }

// The caller owns the returned object and should destroy it before the last releaseDriver, since
// it works through the SDK that is terminated there.
TALVO_CAMERA_DRIVER_EXPORT Talvo::CameraDriver* createCamera()
{
    Talvo::Log::GlobalLogger::get().addMessage(Talvo::Log::Level::Debug, __FILE__, __LINE__, "Creating camera");
    return new Talvo::TalvoCameraToshibaTeli();
}

TALVO_CAMERA_DRIVER_EXPORT void releaseDriver() { Talvo::Teli::endSdk(); }
