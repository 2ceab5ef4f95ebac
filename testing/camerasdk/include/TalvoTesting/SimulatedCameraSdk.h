#pragma once

// A camera SDK without cameras: a few simulated cameras with serial numbers and small sensors,
// a stream per camera whose images are numbered (every byte of a camera's n-th image is n modulo
// 256), a hardware trigger line, software trigger, free run, cameras that do not respond or stop
// answering, result overrides per operation, a terminated state and a log of every call.
// Thread-safe: the driver's state queries run beside its grabs. One per process, shared with the
// driver plug-in, which finds it when TALVO_CAMERA_SDK is "simulated".

#include <TalvoTeli/CameraSdk.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Talvo::Testing {

class SimulatedCameraSdk final : public Teli::CameraSdk {
public:
    struct CameraSpec {
        std::string serial;
        std::uint32_t width = 8;
        std::uint32_t height = 6;
        // Its information cannot be read until it was opened and closed once.
        bool unresponsive = false;
        std::string vendor = "Toshiba Teli";
        std::string model = "BU302MC";
    };

    static SimulatedCameraSdk& instance();

    // These cameras, closed, with their start-up features; no overrides, an empty call log.
    // Whether the SDK is initialised stays.
    void reset(const std::vector<CameraSpec>& cameras);
    // The operation (e.g. "sdkReleaseRequest") returns status from its call skip + 1 on, for
    // `times` calls (-1: every later call).
    void failOperation(const std::string& operation, Teli::Status status, int skip = 0, int times = -1);
    // A pulse on the camera's trigger line: with trigger mode on, the line as source and the
    // stream started, the oldest queued request gets the next image; otherwise it is dropped.
    bool fireTrigger(std::size_t camera);
    // Images the camera sends in turn from now on, cycling, instead of numbered ones; each is
    // cut or zero-padded to what the request takes. An empty list restores the numbered images.
    void setImages(std::size_t camera, std::vector<std::vector<std::uint8_t>> images);
    // A free-running camera fills every request queued on its started stream at once while its
    // trigger mode is off, as a camera at full frame rate would.
    void setFreeRunning(std::size_t camera, bool on);
    // Images the camera sends by itself while its trigger mode is off and its stream started.
    std::size_t runFree(std::size_t camera, std::size_t images);
    // The size that dequeued images of the camera report, instead of the bytes written.
    void setReportedImageSize(std::size_t camera, std::optional<std::uint32_t> size);
    // The payload size its stream reports when opened, instead of its image size.
    void setStreamPayload(std::size_t camera, std::optional<std::uint32_t> size);
    // The width and height its image-size queries answer, instead of the size it delivers.
    void setReportedDimensions(std::size_t camera, std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
    // The bytes it writes of each image (at most what the request takes), instead of the whole
    // image; dequeued images report them.
    void setDeliveredBytes(std::size_t camera, std::optional<std::uint32_t> bytes);
    // A camera that stops answering fails every operation on it, its information included.
    void setAnswering(std::size_t camera, bool answering);

    // "operation(arguments)" per call; cameras by index, requests by "#" and creation order.
    std::vector<std::string> calls() const;
    void clearCalls();
    std::uint32_t pixelFormat(std::size_t camera) const;
    std::size_t queuedRequests(std::size_t camera) const;
    std::size_t completedRequests(std::size_t camera) const;
    std::size_t existingRequests(std::size_t camera) const;
    bool isOpen(std::size_t camera) const;
    bool isStreamOpen(std::size_t camera) const;
    bool isStreaming(std::size_t camera) const;
    bool initialized() const;
    int initializations() const;
    int terminations() const;

    Teli::Status sdkInitialize(std::uint32_t flags) override;
    Teli::Status sdkTerminate() override;
    Teli::Status sdkGetCameraCount(std::uint32_t& count) override;
    Teli::Status sdkGetCameraInfo(
        Teli::CameraHandle camera, std::uint32_t index, Teli::CameraInfoRecord& record) override;
    Teli::Status sdkOpenCamera(std::uint32_t index, Teli::CameraHandle& camera) override;
    Teli::Status sdkCloseCamera(Teli::CameraHandle camera) override;
    Teli::Status sdkOpenStream(Teli::CameraHandle camera, Teli::AutoResetEvent* event, std::uint32_t& payloadSize,
        Teli::StreamHandle& stream) override;
    Teli::Status sdkCloseStream(Teli::StreamHandle stream) override;
    Teli::Status sdkStartStream(Teli::StreamHandle stream, std::uint32_t mode) override;
    Teli::Status sdkStopStream(Teli::StreamHandle stream) override;
    Teli::Status sdkCreateRequest(
        Teli::StreamHandle stream, void* buffer, std::uint32_t size, Teli::RequestHandle& request) override;
    Teli::Status sdkReleaseRequest(Teli::StreamHandle stream, Teli::RequestHandle request) override;
    Teli::Status sdkEnqueueRequest(Teli::StreamHandle stream, Teli::RequestHandle request) override;
    Teli::Status sdkDequeueRequest(
        Teli::StreamHandle stream, Teli::RequestHandle& request, const void*& image, std::uint32_t& imageSize) override;
    Teli::Status sdkFlushWaitQueue(Teli::StreamHandle stream) override;
    Teli::Status sdkGetSensorWidth(Teli::CameraHandle camera, std::uint32_t& width) override;
    Teli::Status sdkGetSensorHeight(Teli::CameraHandle camera, std::uint32_t& height) override;
    Teli::Status sdkGetImageWidth(Teli::CameraHandle camera, std::uint32_t& width) override;
    Teli::Status sdkSetImageWidth(Teli::CameraHandle camera, std::uint32_t width) override;
    Teli::Status sdkGetImageHeight(Teli::CameraHandle camera, std::uint32_t& height) override;
    Teli::Status sdkSetImageHeight(Teli::CameraHandle camera, std::uint32_t height) override;
    Teli::Status sdkSetPixelFormat(Teli::CameraHandle camera, std::uint32_t format) override;
    Teli::Status sdkGetTriggerMode(Teli::CameraHandle camera, bool& on) override;
    Teli::Status sdkSetTriggerMode(Teli::CameraHandle camera, bool on) override;
    Teli::Status sdkSetTriggerSequence(Teli::CameraHandle camera, std::uint32_t sequence) override;
    Teli::Status sdkSetTriggerSource(Teli::CameraHandle camera, std::uint32_t source) override;
    Teli::Status sdkExecuteSoftwareTrigger(Teli::CameraHandle camera) override;
    Teli::Status sdkGetTriggerActivation(Teli::CameraHandle camera, std::int32_t& activation) override;
    Teli::Status sdkSetTriggerActivation(Teli::CameraHandle camera, std::int32_t activation) override;
    Teli::Status sdkGetExposureTime(Teli::CameraHandle camera, double& microseconds) override;
    Teli::Status sdkSetExposureTime(Teli::CameraHandle camera, double microseconds) override;
    Teli::Status sdkGetGain(Teli::CameraHandle camera, double& gain) override;
    Teli::Status sdkSetGain(Teli::CameraHandle camera, double gain) override;
    Teli::Status sdkGetBlackLevel(Teli::CameraHandle camera, double& level) override;
    Teli::Status sdkSetBlackLevel(Teli::CameraHandle camera, double level) override;
    Teli::Status sdkGetBalanceRatio(Teli::CameraHandle camera, std::uint32_t selector, double& ratio) override;
    Teli::Status sdkSetBalanceRatio(Teli::CameraHandle camera, std::uint32_t selector, double ratio) override;

private:
    struct Request {
        std::size_t camera;
        std::size_t number;
        unsigned char* buffer;
        std::uint32_t size;
        std::uint32_t written = 0;
        enum { Idle, Queued, Completed } state = Idle;
    };
    struct Camera {
        CameraSpec spec;
        bool open = false;
        bool answering = true;
        std::uint32_t width = 0, height = 0;
        std::uint32_t pixelFormat = Teli::PixelFormat::Mono8;
        bool triggerMode = false;
        std::uint32_t triggerSource = 0;
        std::int32_t activation = 1;
        double exposure = 10000, gain = 0, blackLevel = 0, red = 1, blue = 1;
        bool streamOpen = false, streaming = false;
        Teli::AutoResetEvent* event = nullptr;
        std::deque<Teli::RequestHandle> queued, completed;
        std::size_t requestsMade = 0;
        std::uint32_t imagesSent = 0;
        std::vector<std::vector<std::uint8_t>> images;
        bool freeRunning = false;
        std::optional<std::uint32_t> reportedSize, streamPayload, deliveredBytes;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> reportedDimensions;
    };
    struct Override {
        Teli::Status status;
        int skip;
        int times;
    };

    // Logs the call and tells whether it is refused (terminated SDK, override).
    std::optional<Teli::Status> enter(const std::string& operation, const std::string& arguments);
    // One operation: under the lock, logged, and run only when not refused. The arguments are a
    // text or a function making it under the lock.
    template <class Arguments, class Body>
    Teli::Status call(const char* operation, const Arguments& arguments, Body body);
    // The same on an open camera or an open stream (NotFound otherwise).
    template <class Body>
    Teli::Status onCamera(const char* operation, Teli::CameraHandle handle, const std::string& arguments, Body body);
    template <class Arguments, class Body>
    Teli::Status onStream(const char* operation, Teli::StreamHandle handle, const Arguments& arguments, Body body);
    Camera* cameraOf(Teli::CameraHandle handle);
    Camera* streamOf(Teli::StreamHandle handle);
    bool deliver(Camera& camera);
    void runFreeRunning(Camera& camera);
    std::string requestName(Teli::RequestHandle handle) const;

    mutable std::mutex mutex;
    bool sdkInitialized = false;
    int initializeCalls = 0, terminateCalls = 0;
    std::vector<Camera> cameras;
    std::map<Teli::RequestHandle, Request> requests;
    Teli::RequestHandle nextRequest = 1;
    std::map<std::string, std::vector<Override>> overrides;
    std::map<std::string, int> callCounts;
    std::vector<std::string> log;
};

} // namespace Talvo::Testing
