#pragma once

// The camera SDK as the industrial camera driver uses it: exactly the operations it calls.
// Every operation returns a status, 0 on success. Handles are opaque, 0 meaning none.

#include <TalvoTeli/AutoResetEvent.h>

#include <array>
#include <cstdint>

namespace Talvo::Teli {

using Status = std::uint32_t;
using CameraHandle = std::uintptr_t;
using StreamHandle = std::uintptr_t;
using RequestHandle = std::uintptr_t;

namespace Result {
inline constexpr Status Success = 0;
inline constexpr Status Error = 1;
inline constexpr Status AlreadyInitialized = 2; // sdkInitialize: counts as success
inline constexpr Status NotInitialized = 3;
inline constexpr Status AlreadyOpen = 4; // sdkOpenCamera
inline constexpr Status NotFound = 5;
inline constexpr Status BadArgument = 6;
inline constexpr Status Busy = 7;
inline constexpr Status NoResponse = 19; // sdkGetCameraInfo: the camera did not respond
inline constexpr Status NoCompleted = 20; // sdkDequeueRequest: nothing completed yet
} // namespace Result

// GenICam pixel-format codes.
namespace PixelFormat {
inline constexpr std::uint32_t Mono8 = 0x01080001;
inline constexpr std::uint32_t RGB8 = 0x02180014;
inline constexpr std::uint32_t BayerBG8 = 0x0108000B;
} // namespace PixelFormat

// Trigger sources.
inline constexpr std::uint32_t TriggerSourceLine = 0;
inline constexpr std::uint32_t TriggerSourceSoftware = 64;

// Balance-ratio selectors.
inline constexpr std::uint32_t BalanceRed = 1;
inline constexpr std::uint32_t BalanceBlue = 2;

// The camera information record: NUL-terminated texts at fixed offsets.
struct CameraInfoRecord {
    static constexpr std::size_t size = 2044;
    static constexpr std::size_t vendorOffset = 4;
    static constexpr std::size_t modelOffset = 68;
    static constexpr std::size_t serialOffset = 132;
    static constexpr std::size_t textLength = 64; // each text field, its NUL included
    std::array<char, size> bytes{};
};

class CameraSdk {
public:
    virtual ~CameraSdk() = default;

    virtual Status sdkInitialize(std::uint32_t flags) = 0;
    virtual Status sdkTerminate() = 0;
    virtual Status sdkGetCameraCount(std::uint32_t& count) = 0;
    // With no camera handle, the camera at the index.
    virtual Status sdkGetCameraInfo(CameraHandle camera, std::uint32_t index, CameraInfoRecord& record) = 0;
    virtual Status sdkOpenCamera(std::uint32_t index, CameraHandle& camera) = 0;
    virtual Status sdkCloseCamera(CameraHandle camera) = 0;

    // The SDK sets the event whenever a request of the stream completes.
    virtual Status sdkOpenStream(
        CameraHandle camera, AutoResetEvent* event, std::uint32_t& payloadSize, StreamHandle& stream)
        = 0;
    virtual Status sdkCloseStream(StreamHandle stream) = 0;
    virtual Status sdkStartStream(StreamHandle stream, std::uint32_t mode) = 0;
    virtual Status sdkStopStream(StreamHandle stream) = 0;
    // The request's image lands in buffer, which holds size bytes and outlives the request.
    virtual Status sdkCreateRequest(StreamHandle stream, void* buffer, std::uint32_t size, RequestHandle& request) = 0;
    virtual Status sdkReleaseRequest(StreamHandle stream, RequestHandle request) = 0;
    virtual Status sdkEnqueueRequest(StreamHandle stream, RequestHandle request) = 0;
    // Non-blocking: one completed request with its image, or Result::NoCompleted.
    virtual Status sdkDequeueRequest(
        StreamHandle stream, RequestHandle& request, const void*& image, std::uint32_t& imageSize)
        = 0;
    virtual Status sdkFlushWaitQueue(StreamHandle stream) = 0;

    virtual Status sdkGetSensorWidth(CameraHandle camera, std::uint32_t& width) = 0;
    virtual Status sdkGetSensorHeight(CameraHandle camera, std::uint32_t& height) = 0;
    virtual Status sdkGetImageWidth(CameraHandle camera, std::uint32_t& width) = 0;
    virtual Status sdkSetImageWidth(CameraHandle camera, std::uint32_t width) = 0;
    virtual Status sdkGetImageHeight(CameraHandle camera, std::uint32_t& height) = 0;
    virtual Status sdkSetImageHeight(CameraHandle camera, std::uint32_t height) = 0;
    virtual Status sdkSetPixelFormat(CameraHandle camera, std::uint32_t format) = 0;

    virtual Status sdkGetTriggerMode(CameraHandle camera, bool& on) = 0;
    virtual Status sdkSetTriggerMode(CameraHandle camera, bool on) = 0;
    virtual Status sdkSetTriggerSequence(CameraHandle camera, std::uint32_t sequence) = 0;
    virtual Status sdkSetTriggerSource(CameraHandle camera, std::uint32_t source) = 0;
    virtual Status sdkExecuteSoftwareTrigger(CameraHandle camera) = 0;
    // 0 falling edge, 1 rising edge.
    virtual Status sdkGetTriggerActivation(CameraHandle camera, std::int32_t& activation) = 0;
    virtual Status sdkSetTriggerActivation(CameraHandle camera, std::int32_t activation) = 0;

    // Microseconds.
    virtual Status sdkGetExposureTime(CameraHandle camera, double& microseconds) = 0;
    virtual Status sdkSetExposureTime(CameraHandle camera, double microseconds) = 0;
    virtual Status sdkGetGain(CameraHandle camera, double& gain) = 0;
    virtual Status sdkSetGain(CameraHandle camera, double gain) = 0;
    virtual Status sdkGetBlackLevel(CameraHandle camera, double& level) = 0;
    virtual Status sdkSetBlackLevel(CameraHandle camera, double level) = 0;
    virtual Status sdkGetBalanceRatio(CameraHandle camera, std::uint32_t selector, double& ratio) = 0;
    virtual Status sdkSetBalanceRatio(CameraHandle camera, std::uint32_t selector, double ratio) = 0;
};

} // namespace Talvo::Teli
