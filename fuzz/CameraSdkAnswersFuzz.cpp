// The industrial camera driver over a camera SDK whose every answer comes from the input: the
// sizes it reports (sensor, image, stream payload), the bytes it delivers and the size it reports
// for them, the image pointer, whether a request has completed, and the status of any call.
//
// Input: a byte F, then F % 8 failures of three bytes each (the number of the SDK call, counted
// from 0 over the whole run, in two bytes, and the status it returns instead); the rest is read
// in turn by the SDK's answers and by the script of driver operations. Once it is used up, the
// SDK answers as a sound camera would.
//
// What must hold whatever the SDK answers: the driver reads no byte outside the request buffers
// and allocates nothing for a size the stream cannot hold (the sanitizers and the fuzzer's
// memory limit watch that), and every image it hands out as grabbed holds only bytes the camera
// wrote. The camera writes each image with one fill value from 1 to 0xBD; the sanitizer's fill
// of fresh memory (0xBE), a set's zeros and the script's 0xFF are none of them.
//
// The payloads it reports stay below 64 KiB, or above what the driver takes (2 GiB): the driver
// allocates 120 request buffers of the payload by design, so a payload in between is a large but
// legitimate allocation, not one this target looks for.

#include "FuzzLogging.h"

#include <TalvoCameraToshibaTeli.h>
#include <TalvoTeli/CameraSdk.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

using namespace Talvo;
using namespace Talvo::Teli;

constexpr std::uint32_t kLargestSoundPayload = 1u << 16;
constexpr std::uint8_t kLargestFill = 0xBD;

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "camera SDK answers: %s\n", what);
    std::abort();
}

