#pragma once

// The captures as they run on the controller's worker thread: they use only what they are
// given and leave what they produced in the outcome, as far as they got.

#include <TalvoStudio/CaptureRequest.h>
#include <TalvoStudio/CloudWithImagesAndMask.h>

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Frame.h>

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Talvo {

struct CaptureContext {
    Camera camera;
    // The stored settings: the mask's thresholds and the HDR child-frame switches.
    Settings stored;
    // Whether a single capture succeeded before; set by the first one.
    std::atomic<bool>* hasCaptured = nullptr;
    // Progress of the work: text, value, maximum (0: no measure).
    std::function<void(const QString&, int, int)> progress;
    // Set while live capture runs, for the frame callback.
    std::atomic<bool>* liveFlag = nullptr;
};

struct CaptureOutcome {
    std::optional<Frame> frame;
    std::shared_ptr<CloudWithImagesAndMask> cloudData;
    std::optional<DeviceCloud> deviceCloud;
    std::optional<QList<DeviceCloud>> hdrClouds;
    PointCloud hdrCloud;
    // A single capture succeeded.
    bool captured = false;
    std::optional<CameraState> state;
    std::optional<Settings> settings;
};

void captureSingle(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome);
// Measurement/ApplyCalibration is on again afterwards, also when the capture failed.
void captureRaw(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome);
void captureHDR(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome);
void startLive(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome);
void applyIris(Camera& camera, std::uint64_t iris);

// The record of a cloud with the stored settings' contrast threshold and z range.
std::shared_ptr<CloudWithImagesAndMask> makeCloudData(PointCloud cloud, const Settings& stored);

} // namespace Talvo
