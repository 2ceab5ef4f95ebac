#pragma once

// A compute-device measurement set up for one rendered capture of a scene through a synthetic
// rig: the capture in an image set, the rig's calibration in a file the measurement read, the
// device memory for the camera size and a device cloud bound. Made once per benchmark case.

#include "filters/PointFilters.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <memory>

namespace Talvo::Bench {

// The camera size of the capture benchmarks, the rig they render through and the tilted plane
// they look at, made once per program.
inline constexpr int kCaptureRows = 1200;
inline constexpr int kCaptureCols = 1920;
const Testing::SyntheticRig& captureRig();
const Testing::Plane& tiltedPlane();

// The point filters the engine runs with its default settings: the outlier filter at 5, no
// border bands, depth -0.1 to 3000 and contrast 5.
inline constexpr Filters::PointFilterSettings kEngineFilters{true, 5.0f, 0, 0, 0, 0, true, -0.1f, 3000.0f, 5.0f};

struct SceneMeasurement {
    SceneMeasurement(
        const Testing::SyntheticRig& rig, const Testing::Scene& scene, const Testing::CaptureOptions& options);

    Testing::TemporaryFolder folder;
    std::shared_ptr<ImageSet> set;
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud;
};

} // namespace Talvo::Bench
