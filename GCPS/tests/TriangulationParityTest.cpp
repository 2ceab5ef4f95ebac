// The host and the device triangulation against the truth of known scenes and against each
// other: the host works in the projector frame, the device in the camera frame.

#include "CodeTables.h"
#include "ProjectorCameraCalibrationAMP.h"

#include "GcpsTestSupport.h"

#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace Talvo;
using Talvo::Testing::SyntheticRig;

namespace {

struct SceneCase {
    const char* name;
    Testing::Scene scene;
    GrayCodeType codeType;
    // Vertical and horizontal stripes; the host decodes vertical stripes only.
    bool bidirectional;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SceneCase; otherwise failures would print the raw bytes of the parameter.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class TriangulationParity : public GcpsTesting::LoggedTest, public testing::WithParamInterface<SceneCase> {
protected:
    ComputeDevice device;
    const SyntheticRig rig = SyntheticRig::standard();
};

// Exact codes of scene points come back as those points on both paths; what the projector does
// not light stays invalid; contrast and colour are never touched.
TEST_P(TriangulationParity, BothPathsRecoverTheScene)
{
    const SceneCase& c = GetParam();
    const CodeDescription vertical = getCodeDescription(c.codeType, 0);
    const CodeDescription horizontal = getCodeDescription(c.codeType, 1);
    const Testing::SceneCodes truth = Testing::renderCodes(rig, c.scene, {vertical.startCode, vertical.endCode},
        {horizontal.startCode, horizontal.endCode}, c.bidirectional);
    // The error maxima below start at 0 and grow only at visible pixels, so a scene that is hardly
    // lit would pass without testing much.
    ASSERT_GT(truth.visibleCount, truth.codes.size() / 2);

    ProjectorCameraCalibrationAMP calibration;
    calibration.loadFromYaml(rig.yamlText(), true);
    calibration.prepare(device.getImpl().view, rig.camera.height, rig.camera.width);
    calibration.setVerticalCodeRange({vertical.startCode, vertical.endCode});
    calibration.setHorizontalCodeRange({horizontal.startCode, horizontal.endCode});
    calibration.setBidirectional(c.bidirectional);
    // Drops what loading and preparing logged. The single record expected below must come from
    // calibrate, so creating and attaching the device cloud must log nothing either.
    logger.clear();
    DeviceCloud deviceCloud(truth.codes, device);
    calibration.setDeviceCloud(deviceCloud);
    calibration.calibrate();
    const PointCloud onDevice = deviceCloud.copyToCPU();
    ASSERT_EQ(logger.records().size(), 1u);
    EXPECT_EQ(logger.records()[0].message.rfind("Calibration completed in ", 0), 0u);

    std::optional<PointCloud> onHost;
    if (!c.bidirectional) {
        // The qualified names select the base class's host versions on the same object, which
        // keeps its loaded calibration and code ranges; the earlier prepare served the device
        // path.
        calibration.ProjectorCameraCalibration::prepare(-1, -1);
        // computePoints overwrites the cloud it is given, so it gets a clone and truth.codes stays
        // intact for the comparisons below.
        onHost = truth.codes.clone();
        calibration.setPointCloud(*onHost);
        calibration.ProjectorCameraCalibration::computePoints();
    }

    const cv::Matx33d r = rig.rotation;
    double worst = 0.0;
    double apart = 0.0;
    for (std::size_t i = 0; i < truth.codes.size(); ++i) {
        const Point& d = onDevice(i);
        EXPECT_EQ(d.contrast, truth.codes(i).contrast);
        EXPECT_EQ(d.rgba, truth.codes(i).rgba);
        const cv::Vec3d fromDevice(d.x, d.y, d.z);
        std::optional<cv::Vec3d> fromHost;
        if (onHost) {
            const Point& h = (*onHost)(i);
            EXPECT_EQ(h.contrast, truth.codes(i).contrast);
            EXPECT_EQ(h.rgba, truth.codes(i).rgba);
            // Moves the host's point from the projector frame to the camera frame, where the truth
            // and the device result are. With no rotation and a translation of (-50, 0, 0), (10,
            // -5, 500) would become (-40, -5, 500).
            fromHost = r * cv::Vec3d(h.x, h.y, h.z) + rig.translation;
        }
        if (!truth.visible[i]) {
            EXPECT_TRUE(std::isnan(d.z)) << "pixel " << i;
            if (onHost) {
                EXPECT_TRUE(std::isnan((*onHost)(i).z)) << "pixel " << i;
            }
            continue;
        }
        worst = std::max(worst, cv::norm(fromDevice - truth.points[i]));
        if (fromHost) {
            worst = std::max(worst, cv::norm(*fromHost - truth.points[i]));
            apart = std::max(apart, cv::norm(*fromHost - fromDevice));
        }
    }
    EXPECT_LT(worst, 1e-3);
    // Tighter than the check above implies: two results each within 1e-3 of the truth could still
    // lie almost 2e-3 apart. Bidirectional cases have no host result and leave this at 0.
    EXPECT_LT(apart, 1e-3);
}

// Tilted along both axes, so depth changes across columns and rows alike and a mix-up of the two
// would not cancel out.
const Testing::Plane kTiltedPlane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
const Testing::Sphere kSphere{{10.0, -5.0, 520.0}, 140.0};

// Both shapes and both code types occur with and without horizontal stripes. The names become part
// of the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, TriangulationParity,
    testing::Values(SceneCase{"PlaneRisingCodes", kTiltedPlane, GrayCodeType::DiamondCorrected, false},
        SceneCase{"PlaneFallingCodes", kTiltedPlane, GrayCodeType::Normalized, false},
        SceneCase{"Sphere", kSphere, GrayCodeType::DiamondCorrected, false},
        SceneCase{"PlaneBidirectional", kTiltedPlane, GrayCodeType::DiamondCorrected, true},
        SceneCase{"SphereBidirectional", kSphere, GrayCodeType::Normalized, true}),
    [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

} // namespace
