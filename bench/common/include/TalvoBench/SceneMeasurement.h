#pragma once

// A compute-device measurement set up for one rendered capture of a scene through a synthetic
// rig: the capture in an image set, the rig's calibration in a file the measurement read, the
// device memory for the camera size and a device cloud bound. Made once per benchmark case.

#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <memory>

namespace Talvo::Bench {

struct SceneMeasurement {
    SceneMeasurement(
        const Testing::SyntheticRig& rig, const Testing::Scene& scene, const Testing::CaptureOptions& options);

    Testing::TemporaryFolder folder;
    std::shared_ptr<ImageSet> set;
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud;
};

} // namespace Talvo::Bench
