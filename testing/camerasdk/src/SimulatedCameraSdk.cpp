#include <TalvoTesting/SimulatedCameraSdk.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace Talvo::Testing {
namespace {

using namespace Teli;

constexpr StreamHandle streamBase = 0x100;

std::size_t bytesPerPixel(std::uint32_t format) { return format == PixelFormat::RGB8 ? 3 : 1; }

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
    static SimulatedCameraSdk sdk;
    return sdk;
}

void SimulatedCameraSdk::reset(const std::vector<CameraSpec>& specs)
{
    std::lock_guard lock(mutex);
    cameras.clear();
    for (const CameraSpec& spec : specs) {
        Camera camera;
        camera.spec = spec;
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
    overrides[operation].push_back({status, skip + callCounts[operation], times});
}

std::optional<Status> SimulatedCameraSdk::enter(const std::string& operation, const std::string& arguments)
{
    log.push_back(operation + "(" + arguments + ")");
    const int call = callCounts[operation]++;
    if (!sdkInitialized && operation != "sdkInitialize")
        return Result::NotInitialized;
    for (const Override& rule : overrides[operation])
        if (call >= rule.skip && (rule.times < 0 || call < rule.skip + rule.times))
            return rule.status;
    return std::nullopt;
}

SimulatedCameraSdk::Camera* SimulatedCameraSdk::cameraOf(CameraHandle handle)
{
    if (handle == 0 || handle > cameras.size())
        return nullptr;
    Camera& camera = cameras[handle - 1];
    return camera.open && camera.answering ? &camera : nullptr;
}

SimulatedCameraSdk::Camera* SimulatedCameraSdk::streamOf(StreamHandle handle)
{
    if (handle <= streamBase || handle - streamBase > cameras.size())
        return nullptr;
    Camera& camera = cameras[handle - streamBase - 1];
    return camera.streamOpen && camera.answering ? &camera : nullptr;
}

std::string SimulatedCameraSdk::requestName(RequestHandle handle) const
{
    const auto found = requests.find(handle);
    return found == requests.end() ? "#?" : "#" + std::to_string(found->second.number);
}

bool SimulatedCameraSdk::deliver(Camera& camera)
{
    if (!camera.streaming || camera.queued.empty())
        return false;
    Request& request = requests.at(camera.queued.front());
    camera.queued.pop_front();
    const std::uint32_t image = ++camera.imagesSent;
    const std::size_t bytes = std::size_t(camera.width) * camera.height * bytesPerPixel(camera.pixelFormat);
    request.written = std::uint32_t(std::min<std::size_t>(bytes, request.size));
    std::memset(request.buffer, int(image & 0xFF), request.written);
    request.state = Request::Completed;
    for (const auto& [handle, entry] : requests)
        if (&entry == &request)
            camera.completed.push_back(handle);
    if (camera.event)
        camera.event->set();
    return true;
}

bool SimulatedCameraSdk::fireTrigger(std::size_t index)
{
    std::lock_guard lock(mutex);
    Camera& camera = cameras.at(index);
    if (!camera.answering || !camera.triggerMode || camera.triggerSource != TriggerSourceLine)
        return false;
    return deliver(camera);
}

std::size_t SimulatedCameraSdk::runFree(std::size_t index, std::size_t images)
{
    std::lock_guard lock(mutex);
    Camera& camera = cameras.at(index);
    std::size_t sent = 0;
    while (sent < images && camera.answering && !camera.triggerMode && deliver(camera))
        ++sent;
    return sent;
}

void SimulatedCameraSdk::setReportedImageSize(std::size_t index, std::optional<std::uint32_t> size)
{
    std::lock_guard lock(mutex);
    cameras.at(index).reportedSize = size;
}

void SimulatedCameraSdk::setStreamPayload(std::size_t index, std::optional<std::uint32_t> size)
{
    std::lock_guard lock(mutex);
    cameras.at(index).streamPayload = size;
}

void SimulatedCameraSdk::setAnswering(std::size_t index, bool answering)
{
    std::lock_guard lock(mutex);
    cameras.at(index).answering = answering;
}

std::vector<std::string> SimulatedCameraSdk::calls() const
{
    std::lock_guard lock(mutex);
    return log;
}

void SimulatedCameraSdk::clearCalls()
{
    std::lock_guard lock(mutex);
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

Status SimulatedCameraSdk::sdkInitialize(std::uint32_t flags)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkInitialize", join(flags)))
        return *refused;
    ++initializeCalls;
    if (sdkInitialized)
        return Result::AlreadyInitialized;
    sdkInitialized = true;
    return Result::Success;
}

Status SimulatedCameraSdk::sdkTerminate()
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkTerminate", ""))
        return *refused;
    ++terminateCalls;
    sdkInitialized = false;
    for (Camera& camera : cameras) {
        camera.open = camera.streamOpen = camera.streaming = false;
        camera.queued.clear();
        camera.completed.clear();
        camera.event = nullptr;
    }
    requests.clear();
    return Result::Success;
}

