/*
 * Plays a camera SDK entirely in memory, so that code written against the sdk* calls can run with
 * no device attached. Each sdk* call goes through call(), which takes the mutex, lets enter() log
 * it and perhaps refuse it, and only then runs the body. The other public methods are the test's
 * side: they set up cameras, plan failures, cause images and read state back. An image needs an
 * open, started stream with an enqueued request; deliver() then fills the buffer and moves the
 * request to the completed list, from which it is dequeued.
 */
#include <TalvoTesting/SimulatedCameraSdk.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <type_traits>

namespace Talvo::Testing {
namespace {

using namespace Teli;

// Camera handles are index + 1 and stream handles are this base plus the camera handle, so index 0
// has camera handle 1 and stream handle 0x101. Neither kind is ever 0 for a real camera.
constexpr StreamHandle streamBase = 0x100;

// Formats other than RGB8 count as one byte per pixel: 640 x 480 gives 921600 bytes in RGB8 and
// 307200 otherwise.
std::size_t bytesPerPixel(std::uint32_t format) { return format == PixelFormat::RGB8 ? 3 : 1; }

// The fold streams the arguments left to right, and the separator is empty only before the first,
// so join(0, "on") gives "0, on". Doubles get the stream's default six digits: 1234567.0 appears
// as 1.23457e+06.
template <class... Args> std::string join(const Args&... args)
{
    std::ostringstream os;
    const char* separator = "";
    ((os << separator << args, separator = ", "), ...);
    return os.str();
}

} // namespace

SimulatedCameraSdk& SimulatedCameraSdk::instance()
{
    // One object serves the whole process, so state carries over from one test to the next until
    // reset() is called.
    static SimulatedCameraSdk sdk;
    return sdk;
}

// Replaces the cameras and forgets requests, planned failures, call counts and the log. The
// initialized flag and the totals of initialize and terminate calls stay as they were.
void SimulatedCameraSdk::reset(const std::vector<CameraSpec>& specs)
{
    std::lock_guard lock(mutex);
    cameras.clear();
    for (const CameraSpec& spec : specs) {
        Camera camera;
        camera.spec = spec;
        // The image starts at the full sensor size; spec keeps that size as the upper limit for
        // later changes.
        camera.width = spec.width;
        camera.height = spec.height;
        cameras.push_back(camera);
    }
    requests.clear();
    overrides.clear();
    callCounts.clear();
    log.clear();
}

void SimulatedCameraSdk::failOperation(const std::string& operation, Status status, int skip, int times)
{
    std::lock_guard lock(mutex);
    // Rules hold absolute call numbers, so the calls already made are added to skip. After two
    // calls, skip 1 and times 1 give a rule for call number 3 counted from 0, which lets one more
    // call pass and fails the one after it.
    overrides[operation].push_back({status, skip + callCounts[operation], times});
}

// Decides whether a call is refused; an empty result lets the body run. The caller must hold the
// mutex. Refused calls are logged and counted as well, so they use up the skip and times of the
// rules.
std::optional<Status> SimulatedCameraSdk::enter(const std::string& operation, const std::string& arguments)
{
    log.push_back(operation + "(" + arguments + ")");
    const int call = callCounts[operation]++;
    // Before initialization this refusal comes ahead of any planned status; only sdkInitialize
    // gets past it.
    if (!sdkInitialized && operation != "sdkInitialize")
        return Result::NotInitialized;
    // The first matching rule wins, in the order they were added. A negative times has no end;
    // otherwise skip 3 and times 2 cover calls 3 and 4.
    for (const Override& rule : overrides[operation])
        if (call >= rule.skip && (rule.times < 0 || call < rule.skip + rule.times))
            return rule.status;
    return std::nullopt;
}

// Turns a handle into a camera, or null if it is out of range, closed or not answering. The caller
// must hold the mutex, and the pointer is good only until reset() rebuilds the vector.
SimulatedCameraSdk::Camera* SimulatedCameraSdk::cameraOf(CameraHandle handle)
{
    if (handle == 0 || handle > cameras.size())
        return nullptr;
    Camera& camera = cameras[handle - 1];
    return camera.open && camera.answering ? &camera : nullptr;
}

// Undoes the stream handle arithmetic: 0x102 leads to index 1. It looks at the stream's own open
// flag, not at the camera's.
SimulatedCameraSdk::Camera* SimulatedCameraSdk::streamOf(StreamHandle handle)
{
    if (handle <= streamBase || handle - streamBase > cameras.size())
        return nullptr;
    Camera& camera = cameras[handle - streamBase - 1];
    return camera.streamOpen && camera.answering ? &camera : nullptr;
}

// Names a request in the log by its creation number within its camera instead of by its handle,
// which keeps logs comparable between runs.
std::string SimulatedCameraSdk::requestName(RequestHandle handle) const
{
    const auto found = requests.find(handle);
    return found == requests.end() ? "#?" : "#" + std::to_string(found->second.number);
}

// Completes the oldest queued request with one image. Returns false, with no image counted, if the
// stream is not started or nothing is queued. The caller holds the mutex and has already checked
// that the camera answers.
bool SimulatedCameraSdk::deliver(Camera& camera)
{
    if (!camera.streaming || camera.queued.empty())
        return false;
    Request& request = requests.at(camera.queued.front());
    camera.queued.pop_front();
    const std::uint32_t image = ++camera.imagesSent;
    // The size follows the current width, height and format, not the payload size given when the
    // stream was opened.
    const std::size_t bytes = std::size_t(camera.width) * camera.height * bytesPerPixel(camera.pixelFormat);
    // Capped at the request's size, so that even an exaggerated deliveredBytes cannot write past
    // the buffer.
    request.written = std::uint32_t(std::min<std::size_t>(camera.deliveredBytes.value_or(bytes), request.size));
    if (camera.images.empty()) {
        // Without set images, every byte holds the low eight bits of the image number: 1 for the
        // first image, 255 for the 255th, 0 for the 256th.
        std::memset(request.buffer, int(image & 0xFF), request.written);
    } else {
        // The set images repeat in a cycle. With three of them, image 4 takes index (4 - 1) % 3 =
        // 0, the first again.
        const std::vector<std::uint8_t>& source = camera.images[(image - 1) % camera.images.size()];
        const std::size_t copied = std::min<std::size_t>(source.size(), request.written);
        std::memcpy(request.buffer, source.data(), copied);
        // A source shorter than the image is padded with zeros, so nothing from an earlier use of
        // the buffer shows through.
        std::memset(request.buffer + copied, 0, request.written - copied);
    }
    request.state = Request::Completed;
    // The handle was popped above without being kept, so it is found again by comparing the
    // entry's address.
    for (const auto& [handle, entry] : requests)
        if (&entry == &request)
            camera.completed.push_back(handle);
    // Set after the request is on the completed list, so a woken thread finds it there once it
    // gets the mutex.
    if (camera.event)
        camera.event->set();
    return true;
}

void SimulatedCameraSdk::runFreeRunning(Camera& camera)
{
    // Each delivery uses up one queued request, so the loop ends when the queue is empty. It runs
    // when a stream starts, a request is enqueued or free running is switched on, and these are
    // the moments when images appear.
    while (camera.freeRunning && camera.answering && !camera.triggerMode && deliver(camera)) {
    }
}

// Acts as a pulse on the trigger line. It returns true only if an image was delivered; a pulse
// that finds no queued request is lost and not made up later. An index out of range throws, since
// at() is used.
bool SimulatedCameraSdk::fireTrigger(std::size_t index)
{
    std::lock_guard lock(mutex);
    Camera& camera = cameras.at(index);
    if (!camera.answering || !camera.triggerMode || camera.triggerSource != TriggerSourceLine)
        return false;
    return deliver(camera);
}

void SimulatedCameraSdk::setImages(std::size_t index, std::vector<std::vector<std::uint8_t>> images)
{
    std::lock_guard lock(mutex);
    Camera& camera = cameras.at(index);
    camera.images = std::move(images);
    // Restarting the count makes the next image the first of the new set.
    camera.imagesSent = 0;
}

void SimulatedCameraSdk::setFreeRunning(std::size_t index, bool on)
{
    std::lock_guard lock(mutex);
    Camera& camera = cameras.at(index);
    camera.freeRunning = on;
    runFreeRunning(camera);
}

// Sends up to the given number of images whether or not free running is on, and returns how many
// went out: asking for 5 with 3 requests queued gives 3.
std::size_t SimulatedCameraSdk::runFree(std::size_t index, std::size_t images)
{
    std::lock_guard lock(mutex);
    Camera& camera = cameras.at(index);
    std::size_t sent = 0;
    while (sent < images && camera.answering && !camera.triggerMode && deliver(camera))
        ++sent;
    return sent;
}

// Changes only the size that dequeuing reports; the bytes written to the buffer stay the same. An
// empty value brings back the real count.
void SimulatedCameraSdk::setReportedImageSize(std::size_t index, std::optional<std::uint32_t> size)
{
    std::lock_guard lock(mutex);
    cameras.at(index).reportedSize = size;
}

// Read when a stream is opened, so it must be set before that to have an effect.
void SimulatedCameraSdk::setStreamPayload(std::size_t index, std::optional<std::uint32_t> size)
{
    std::lock_guard lock(mutex);
    cameras.at(index).streamPayload = size;
}

// Changes only what the image width and height getters answer; the images keep their real size.
void SimulatedCameraSdk::setReportedDimensions(
    std::size_t index, std::optional<std::pair<std::uint32_t, std::uint32_t>> size)
{
    std::lock_guard lock(mutex);
    cameras.at(index).reportedDimensions = size;
}

// Limits how much of each buffer is written, to imitate incomplete images. The reported size
// follows it unless that has been set separately.
void SimulatedCameraSdk::setDeliveredBytes(std::size_t index, std::optional<std::uint32_t> bytes)
{
    std::lock_guard lock(mutex);
    cameras.at(index).deliveredBytes = bytes;
}

// While a camera is silent its handles resolve to nothing, yet its open flags, queues and settings
// are kept and count again once it answers.
void SimulatedCameraSdk::setAnswering(std::size_t index, bool answering)
{
    std::lock_guard lock(mutex);
    cameras.at(index).answering = answering;
}

std::vector<std::string> SimulatedCameraSdk::calls() const
{
    // The log is returned as a copy, which stays valid while other threads go on making calls.
    std::lock_guard lock(mutex);
    return log;
}

void SimulatedCameraSdk::clearCalls()
{
    std::lock_guard lock(mutex);
    // Only the text goes; the call counts stay, so planned failures still hit the same calls.
    log.clear();
}

std::uint32_t SimulatedCameraSdk::pixelFormat(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return cameras.at(index).pixelFormat;
}

std::size_t SimulatedCameraSdk::queuedRequests(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return cameras.at(index).queued.size();
}

std::size_t SimulatedCameraSdk::completedRequests(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return cameras.at(index).completed.size();
}

// Counts idle, queued and completed requests alike, so a result of 0 after shutdown shows that
// each was released or removed by terminating.
std::size_t SimulatedCameraSdk::existingRequests(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return std::size_t(std::count_if(
        requests.begin(), requests.end(), [index](const auto& entry) { return entry.second.camera == index; }));
}

bool SimulatedCameraSdk::isOpen(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return cameras.at(index).open;
}

bool SimulatedCameraSdk::isStreamOpen(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return cameras.at(index).streamOpen;
}

bool SimulatedCameraSdk::isStreaming(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return cameras.at(index).streaming;
}

bool SimulatedCameraSdk::initialized() const
{
    std::lock_guard lock(mutex);
    return sdkInitialized;
}

// Counts the calls that got past enter(), including those answered with AlreadyInitialized but not
// those refused by a planned failure.
int SimulatedCameraSdk::initializations() const
{
    std::lock_guard lock(mutex);
    return initializeCalls;
}

int SimulatedCameraSdk::terminations() const
{
    std::lock_guard lock(mutex);
    return terminateCalls;
}

// The shared path of the sdk* calls. Arguments is either finished text or a callable that makes
// it; the callable runs after the lock is taken, which matters when the text is read from cameras
// or requests.
template <class Arguments, class Body>
Status SimulatedCameraSdk::call(const char* operation, const Arguments& arguments, Body body)
{
    std::lock_guard lock(mutex);
    std::optional<Status> refused;
    if constexpr (std::is_invocable_v<Arguments>)
        refused = enter(operation, arguments());
    else
        refused = enter(operation, arguments);
    return refused ? *refused : body();
}

// For operations that need an open, answering camera; otherwise the result is NotFound and the
// body does not run.
template <class Body>
Status SimulatedCameraSdk::onCamera(const char* operation, CameraHandle handle, const std::string& arguments, Body body)
{
    return call(operation, arguments, [&] {
        Camera* camera = cameraOf(handle);
        return camera ? body(*camera) : Result::NotFound;
    });
}

// The counterpart for stream handles. It passes Arguments on unchanged, so that a callable is
// still evaluated under the lock.
template <class Arguments, class Body>
Status SimulatedCameraSdk::onStream(const char* operation, StreamHandle handle, const Arguments& arguments, Body body)
{
    return call(operation, arguments, [&] {
        Camera* camera = streamOf(handle);
        return camera ? body(*camera) : Result::NotFound;
    });
}

Status SimulatedCameraSdk::sdkInitialize(std::uint32_t flags)
{
    return call("sdkInitialize", join(flags), [&] {
        // Counted before the check, so repeated initialization can be seen in the total.
        ++initializeCalls;
        if (sdkInitialized)
            return Result::AlreadyInitialized;
        sdkInitialized = true;
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkTerminate()
{
    return call("sdkTerminate", "", [&] {
        ++terminateCalls;
        sdkInitialized = false;
        // Terminating closes whatever is still open and drops the event pointers and requests. The
        // cameras and their settings remain for the next initialization.
        for (Camera& camera : cameras) {
            camera.open = camera.streamOpen = camera.streaming = false;
            camera.queued.clear();
            camera.completed.clear();
            camera.event = nullptr;
        }
        requests.clear();
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkGetCameraCount(std::uint32_t& count)
{
    return call("sdkGetCameraCount", "", [&] {
        count = std::uint32_t(cameras.size());
        return Result::Success;
    });
}

// A handle of 0 selects by index and also works for a camera that is not open; any other handle
// must belong to an open one.
Status SimulatedCameraSdk::sdkGetCameraInfo(CameraHandle handle, std::uint32_t index, CameraInfoRecord& record)
{
    return call("sdkGetCameraInfo", join(handle ? std::to_string(handle - 1) : "none", index), [&] {
        Camera* camera = nullptr;
        if (handle != 0)
            camera = cameraOf(handle);
        else if (index < cameras.size() && cameras[index].answering)
            camera = &cameras[index];
        if (!camera)
            return Result::NotFound;
        if (camera->spec.unresponsive)
            return Result::NoResponse;
        const auto put = [&record](std::size_t offset, const std::string& text) {
            // Copies at most textLength - 1 characters and writes no terminator, so the bytes
            // after the text keep what the record held before.
            std::memcpy(
                record.bytes.data() + offset, text.data(), std::min(text.size(), CameraInfoRecord::textLength - 1));
        };
        put(CameraInfoRecord::vendorOffset, camera->spec.vendor);
        put(CameraInfoRecord::modelOffset, camera->spec.model);
        put(CameraInfoRecord::serialOffset, camera->spec.serial);
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkOpenCamera(std::uint32_t index, CameraHandle& handle)
{
    return call("sdkOpenCamera", join(index), [&] {
        if (index >= cameras.size() || !cameras[index].answering)
            return Result::NotFound;
        // Set before the check, so the caller gets the handle along with AlreadyOpen too.
        handle = index + 1;
        if (cameras[index].open)
            return Result::AlreadyOpen;
        cameras[index].open = true;
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkCloseCamera(CameraHandle handle)
{
    return onCamera("sdkCloseCamera", handle, join(handle - 1), [](Camera& camera) {
        camera.open = false;
        camera.spec.unresponsive = false; // closing ends an inoperative connection
        return Result::Success;
    });
}

// Uses call() directly because a missing camera and an already open stream both give BadArgument
// here. The event is not owned and must live until the stream is closed or the SDK terminated.
Status SimulatedCameraSdk::sdkOpenStream(
    CameraHandle handle, AutoResetEvent* event, std::uint32_t& payloadSize, StreamHandle& stream)
{
    return call("sdkOpenStream", join(handle - 1), [&] {
        Camera* camera = cameraOf(handle);
        if (!camera || camera->streamOpen)
            return Result::BadArgument;
        camera->streamOpen = true;
        camera->event = event;
        // Worked out once at this point; a later change of size or format does not alter what the
        // caller was told.
        payloadSize = camera->streamPayload.value_or(
            std::uint32_t(std::size_t(camera->width) * camera->height * bytesPerPixel(camera->pixelFormat)));
        stream = streamBase + handle;
        return Result::Success;
    });
}

// Requests outlive the stream's closing, but releasing them takes an open stream, so they have to
// be released first.
Status SimulatedCameraSdk::sdkCloseStream(StreamHandle handle)
{
    return onStream("sdkCloseStream", handle, join(handle - streamBase - 1), [](Camera& camera) {
        camera.streamOpen = camera.streaming = false;
        camera.event = nullptr;
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkStartStream(StreamHandle handle, std::uint32_t mode)
{
    return onStream("sdkStartStream", handle, join(handle - streamBase - 1, mode), [this](Camera& camera) {
        camera.streaming = true;
        // Requests queued before the start are filled before this call returns; the mode is only
        // logged.
        runFreeRunning(camera);
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkStopStream(StreamHandle handle)
{
    return onStream("sdkStopStream", handle, join(handle - streamBase - 1), [](Camera& camera) {
        // Queued requests stay queued, and completed ones can still be dequeued.
        camera.streaming = false;
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkCreateRequest(
    StreamHandle handle, void* buffer, std::uint32_t size, RequestHandle& request)
{
    // Logs the number the new request will get, read before the body raises the counter: the first
    // request of camera 0 with 307200 bytes appears as "0, #0, 307200".
    const auto arguments = [&] {
        const Camera* camera = streamOf(handle);
        return join(handle - streamBase - 1, "#" + std::to_string(camera ? camera->requestsMade : 0), size);
    };
    return call("sdkCreateRequest", arguments, [&] {
        Camera* camera = streamOf(handle);
        if (!camera || !buffer || size == 0)
            return Result::BadArgument;
        request = nextRequest++;
        // The buffer stays the caller's and must live as long as the request, since deliver()
        // writes straight into it.
        requests.emplace(request,
            Request{std::size_t(handle - streamBase - 1), camera->requestsMade++, static_cast<unsigned char*>(buffer),
                size});
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkReleaseRequest(StreamHandle handle, RequestHandle request)
{
    const auto arguments = [&] { return join(handle - streamBase - 1, requestName(request)); };
    return onStream("sdkReleaseRequest", handle, arguments, [&](Camera& camera) {
        const auto found = requests.find(request);
        if (found == requests.end())
            return Result::NotFound;
        // Both lists must lose the handle before the entry goes, because deliver() and dequeuing
        // look it up with at(), which throws for an unknown one.
        std::erase(camera.queued, request);
        std::erase(camera.completed, request);
        requests.erase(found);
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkEnqueueRequest(StreamHandle handle, RequestHandle request)
{
    const auto arguments = [&] { return join(handle - streamBase - 1, requestName(request)); };
    return call("sdkEnqueueRequest", arguments, [&] {
        Camera* camera = streamOf(handle);
        const auto found = requests.find(request);
        // Only an idle request may be queued. One that is already queued, or completed but not yet
        // dequeued, is refused, so a handle is never in the lists twice.
        if (!camera || found == requests.end() || found->second.state != Request::Idle)
            return Result::BadArgument;
        found->second.state = Request::Queued;
        camera->queued.push_back(request);
        // With free running on, the request may be completed before this call returns.
        runFreeRunning(*camera);
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkDequeueRequest(
    StreamHandle handle, RequestHandle& request, const void*& image, std::uint32_t& imageSize)
{
    return onStream("sdkDequeueRequest", handle, join(handle - streamBase - 1), [&](Camera& camera) {
        if (camera.completed.empty())
            return Result::NoCompleted;
        request = camera.completed.front();
        camera.completed.pop_front();
        Request& entry = requests.at(request);
        // Back to idle, so it can be enqueued again. The image pointer is the request's own
        // buffer, which a later delivery overwrites.
        entry.state = Request::Idle;
        image = entry.buffer;
        imageSize = camera.reportedSize.value_or(entry.written);
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkFlushWaitQueue(StreamHandle handle)
{
    return onStream("sdkFlushWaitQueue", handle, join(handle - streamBase - 1), [&](Camera& camera) {
        // Without this reset, enqueuing the flushed requests again would be refused. Completed
        // requests are left alone.
        for (RequestHandle queued : camera.queued)
            requests.at(queued).state = Request::Idle;
        camera.queued.clear();
        return Result::Success;
    });
}

// Operations on an open camera that only read or write one of its features.

namespace {
// Turns a body without a result into one that reports Success. The wrapped lambdas hold references
// to the caller's arguments, which works because call() runs them before it returns.
template <class Body> auto always(Body body)
{
    return [body](auto& camera) {
        body(camera);
        return Result::Success;
    };
}
} // namespace

Status SimulatedCameraSdk::sdkGetSensorWidth(CameraHandle handle, std::uint32_t& width)
{
    return onCamera("sdkGetSensorWidth", handle, join(handle - 1), always([&](Camera& c) { width = c.spec.width; }));
}

Status SimulatedCameraSdk::sdkGetSensorHeight(CameraHandle handle, std::uint32_t& height)
{
    return onCamera("sdkGetSensorHeight", handle, join(handle - 1), always([&](Camera& c) { height = c.spec.height; }));
}

Status SimulatedCameraSdk::sdkGetImageWidth(CameraHandle handle, std::uint32_t& width)
{
    // Gives the current width, or the first of the reported dimensions if they are set.
    return onCamera("sdkGetImageWidth", handle, join(handle - 1),
        always([&](Camera& c) { width = c.reportedDimensions ? c.reportedDimensions->first : c.width; }));
}

Status SimulatedCameraSdk::sdkGetImageHeight(CameraHandle handle, std::uint32_t& height)
{
    return onCamera("sdkGetImageHeight", handle, join(handle - 1),
        always([&](Camera& c) { height = c.reportedDimensions ? c.reportedDimensions->second : c.height; }));
}

Status SimulatedCameraSdk::sdkSetImageWidth(CameraHandle handle, std::uint32_t width)
{
    return onCamera("sdkSetImageWidth", handle, join(handle - 1, width), [&](Camera& camera) {
        // Accepts 1 up to the sensor width: with a sensor of 640, both 0 and 641 are refused and
        // the old width stays.
        if (width == 0 || width > camera.spec.width)
            return Result::BadArgument;
        camera.width = width;
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkSetImageHeight(CameraHandle handle, std::uint32_t height)
{
    return onCamera("sdkSetImageHeight", handle, join(handle - 1, height), [&](Camera& camera) {
        if (height == 0 || height > camera.spec.height)
            return Result::BadArgument;
        camera.height = height;
        return Result::Success;
    });
}

Status SimulatedCameraSdk::sdkSetPixelFormat(CameraHandle handle, std::uint32_t format)
{
    // Any value is stored unchecked, and it affects the size of later images through
    // bytesPerPixel().
    return onCamera(
        "sdkSetPixelFormat", handle, join(handle - 1, format), always([&](Camera& c) { c.pixelFormat = format; }));
}

Status SimulatedCameraSdk::sdkGetTriggerMode(CameraHandle handle, bool& on)
{
    return onCamera("sdkGetTriggerMode", handle, join(handle - 1), always([&](Camera& c) { on = c.triggerMode; }));
}

Status SimulatedCameraSdk::sdkSetTriggerMode(CameraHandle handle, bool on)
{
    // Switching the mode off sends nothing by itself; a free running camera resumes at the next
    // enqueue.
    return onCamera("sdkSetTriggerMode", handle, join(handle - 1, on ? "on" : "off"),
        always([&](Camera& c) { c.triggerMode = on; }));
}

Status SimulatedCameraSdk::sdkSetTriggerSequence(CameraHandle handle, std::uint32_t sequence)
{
    // The value appears in the log but is not stored.
    return onCamera("sdkSetTriggerSequence", handle, join(handle - 1, sequence), always([](Camera&) {}));
}

Status SimulatedCameraSdk::sdkSetTriggerSource(CameraHandle handle, std::uint32_t source)
{
    return onCamera(
        "sdkSetTriggerSource", handle, join(handle - 1, source), always([&](Camera& c) { c.triggerSource = source; }));
}

Status SimulatedCameraSdk::sdkExecuteSoftwareTrigger(CameraHandle handle)
{
    return onCamera("sdkExecuteSoftwareTrigger", handle, join(handle - 1), always([&](Camera& c) {
        // Reports Success even if the source is a different one or no request is queued; in those
        // cases no image comes.
        if (c.triggerSource == TriggerSourceSoftware)
            deliver(c);
    }));
}

Status SimulatedCameraSdk::sdkGetTriggerActivation(CameraHandle handle, std::int32_t& activation)
{
    return onCamera(
        "sdkGetTriggerActivation", handle, join(handle - 1), always([&](Camera& c) { activation = c.activation; }));
}

Status SimulatedCameraSdk::sdkSetTriggerActivation(CameraHandle handle, std::int32_t activation)
{
    return onCamera("sdkSetTriggerActivation", handle, join(handle - 1, activation),
        always([&](Camera& c) { c.activation = activation; }));
}

Status SimulatedCameraSdk::sdkGetExposureTime(CameraHandle handle, double& microseconds)
{
    return onCamera(
        "sdkGetExposureTime", handle, join(handle - 1), always([&](Camera& c) { microseconds = c.exposure; }));
}

Status SimulatedCameraSdk::sdkSetExposureTime(CameraHandle handle, double microseconds)
{
    return onCamera("sdkSetExposureTime", handle, join(handle - 1, microseconds),
        always([&](Camera& c) { c.exposure = microseconds; }));
}

Status SimulatedCameraSdk::sdkGetGain(CameraHandle handle, double& gain)
{
    return onCamera("sdkGetGain", handle, join(handle - 1), always([&](Camera& c) { gain = c.gain; }));
}

Status SimulatedCameraSdk::sdkSetGain(CameraHandle handle, double gain)
{
    return onCamera("sdkSetGain", handle, join(handle - 1, gain), always([&](Camera& c) { c.gain = gain; }));
}

Status SimulatedCameraSdk::sdkGetBlackLevel(CameraHandle handle, double& level)
{
    return onCamera("sdkGetBlackLevel", handle, join(handle - 1), always([&](Camera& c) { level = c.blackLevel; }));
}

Status SimulatedCameraSdk::sdkSetBlackLevel(CameraHandle handle, double level)
{
    return onCamera(
        "sdkSetBlackLevel", handle, join(handle - 1, level), always([&](Camera& c) { c.blackLevel = level; }));
}

Status SimulatedCameraSdk::sdkGetBalanceRatio(CameraHandle handle, std::uint32_t selector, double& ratio)
{
    // Any selector other than BalanceRed means blue, here and in the setter.
    return onCamera("sdkGetBalanceRatio", handle, join(handle - 1, selector),
        always([&](Camera& c) { ratio = selector == BalanceRed ? c.red : c.blue; }));
}

Status SimulatedCameraSdk::sdkSetBalanceRatio(CameraHandle handle, std::uint32_t selector, double ratio)
{
    return onCamera("sdkSetBalanceRatio", handle, join(handle - 1, selector, ratio),
        always([&](Camera& c) { (selector == BalanceRed ? c.red : c.blue) = ratio; }));
}

} // namespace Talvo::Testing

// C linkage and default visibility keep the name plain and exported, so it can be looked up in a
// loaded library. The returned object is the static instance, which the caller must not delete.
extern "C" __attribute__((visibility("default"))) Talvo::Teli::CameraSdk* talvoSimulatedCameraSdk()
{
    return &Talvo::Testing::SimulatedCameraSdk::instance();
}
