#pragma once

#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoParallel/Accelerator.h>

#include <cstdint>

namespace Talvo {

// What every calibration that runs on a compute device offers the device measurement: bind it
// to an accelerator view, and calibrate the measurement's cloud in place. Objects are
// destroyed through their GcpsCalibration side.
class GcpsCalibrationAMP {
public:
    GcpsCalibrationAMP() : view(Parallel::Accelerator().getDefaultView()) {}

    // Builds the calibration's device tables on `view`, which becomes its view.
    virtual void prepare(const Parallel::AcceleratorView& view, std::int32_t rows, std::int32_t cols) = 0;
    // Turns the decoded codes of the target cloud into 3D points in the camera frame.
    virtual void calibrate() = 0;

    // Shares the cloud that the next calibrate works on; no copy of the points.
    void setDeviceCloud(const DeviceCloud& cloud) { targetCloud = cloud; }

protected:
    ~GcpsCalibrationAMP() = default;

    DeviceCloud targetCloud;
    Parallel::AcceleratorView view;
};

} // namespace Talvo
