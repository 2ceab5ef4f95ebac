#include "SdkSelection.h"

namespace Talvo::Teli {
namespace {

// Until cameras are reached through GenICam, every operation reports that no SDK is there.
class UnavailableSdk final : public CameraSdk {
public:
    Status sdkInitialize(std::uint32_t) override { return Result::NotInitialized; }
    Status sdkTerminate() override { return Result::NotInitialized; }
    Status sdkGetCameraCount(std::uint32_t&) override { return Result::NotInitialized; }
    Status sdkGetCameraInfo(CameraHandle, std::uint32_t, CameraInfoRecord&) override { return Result::NotInitialized; }
    Status sdkOpenCamera(std::uint32_t, CameraHandle&) override { return Result::NotInitialized; }
    Status sdkCloseCamera(CameraHandle) override { return Result::NotInitialized; }
    Status sdkOpenStream(CameraHandle, AutoResetEvent*, std::uint32_t&, StreamHandle&) override
    {
        return Result::NotInitialized;
    }
    Status sdkCloseStream(StreamHandle) override { return Result::NotInitialized; }
    Status sdkStartStream(StreamHandle, std::uint32_t) override { return Result::NotInitialized; }
    Status sdkStopStream(StreamHandle) override { return Result::NotInitialized; }
    Status sdkCreateRequest(StreamHandle, void*, std::uint32_t, RequestHandle&) override
    {
        return Result::NotInitialized;
    }
    Status sdkReleaseRequest(StreamHandle, RequestHandle) override { return Result::NotInitialized; }
    Status sdkEnqueueRequest(StreamHandle, RequestHandle) override { return Result::NotInitialized; }
    Status sdkDequeueRequest(StreamHandle, RequestHandle&, const void*&, std::uint32_t&) override
    {
        return Result::NotInitialized;
    }
    Status sdkFlushWaitQueue(StreamHandle) override { return Result::NotInitialized; }
    Status sdkGetSensorWidth(CameraHandle, std::uint32_t&) override { return Result::NotInitialized; }
    Status sdkGetSensorHeight(CameraHandle, std::uint32_t&) override { return Result::NotInitialized; }
    Status sdkGetImageWidth(CameraHandle, std::uint32_t&) override { return Result::NotInitialized; }
    Status sdkSetImageWidth(CameraHandle, std::uint32_t) override { return Result::NotInitialized; }
    Status sdkGetImageHeight(CameraHandle, std::uint32_t&) override { return Result::NotInitialized; }
    Status sdkSetImageHeight(CameraHandle, std::uint32_t) override { return Result::NotInitialized; }
    Status sdkSetPixelFormat(CameraHandle, std::uint32_t) override { return Result::NotInitialized; }
    Status sdkGetTriggerMode(CameraHandle, bool&) override { return Result::NotInitialized; }
    Status sdkSetTriggerMode(CameraHandle, bool) override { return Result::NotInitialized; }
    Status sdkSetTriggerSequence(CameraHandle, std::uint32_t) override { return Result::NotInitialized; }
    Status sdkSetTriggerSource(CameraHandle, std::uint32_t) override { return Result::NotInitialized; }
    Status sdkExecuteSoftwareTrigger(CameraHandle) override { return Result::NotInitialized; }
    Status sdkGetTriggerActivation(CameraHandle, std::int32_t&) override { return Result::NotInitialized; }
    Status sdkSetTriggerActivation(CameraHandle, std::int32_t) override { return Result::NotInitialized; }
    Status sdkGetExposureTime(CameraHandle, double&) override { return Result::NotInitialized; }
    Status sdkSetExposureTime(CameraHandle, double) override { return Result::NotInitialized; }
    Status sdkGetGain(CameraHandle, double&) override { return Result::NotInitialized; }
    Status sdkSetGain(CameraHandle, double) override { return Result::NotInitialized; }
    Status sdkGetBlackLevel(CameraHandle, double&) override { return Result::NotInitialized; }
    Status sdkSetBlackLevel(CameraHandle, double) override { return Result::NotInitialized; }
    Status sdkGetBalanceRatio(CameraHandle, std::uint32_t, double&) override { return Result::NotInitialized; }
    Status sdkSetBalanceRatio(CameraHandle, std::uint32_t, double) override { return Result::NotInitialized; }
};

} // namespace

CameraSdk& aravisSdk()
{
    static UnavailableSdk sdk;
    return sdk;
}

} // namespace Talvo::Teli