// Every byte of the image is one the camera wrote.
void requireWritten(const cv::Mat& image, const char* what)
{
    if (image.empty())
        return;
    require(image.isContinuous(), "an image is not one block");
    const std::size_t bytes = image.total() * image.elemSize();
    for (std::size_t i = 0; i < bytes; ++i)
        require(image.data[i] >= 1 && image.data[i] <= kLargestFill, what);
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool empty() const { return at >= size; }
    std::uint8_t byte(std::uint8_t otherwise) { return at < size ? data[at++] : otherwise; }
    std::uint32_t u16(std::uint32_t otherwise)
    {
        if (at + 2 > size)
            return otherwise;
        at += 2;
        return std::uint32_t(data[at - 2]) | std::uint32_t(data[at - 1]) << 8;
    }
    std::uint32_t u32(std::uint32_t otherwise)
    {
        if (at + 4 > size)
            return otherwise;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t(data[at++]) << (8 * i);
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

constexpr Status kStatuses[] = {Result::Error, Result::AlreadyInitialized, Result::NotInitialized, Result::AlreadyOpen,
    Result::NotFound, Result::BadArgument, Result::Busy, Result::NoResponse, Result::NoCompleted};

// One camera at most open, one stream; requests are buffers the driver gave, filled on demand.
class ScriptedSdk final : public CameraSdk {
public:
    explicit ScriptedSdk(Input& input) : input(input)
    {
        for (int i = input.byte(0) % 8; i > 0; --i) {
            const std::uint32_t call = input.u16(0xFFFF);
            failures[call] = kStatuses[input.byte(0) % std::size(kStatuses)];
        }
    }

    Status sdkInitialize(std::uint32_t) override { return enter(); }
    Status sdkTerminate() override { return enter(); }
    Status sdkGetCameraCount(std::uint32_t& count) override
    {
        return answer([&] { count = input.byte(1) % 3; });
    }
    Status sdkGetCameraInfo(CameraHandle, std::uint32_t index, CameraInfoRecord& record) override
    {
        return answer([&] {
            const std::string serial = "F" + std::to_string(index % 10);
            std::memcpy(record.bytes.data() + CameraInfoRecord::serialOffset, serial.data(), serial.size());
        });
    }
    Status sdkOpenCamera(std::uint32_t, CameraHandle& camera) override
    {
        return answer([&] { camera = 1; });
    }
    Status sdkCloseCamera(CameraHandle) override { return enter(); }
    Status sdkOpenStream(
        CameraHandle, AutoResetEvent* completion, std::uint32_t& payload, StreamHandle& stream) override
    {
        return answer([&] {
            event = completion;
            stream = 0x100;
            const std::uint8_t how = input.byte(0);
            const std::uint64_t image = std::uint64_t(width) * height * (format == PixelFormat::RGB8 ? 3 : 1);
            if (how < 0xC0)
                payload = std::uint32_t(image > 0 && image <= kLargestSoundPayload ? image : kLargestSoundPayload);
            else if (how < 0xF0)
                payload = input.u16(0) % (kLargestSoundPayload + 1);
            else
                payload = 0x80000000u | input.u32(0);
        });
    }
    Status sdkCloseStream(StreamHandle) override
    {
        return answer([&] { event = nullptr; });
    }
    Status sdkStartStream(StreamHandle, std::uint32_t) override { return enter(); }
    Status sdkStopStream(StreamHandle) override { return enter(); }
    Status sdkCreateRequest(StreamHandle, void* buffer, std::uint32_t size, RequestHandle& request) override
    {
        return answer([&] {
            request = nextRequest++;
            requests[request] = {static_cast<std::uint8_t*>(buffer), size};
        });
    }
    Status sdkReleaseRequest(StreamHandle, RequestHandle request) override
    {
        return answer([&] {
            requests.erase(request);
            std::erase(queued, request);
        });
    }
    Status sdkEnqueueRequest(StreamHandle, RequestHandle request) override
    {
        return answer([&] {
            if (requests.count(request))
                queued.push_back(request);
        });
    }
    Status sdkDequeueRequest(
        StreamHandle, RequestHandle& request, const void*& image, std::uint32_t& imageSize) override
    {
        const std::lock_guard lock(mutex);
        if (const auto status = failure())
            return *status;
        if (queued.empty())
            return Result::NoCompleted;
        // Unless the input says otherwise, the oldest queued request completes with a whole image.
        const std::uint8_t how = input.byte(0x80);
        if (how < 0x20) {
            if ((how & 1) && event)
                event->set();
            return Result::NoCompleted;
        }
        request = queued.front();
        queued.pop_front();
        const Buffer& buffer = requests.at(request);
        std::uint32_t delivered = buffer.size;
        if (how & 0x02)
            delivered = input.u16(0) % (buffer.size + 1);
        imageSize = how & 0x04 ? input.u32(0) : delivered;
        // The camera writes what it says it wrote, within the buffer: a driver cannot tell
        // stale bytes from new ones in a size the camera vouches for.
        std::memset(buffer.bytes, fill, std::max(delivered, std::min(imageSize, buffer.size)));
        fill = std::uint8_t(fill % kLargestFill + 1);
        image = (how & 0x78) == 0x78 ? nullptr : buffer.bytes;
        return Result::Success;
    }
    Status sdkFlushWaitQueue(StreamHandle) override
    {
        return answer([&] { queued.clear(); });
    }

    Status sdkGetSensorWidth(CameraHandle, std::uint32_t& value) override { return size(value, 8); }
    Status sdkGetSensorHeight(CameraHandle, std::uint32_t& value) override { return size(value, 6); }
    Status sdkGetImageWidth(CameraHandle, std::uint32_t& value) override { return size(value, width); }
    Status sdkSetImageWidth(CameraHandle, std::uint32_t value) override
    {
        return answer([&] { width = value; });
    }
    Status sdkGetImageHeight(CameraHandle, std::uint32_t& value) override { return size(value, height); }
    Status sdkSetImageHeight(CameraHandle, std::uint32_t value) override
    {
        return answer([&] { height = value; });
    }
    Status sdkSetPixelFormat(CameraHandle, std::uint32_t value) override
    {
        return answer([&] { format = value; });
    }

    Status sdkGetTriggerMode(CameraHandle, bool& on) override
    {
        return answer([&] { on = input.byte(0) & 1; });
    }
    Status sdkSetTriggerMode(CameraHandle, bool) override { return enter(); }
    Status sdkSetTriggerSequence(CameraHandle, std::uint32_t) override { return enter(); }
    Status sdkSetTriggerSource(CameraHandle, std::uint32_t) override { return enter(); }
    Status sdkExecuteSoftwareTrigger(CameraHandle) override { return enter(); }
    Status sdkGetTriggerActivation(CameraHandle, std::int32_t& activation) override
    {
        return answer([&] { activation = input.byte(0) % 3; });
    }
    Status sdkSetTriggerActivation(CameraHandle, std::int32_t) override { return enter(); }
    Status sdkGetExposureTime(CameraHandle, double& value) override { return number(value); }
    Status sdkSetExposureTime(CameraHandle, double) override { return enter(); }
    Status sdkGetGain(CameraHandle, double& value) override { return number(value); }
    Status sdkSetGain(CameraHandle, double) override { return enter(); }
    Status sdkGetBlackLevel(CameraHandle, double& value) override { return number(value); }
    Status sdkSetBlackLevel(CameraHandle, double) override { return enter(); }
    Status sdkGetBalanceRatio(CameraHandle, std::uint32_t, double& value) override { return number(value); }
    Status sdkSetBalanceRatio(CameraHandle, std::uint32_t, double) override { return enter(); }

private:
    struct Buffer {
        std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
    };

    // The status the schedule gives this call, if any.
    std::optional<Status> failure()
    {
        const auto found = failures.find(calls++);
        if (found == failures.end())
            return std::nullopt;
        return found->second;
    }
    Status enter()
    {
        const std::lock_guard lock(mutex);
        return failure().value_or(Result::Success);
    }
    template <class Body> Status answer(Body body)
    {
        const std::lock_guard lock(mutex);
        if (const auto status = failure())
            return *status;
        body();
        return Result::Success;
    }
    // The size the camera has, small ones or any at all.
    Status size(std::uint32_t& value, std::uint32_t sound)
    {
        return answer([&] {
            const std::uint8_t how = input.byte(0);
            value = how < 0xC0 ? sound : how < 0xF0 ? std::uint32_t(how - 0xC0) : input.u32(sound);
        });
    }
    Status number(double& value)
    {
        return answer([&] { value = double(input.byte(0)); });
    }

    Input& input;
    std::mutex mutex;
    std::map<std::uint32_t, Status> failures;
    std::uint32_t calls = 0;
    AutoResetEvent* event = nullptr;
    std::map<RequestHandle, Buffer> requests;
    std::deque<RequestHandle> queued;
    RequestHandle nextRequest = 1;
    std::uint32_t width = 8, height = 6, format = PixelFormat::Mono8;
    std::uint8_t fill = 1;
};

TSettings settingOf(const char* key, const char* value)
{
    TSettings settings("");
    settings.addString(key, value, "");
    return settings;
}

void initialize(TalvoCameraToshibaTeli& driver, Input& input)
{
    static const char* const serials[] = {nullptr, "F0", "F1", "F7"};
    driver.initializeCamera(serials[input.byte(0) % 4]);
}

// One driver operation chosen by the input.
void operate(TalvoCameraToshibaTeli& driver, Input& input)
{
    switch (input.byte(0) % 8) {
    case 0:
        requireWritten(driver.grab(), "a grabbed image holds bytes the camera never wrote");
        break;
    case 1: {
        driver.initGrabContinuous();
        const int rows = input.byte(6) % 65, cols = input.byte(8) % 65;
        cv::Mat image(rows, cols, input.byte(0) & 1 ? CV_8UC3 : CV_8UC1, cv::Scalar::all(0xFF));
        for (int i = input.byte(1) % 4; i > 0; --i) {
            try {
                driver.getNextImage(image, 0);
                requireWritten(image, "a continuous image holds bytes the camera never wrote");
            } catch (const std::exception&) {
            }
        }
        driver.releaseGrabContinuous();
        break;
    }
    case 2: {
        driver.startGrabSequenceAsync(input.byte(2) % 9);
        const auto set = driver.finishGrabSequenceAsync();
        for (const cv::Mat& image : set->images)
            requireWritten(image, "an image of a finished sequence holds bytes the camera never wrote");
        break;
    }
    case 3:
        driver.setMode(ImageType(input.byte(0) % 3));
        break;
    case 4:
        driver.updateSettings(settingOf("Camera/TriggerType", input.byte(0) & 1 ? "Software" : "Hardware"));
        break;
    case 5:
        driver.updateSettings(settingOf("Camera/ColorMode", input.byte(0) & 1 ? "Color" : "Gray"));
        break;
    case 6:
        driver.releaseCamera();
        initialize(driver, input);
        break;
    default:
        driver.settings();
        driver.getRows();
        driver.getCols();
        driver.isConnected();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::silenceLogging();
    Input input(data, size);
    ScriptedSdk sdk(input);
    TalvoCameraToshibaTeli driver(sdk);
    // Nothing waits: a request that has not completed when asked fails its image at once.
    driver.setWaitTimes(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    try {
        initialize(driver, input);
    } catch (const std::exception&) {
    }
    for (int operations = 0; operations < 12 && !input.empty(); ++operations) {
        try {
            operate(driver, input);
        } catch (const std::exception&) {
            // Refusals and failed images are expected; they are the driver's own exceptions.
        }
    }
    driver.releaseCamera();
    return 0;
}
