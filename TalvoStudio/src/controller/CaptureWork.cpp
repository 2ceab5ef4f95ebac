/*
 * Runs the camera side of a capture request: single, raw, HDR series or live. The functions write
 * the request's values to the camera through SettingsUpdate, capture, and fill a CaptureOutcome
 * with the frame and the cloud data made from it. HDR and live first run a single capture if none
 * has succeeded yet, which the shared hasCaptured flag records. Errors leave as exceptions, after
 * temporary camera changes such as the series' iris or the disabled calibration have been undone
 * as far as the camera allows.
 */
#include "CaptureWork.h"

#include <TalvoStudio/StudioLog.h>
#include "SettingsUpdate.h"

#include <TalvoAPI/FrameHdr.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace Talvo {

namespace {

using Brightness = Settings::Brightness;
using ExposureTime = Settings::ExposureTime;
using ApplyCalibration = SettingsInternal::Measurement::ApplyCalibration;

ExposureTime exposureOf(const FrameSpec& spec) { return ExposureTime(std::chrono::microseconds(spec.exposureTime)); }

// The flag wins where the maximum applies: a request with 0.4 and the flag set gives 1.0 for a
// single or HDR capture, but 0.4 for raw and live.
Brightness brightnessOf(const FrameSpec& spec, bool maximumApplies)
{
    return Brightness(maximumApplies && spec.useMaxBrightness ? 1.0 : static_cast<double>(spec.brightness));
}

void report(CaptureContext& context, const QString& text, int value, int maximum)
{
    if (context.progress)
        context.progress(text, value, maximum);
}

void takeCapture(const Frame& frame, const Settings& stored, CaptureOutcome& outcome)
{
    outcome.frame = frame;
    DeviceCloud cloud = frame.deviceCloud();
    outcome.cloudData = makeCloudData(cloud.copyToCPU(), stored);
    // Moved last, because the copy to the CPU above still needs the cloud.
    outcome.deviceCloud = std::move(cloud);
}

} // namespace

void applyIris(Camera& camera, std::uint64_t iris) { SettingsUpdate(camera).set(Settings::Iris(iris)).apply(); }

namespace {

// Puts the lens back at the request's iris after a series; a failure here is logged, so that
// the failure of the series itself is the one reported.
void restoreIris(CaptureContext& context, const FrameSpec& spec)
{
    try {
        applyIris(context.camera, spec.iris);
    } catch (const std::exception& e) {
        StudioLog::logError("Failed to set the iris back to " + std::to_string(spec.iris) + ": " + Talvo::toString(e));
    }
}

} // namespace

// The contrast threshold and the depth limits come from the stored settings, not from the request.
std::shared_ptr<CloudWithImagesAndMask> makeCloudData(PointCloud cloud, const Settings& stored)
{
    const auto& measurement = stored.getSettingsInternal().measurement();
    return makeCloudWithImagesAndMask(std::move(cloud),
        static_cast<float>(stored.filters().contrast().threshold().value()),
        static_cast<float>(measurement.minZ().value()), static_cast<float>(measurement.maxZ().value()));
}

void captureSingle(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome)
{
    applyIris(context.camera, spec.iris);
    SettingsUpdate(context.camera).set(brightnessOf(spec, true)).set(exposureOf(spec)).apply();
    const Frame frame = context.camera.capture();
    takeCapture(frame, context.stored, outcome);
    // Reached after the capture and the copying have succeeded, so a failure leaves the shared
    // flag unset and the next HDR or live request tries a single capture again.
    outcome.captured = true;
    if (context.hasCaptured)
        *context.hasCaptured = true;
}