Status SimulatedCameraSdk::sdkGetCameraCount(std::uint32_t& count)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkGetCameraCount", ""))
        return *refused;
    count = std::uint32_t(cameras.size());
    return Result::Success;
}

Status SimulatedCameraSdk::sdkGetCameraInfo(CameraHandle handle, std::uint32_t index, CameraInfoRecord& record)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkGetCameraInfo", join(handle ? std::to_string(handle - 1) : "none", index)))
        return *refused;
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
        std::memcpy(record.bytes.data() + offset, text.data(), std::min(text.size(), CameraInfoRecord::textLength - 1));
    };
    put(CameraInfoRecord::vendorOffset, camera->spec.vendor);
    put(CameraInfoRecord::modelOffset, camera->spec.model);
    put(CameraInfoRecord::serialOffset, camera->spec.serial);
    return Result::Success;
}

Status SimulatedCameraSdk::sdkOpenCamera(std::uint32_t index, CameraHandle& handle)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkOpenCamera", join(index)))
        return *refused;
    if (index >= cameras.size() || !cameras[index].answering)
        return Result::NotFound;
    handle = index + 1;
    if (cameras[index].open)
        return Result::AlreadyOpen;
    cameras[index].open = true;
    return Result::Success;
}

Status SimulatedCameraSdk::sdkCloseCamera(CameraHandle handle)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkCloseCamera", join(handle - 1)))
        return *refused;
    Camera* camera = cameraOf(handle);
    if (!camera)
        return Result::NotFound;
    camera->open = false;
    camera->spec.unresponsive = false; // closing ends an inoperative connection
    return Result::Success;
}

Status SimulatedCameraSdk::sdkOpenStream(
    CameraHandle handle, AutoResetEvent* event, std::uint32_t& payloadSize, StreamHandle& stream)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkOpenStream", join(handle - 1)))
        return *refused;
    Camera* camera = cameraOf(handle);
    if (!camera || camera->streamOpen)
        return Result::BadArgument;
    camera->streamOpen = true;
    camera->event = event;
    payloadSize = camera->streamPayload.value_or(
        std::uint32_t(std::size_t(camera->width) * camera->height * bytesPerPixel(camera->pixelFormat)));
    stream = streamBase + handle;
    return Result::Success;
}

Status SimulatedCameraSdk::sdkCloseStream(StreamHandle handle)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkCloseStream", join(handle - streamBase - 1)))
        return *refused;
    Camera* camera = streamOf(handle);
    if (!camera)
        return Result::NotFound;
    camera->streamOpen = camera->streaming = false;
    camera->event = nullptr;
    return Result::Success;
}

Status SimulatedCameraSdk::sdkStartStream(StreamHandle handle, std::uint32_t mode)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkStartStream", join(handle - streamBase - 1, mode)))
        return *refused;
    Camera* camera = streamOf(handle);
    if (!camera)
        return Result::NotFound;
    camera->streaming = true;
    return Result::Success;
}

Status SimulatedCameraSdk::sdkStopStream(StreamHandle handle)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkStopStream", join(handle - streamBase - 1)))
        return *refused;
    Camera* camera = streamOf(handle);
    if (!camera)
        return Result::NotFound;
    camera->streaming = false;
    return Result::Success;
}

Status SimulatedCameraSdk::sdkCreateRequest(
    StreamHandle handle, void* buffer, std::uint32_t size, RequestHandle& request)
{
    std::lock_guard lock(mutex);
    Camera* camera = streamOf(handle);
    const std::size_t number = camera ? camera->requestsMade : 0;
    if (auto refused = enter("sdkCreateRequest", join(handle - streamBase - 1, "#" + std::to_string(number), size)))
        return *refused;
    if (!camera || !buffer || size == 0)
        return Result::BadArgument;
    request = nextRequest++;
    requests.emplace(request,
        Request{
            std::size_t(handle - streamBase - 1), camera->requestsMade++, static_cast<unsigned char*>(buffer), size});
    return Result::Success;
}

