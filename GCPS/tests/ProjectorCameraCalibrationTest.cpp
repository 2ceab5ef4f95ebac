/*
 * Checks the host triangulation against a synthetic rig and hand-computed geometry. A calibration
 * is filled from YAML or through its camera and projector models, prepared, and then given a code
 * range and a cloud for computePoints, or single pixel pairs for triangulatePoint. The cloud
 * carries data both ways: x holds a code on entry, and the same cloud holds the point afterwards.
 * Settings that are missing or sizes that disagree must end in an exception.
 */
#include "CodeTables.h"
#include "ProjectorCameraCalibration.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Talvo;
using Talvo::Testing::SyntheticRig;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ProjectorCameraCalibrationTest : public GcpsTesting::LoggedTest {
protected:
    // The standard rig's calibration, read from its YAML text and prepared.
    ProjectorCameraCalibration loadRig(const SyntheticRig& rig)
    {
        ProjectorCameraCalibration calibration;
        calibration.loadFromYaml(rig.yamlText(), true);
        // Loading must come first, because prepare throws while the camera resolution is unset.
        // Passing -1 for height and width names no image size, so the loaded resolution stands.
        calibration.prepare(-1, -1);
        return calibration;
    }

    const SyntheticRig rig = SyntheticRig::standard();
};

TEST_F(ProjectorCameraCalibrationTest, DefaultCalibrationHasNoProjector)
{
    ProjectorCameraCalibration calibration;
    PointCloud cloud(2, 2);
    calibration.setPointCloud(cloud);
    EXPECT_EQ(calibration.temperature(), 20.0);
    Testing::expectThrowWithText<RuntimeException>(
        [&] { calibration.computePoints(); }, "No projector width has been set.");
    Testing::expectThrowWithText<RuntimeException>([&] { calibration.prepare(-1, -1); },
        "Attempted to initialize an undistort map with illegal or unset camera resolution.");
}

TEST_F(ProjectorCameraCalibrationTest, RefusesACloudOfAnotherSizeAndLeavesItAlone)
{
    ProjectorCameraCalibration calibration = loadRig(rig);
    const std::size_t rows = std::size_t(rig.camera.height);
    const std::size_t cols = std::size_t(rig.camera.width);
    for (const auto& [height, width] : {std::pair{rows, cols - 1}, {rows + 1, cols}}) {
        PointCloud cloud(height, width);
        // A marker in the field that carries codes in and coordinates out; finding it unchanged
        // after the throw shows that the refusal came before this point was written.
        cloud(0).x = 12.5f;
        calibration.setPointCloud(cloud);
        Testing::expectThrowWithText<RuntimeException>([&] { calibration.computePoints(); },
            "The point cloud of " + std::to_string(width) + "x" + std::to_string(height)
                + " points differs from the calibrated camera resolution " + std::to_string(cols) + "x"
                + std::to_string(rows) + ".");
        EXPECT_EQ(cloud(0).x, 12.5f);
    }
    Testing::expectThrowWithText<RuntimeException>([&] { calibration.prepare(int(rows), int(cols) + 1); },
        "The calibration is for a camera of " + std::to_string(cols) + "x" + std::to_string(rows)
            + " pixels, but the images have " + std::to_string(cols + 1) + "x" + std::to_string(rows) + " pixels.");
}