// Captures with the calibration off and switches it on again on both the success and the failure
// path. It does not set the captured flags, so a raw capture does not count as the first capture
// that HDR and live ask for.
void captureRaw(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome)
{
    Frame frame;
    try {
        SettingsUpdate(context.camera)
            .set(brightnessOf(spec, false))
            .set(exposureOf(spec))
            .set(ApplyCalibration::no)
            .apply();
        frame = context.camera.capture();
    } catch (...) {
        // Every later capture would be uncalibrated otherwise.
        try {
            // A failure here is logged or dropped, so that the rethrow below passes on the
            // capture's own error.
            SettingsUpdate(context.camera).set(ApplyCalibration::yes).apply();
        } catch (const std::exception& e) {
            StudioLog::logError(std::string("Failed to switch the calibration on again: ") + Talvo::toString(e));
        } catch (...) {
        }
        throw;
    }
    // Comes before the copying, so that an error there cannot leave the calibration off.
    SettingsUpdate(context.camera).set(ApplyCalibration::yes).apply();
    takeCapture(frame, context.stored, outcome);
}

void captureHDR(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome)
{
    const std::size_t count = spec.irisHDRValues.size();
    // Checked before the camera is touched, so a list that is too short changes no setting.
    if (count < 2)
        throw ArgumentInvalidException("Not enough iris values for HDR measurement.", "spec.irisHDRValues", count);
    SettingsUpdate(context.camera).set(brightnessOf(spec, true)).set(exposureOf(spec)).apply();
    // A missing flag counts as no capture yet.
    if (!context.hasCaptured || !*context.hasCaptured)
        captureSingle(context, spec, outcome);

    StudioLog::logInfo("Initiating HDR measurement with " + std::to_string(count) + " iris values");
    std::vector<Frame> inputs;
    inputs.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t iris = spec.irisHDRValues[i];
            // The maximum has one step more than the series, for the combining: three values
            // report 0, 1 and 2 of 4, then 3 of 4.
            report(context, QStringLiteral("HDR measurement %1 of %2").arg(i + 1).arg(count), int(i), int(count) + 1);
            applyIris(context.camera, iris);
            StudioLog::logInfo("Performing measurement with minimum iris: " + std::to_string(iris));
            inputs.push_back(context.camera.capture());
        }
    } catch (...) {
        restoreIris(context, spec);
        throw;
    }
    // The next capture runs at the iris the dialog shows, not at the series' last one.
    restoreIris(context, spec);
    report(context, QStringLiteral("Combining the HDR series"), int(count), int(count) + 1);

    // These refer to the elements of inputs, which must stay in place until the frames are
    // combined.
    std::vector<std::reference_wrapper<const Frame>> references(inputs.begin(), inputs.end());
    Frame combined = HDR::Detail::combineFrames(references);
    PointCloud points = combined.getPointCloud();
    std::shared_ptr<CloudWithImagesAndMask> data = makeCloudData(points, context.stored);

    // The clouds are collected before inputs may be moved away as child frames below.
    QList<DeviceCloud> clouds;
    for (const Frame& input : inputs)
        clouds.append(input.deviceCloud());

    const auto& camera = context.stored.getSettingsInternal().camera();
    if (camera.saveImages().value() || camera.saveChildMeasurements().value())
        combined.getImpl().setChildFrames(std::move(inputs));

    // The results are handed over after the steps that can fail. Clearing deviceCloud removes the
    // one a preceding single capture may have left, which does not belong to the combined frame.
    outcome.frame = std::move(combined);
    outcome.cloudData = std::move(data);
    outcome.deviceCloud.reset();
    outcome.hdrClouds = std::move(clouds);
    outcome.hdrCloud = std::move(points);
}

void startLive(CaptureContext& context, const FrameSpec& spec, CaptureOutcome& outcome)
{
    if (!context.hasCaptured || !*context.hasCaptured)
        captureSingle(context, spec, outcome);
    // Set again after the single capture, which may have run at maximum brightness; live uses the
    // request's own value.
    SettingsUpdate(context.camera).set(brightnessOf(spec, false)).set(exposureOf(spec)).apply();
    StudioLog::logInfo("Starting live acquisition");
    // Frames may come before the GUI thread hears that live capture started.
    if (context.liveFlag)
        *context.liveFlag = true;
    try {
        context.camera.startLive();
    } catch (...) {
        // Undoes the early flag, since no live capture is running after a failed start.
        if (context.liveFlag)
            *context.liveFlag = false;
        throw;
    }
    // Read after the start, so the outcome carries the state that the start led to.
    outcome.state = context.camera.state();
}

} // namespace Talvo