Status SimulatedCameraSdk::sdkReleaseRequest(StreamHandle handle, RequestHandle request)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkReleaseRequest", join(handle - streamBase - 1, requestName(request))))
        return *refused;
    Camera* camera = streamOf(handle);
    const auto found = requests.find(request);
    if (!camera || found == requests.end())
        return Result::NotFound;
    std::erase(camera->queued, request);
    std::erase(camera->completed, request);
    requests.erase(found);
    return Result::Success;
}

Status SimulatedCameraSdk::sdkEnqueueRequest(StreamHandle handle, RequestHandle request)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkEnqueueRequest", join(handle - streamBase - 1, requestName(request))))
        return *refused;
    Camera* camera = streamOf(handle);
    const auto found = requests.find(request);
    if (!camera || found == requests.end() || found->second.state != Request::Idle)
        return Result::BadArgument;
    found->second.state = Request::Queued;
    camera->queued.push_back(request);
    return Result::Success;
}

Status SimulatedCameraSdk::sdkDequeueRequest(
    StreamHandle handle, RequestHandle& request, const void*& image, std::uint32_t& imageSize)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkDequeueRequest", join(handle - streamBase - 1)))
        return *refused;
    Camera* camera = streamOf(handle);
    if (!camera)
        return Result::NotFound;
    if (camera->completed.empty())
        return Result::NoCompleted;
    request = camera->completed.front();
    camera->completed.pop_front();
    Request& entry = requests.at(request);
    entry.state = Request::Idle;
    image = entry.buffer;
    imageSize = camera->reportedSize.value_or(entry.written);
    return Result::Success;
}

Status SimulatedCameraSdk::sdkFlushWaitQueue(StreamHandle handle)
{
    std::lock_guard lock(mutex);
    if (auto refused = enter("sdkFlushWaitQueue", join(handle - streamBase - 1)))
        return *refused;
    Camera* camera = streamOf(handle);
    if (!camera)
        return Result::NotFound;
    for (RequestHandle request : camera->queued)
        requests.at(request).state = Request::Idle;
    camera->queued.clear();
    return Result::Success;
}

#define TALVO_SIM_CAMERA_OP(name, arguments, body)                                                                     \
    {                                                                                                                  \
        std::lock_guard lock(mutex);                                                                                   \
        if (auto refused = enter(name, arguments))                                                                     \
            return *refused;                                                                                           \
        Camera* camera = cameraOf(handle);                                                                             \
        if (!camera)                                                                                                   \
            return Result::NotFound;                                                                                   \
        body;                                                                                                          \
        return Result::Success;                                                                                        \
    }