// With the descending range (64, 0), code 0 lands on the far column, 32 in the middle, 64 on 0.
TEST_F(ProjectorCameraCalibrationTest, ScalesCodesToProjectorColumnsAndTestsTheRange)
{
    ProjectorCameraCalibration calibration = loadRig(rig);
    const float width = float(rig.projector.width);
    const auto columnOf = [&](float code, ProjectorCameraCalibration::CodeRange range) {
        PointCloud cloud(std::size_t(rig.camera.height), std::size_t(rig.camera.width));
        for (std::size_t i = 0; i < cloud.size(); ++i)
            cloud(i).x = kNaN;
        // Row-major index of the middle pixel, the one pixel given a code; the rest stay NaN and
        // count as undecoded.
        const std::size_t centre = std::size_t(rig.camera.height / 2) * cloud.width() + cloud.width() / 2;
        cloud(centre).x = code;
        calibration.setVerticalCodeRange(range);
        calibration.setPointCloud(cloud);
        calibration.computePoints();
        return cloud(centre);
    };
    // The far edge itself is still inside the projector, a thousandth beyond it is not.
    EXPECT_TRUE(std::isfinite(columnOf(width, {0.0f, width - 0.5f}).z));
    // x must turn NaN as well: it held the code on entry, and a leftover code would pass for a
    // coordinate.
    const Point beyond = columnOf(width + 0.001f, {0.0f, width - 0.5f});
    EXPECT_TRUE(std::isnan(beyond.x) && std::isnan(beyond.y) && std::isnan(beyond.z));
    const Point below = columnOf(-0.001f, {0.0f, width - 0.5f});
    EXPECT_TRUE(std::isnan(below.x) && std::isnan(below.y) && std::isnan(below.z));
    const Point undecoded = columnOf(kNaN, {64.0f, 0.0f});
    EXPECT_TRUE(std::isnan(undecoded.x) && std::isnan(undecoded.y) && std::isnan(undecoded.z));

    // A descending range maps onto the same columns reversed.
    const Point ascending = columnOf(200.0f, {0.0f, width - 0.5f});
    // This code lies as far into its range as 200 does in the ascending one: (code - 64) / (0 -
    // 64) = 200 / (width - 0.5), so both select the same column.
    const Point descending = columnOf(64.0f - 200.0f * 64.0f / (width - 0.5f), {64.0f, 0.0f});
    EXPECT_NEAR(descending.z, ascending.z, 1e-3);
}

TEST_F(ProjectorCameraCalibrationTest, MidpointOfParallelRaysIsNotFinite)
{
    // Identical devices side by side, no rotation: equal normalised pixels give parallel rays.
    ProjectorCameraCalibration calibration;
    // The list copies the handles, not the models behind them, so these settings reach the
    // calibration; prepare needs them in place.
    for (const auto& model : {calibration.cameraCalibration(), calibration.projectorCalibration()}) {
        model->setCameraMatrix((cv::Mat_<float>(3, 3) << 100, 0, 20, 0, 100, 15, 0, 0, 1));
        model->setResolution(40, 30);
    }
    calibration.setTranslation({-50.0f, 0.0f, 0.0f});
    calibration.prepare(-1, -1);
    // Both pixels normalise to (-0.08, -0.06), from (12 - 20) / 100 and (9 - 15) / 100. One
    // non-finite coordinate is enough to mark the result as unusable.
    const cv::Point3f parallel = calibration.triangulatePoint({12.0f, 9.0f}, {12.0f, 9.0f});
    EXPECT_FALSE(std::isfinite(parallel.x) && std::isfinite(parallel.y) && std::isfinite(parallel.z));

    // Converging rays meet exactly: the projector-frame point (10, -5, 500) is camera-frame
    // (-40, -5, 500), seen at camera pixel (12, 14) and lit from projector pixel (22, 14).
    const cv::Point3f point(10.0f, -5.0f, 500.0f);
    // Columns are 100 * x / z + 20: 100 * 10 / 500 + 20 = 22 here and 100 * -40 / 500 + 20 = 12
    // for the camera.
    const cv::Point2f projectorPixel(22.0f, 14.0f);
    const cv::Point2f cameraPixel(12.0f, 14.0f);
    const cv::Point3f result = calibration.triangulatePoint(projectorPixel, cameraPixel);
    EXPECT_NEAR(result.x, point.x, 1e-3);
    EXPECT_NEAR(result.y, point.y, 1e-3);
    EXPECT_NEAR(result.z, point.z, 1e-3);
}

} // namespace