Status SimulatedCameraSdk::sdkGetSensorWidth(CameraHandle handle, std::uint32_t& width) TALVO_SIM_CAMERA_OP(
    "sdkGetSensorWidth", join(handle - 1),
    width = camera->spec.width) Status SimulatedCameraSdk::sdkGetSensorHeight(CameraHandle handle,
    std::uint32_t& height) TALVO_SIM_CAMERA_OP("sdkGetSensorHeight", join(handle - 1),
    height = camera->spec.height) Status SimulatedCameraSdk::sdkGetImageWidth(CameraHandle handle, std::uint32_t& width)
    TALVO_SIM_CAMERA_OP("sdkGetImageWidth", join(handle - 1),
        width = camera->width) Status SimulatedCameraSdk::sdkGetImageHeight(CameraHandle handle, std::uint32_t& height)
        TALVO_SIM_CAMERA_OP("sdkGetImageHeight", join(handle - 1), height = camera->height) Status
    SimulatedCameraSdk::sdkSetImageWidth(CameraHandle handle, std::uint32_t width) TALVO_SIM_CAMERA_OP(
        "sdkSetImageWidth", join(handle - 1, width),
        if (width == 0 || width > camera->spec.width) return Result::BadArgument;
        camera->width = width) Status SimulatedCameraSdk::sdkSetImageHeight(CameraHandle handle, std::uint32_t height)
        TALVO_SIM_CAMERA_OP("sdkSetImageHeight", join(handle - 1, height),
                            if (height == 0 || height > camera->spec.height) return Result::BadArgument;
                            camera->height = height) Status SimulatedCameraSdk::sdkSetPixelFormat(CameraHandle handle,
            std::uint32_t format) TALVO_SIM_CAMERA_OP("sdkSetPixelFormat", join(handle - 1, format),
            camera->pixelFormat = format) Status SimulatedCameraSdk::sdkGetTriggerMode(CameraHandle handle,
            bool& on) TALVO_SIM_CAMERA_OP("sdkGetTriggerMode", join(handle - 1),
            on = camera->triggerMode) Status SimulatedCameraSdk::sdkSetTriggerMode(CameraHandle handle,
            bool on) TALVO_SIM_CAMERA_OP("sdkSetTriggerMode", join(handle - 1, on ? "on" : "off"),
            camera->triggerMode = on) Status SimulatedCameraSdk::sdkSetTriggerSequence(CameraHandle handle,
            std::uint32_t sequence) TALVO_SIM_CAMERA_OP("sdkSetTriggerSequence", join(handle - 1, sequence),
            (void)sequence) Status SimulatedCameraSdk::sdkSetTriggerSource(CameraHandle handle,
            std::uint32_t source) TALVO_SIM_CAMERA_OP("sdkSetTriggerSource", join(handle - 1, source),
            camera->triggerSource = source) Status SimulatedCameraSdk::sdkExecuteSoftwareTrigger(CameraHandle handle)
            TALVO_SIM_CAMERA_OP("sdkExecuteSoftwareTrigger", join(handle - 1),
                if (camera->triggerSource == TriggerSourceSoftware)
                    deliver(*camera)) Status SimulatedCameraSdk::sdkGetTriggerActivation(CameraHandle handle,
                std::int32_t& activation) TALVO_SIM_CAMERA_OP("sdkGetTriggerActivation", join(handle - 1),
                activation = camera->activation) Status SimulatedCameraSdk::sdkSetTriggerActivation(CameraHandle handle,
                std::int32_t activation) TALVO_SIM_CAMERA_OP("sdkSetTriggerActivation", join(handle - 1, activation),
                camera->activation = activation) Status SimulatedCameraSdk::sdkGetExposureTime(CameraHandle handle,
                double& microseconds) TALVO_SIM_CAMERA_OP("sdkGetExposureTime", join(handle - 1),
                microseconds = camera->exposure) Status SimulatedCameraSdk::sdkSetExposureTime(CameraHandle handle,
                double microseconds) TALVO_SIM_CAMERA_OP("sdkSetExposureTime", join(handle - 1, microseconds),
                camera->exposure = microseconds) Status SimulatedCameraSdk::sdkGetGain(CameraHandle handle,
                double& gain) TALVO_SIM_CAMERA_OP("sdkGetGain", join(handle - 1),
                gain = camera->gain) Status SimulatedCameraSdk::sdkSetGain(CameraHandle handle, double gain)
                TALVO_SIM_CAMERA_OP("sdkSetGain", join(handle - 1, gain),
                    camera->gain = gain) Status SimulatedCameraSdk::sdkGetBlackLevel(CameraHandle handle, double& level)
                    TALVO_SIM_CAMERA_OP("sdkGetBlackLevel", join(handle - 1),
                        level = camera->blackLevel) Status SimulatedCameraSdk::sdkSetBlackLevel(CameraHandle handle,
                        double level) TALVO_SIM_CAMERA_OP("sdkSetBlackLevel", join(handle - 1, level),
                        camera->blackLevel = level) Status SimulatedCameraSdk::sdkGetBalanceRatio(CameraHandle handle,
                        std::uint32_t selector, double& ratio) TALVO_SIM_CAMERA_OP("sdkGetBalanceRatio",
                        join(handle - 1, selector), ratio = selector == BalanceRed ? camera->red : camera->blue) Status
    SimulatedCameraSdk::sdkSetBalanceRatio(CameraHandle handle, std::uint32_t selector, double ratio)
        TALVO_SIM_CAMERA_OP("sdkSetBalanceRatio", join(handle - 1, selector, ratio),
            (selector == BalanceRed ? camera->red : camera->blue) = ratio)

} // namespace Talvo::Testing

extern "C" __attribute__((visibility("default"))) Talvo::Teli::CameraSdk* talvoSimulatedCameraSdk()
{
    return &Talvo::Testing::SimulatedCameraSdk::instance();
}
