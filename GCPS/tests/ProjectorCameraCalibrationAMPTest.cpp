#include "CodeTables.h"
#include "ProjectorCameraCalibrationAMP.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace Talvo;
using Talvo::Testing::SyntheticRig;

namespace {

// The scaling of a code as the kernels evaluate it.
float scaled(float code, float a, float b, float span)
{
    volatile float result = (code - a) / (b - a) * span;
    return result;
}

class DeviceCalibration : public GcpsTesting::LoggedTest {
protected:
    // The rig's calibration as the measurement loads it: from its YAML file, prepared on the
    // compute device.
    ProjectorCameraCalibrationAMP& load(const SyntheticRig& source)
    {
        const std::string path = folder.file("calib_data.yml");
        source.writeYaml(path);
        calibration.loadFromYaml(path, false);
        calibration.prepare(device.getImpl().view, source.camera.height, source.camera.width);
        return calibration;
    }

    // A cloud of the rig's camera size with every code NaN and z holding the row index.
    PointCloud codeCloud() const
    {
        PointCloud cloud(std::size_t(rig.camera.height), std::size_t(rig.camera.width));
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            cloud(i).x = cloud(i).y = std::numeric_limits<float>::quiet_NaN();
            cloud(i).z = float(i / cloud.width());
        }
        return cloud;
    }

    PointCloud run(const PointCloud& codes, bool bidirectional)
    {
        DeviceCloud cloud(codes, device);
        calibration.setDeviceCloud(cloud);
        calibration.setBidirectional(bidirectional);
        calibration.computePoints();
        return cloud.copyToCPU();
    }

    Testing::TemporaryFolder folder;
    ComputeDevice device;
    ProjectorCameraCalibrationAMP calibration;
    const SyntheticRig rig = SyntheticRig::standard();
};

TEST_F(DeviceCalibration, TablesHoldTheUndistortedRayOfEveryPixel)
{
    SyntheticRig plain = rig;
    plain.projector.kc = {};
    load(plain);
    EXPECT_EQ(logger.records().size(), 5u);
    int tableLogs = 0;
    for (const auto& record : logger.records())
        tableLogs += record.message.rfind("Created LUTs for undistortions with 6 iterations in ", 0) == 0;
    EXPECT_EQ(tableLogs, 2);

    // Without distortion the projector table is the plain normalisation.
    const auto projector = calibration.projectorUndistortionTable();
    ASSERT_TRUE(projector);
    ASSERT_EQ(projector->getExtent(), Parallel::Extent<3>(1140, 912, 2));
    const cv::Matx33f kp = calibration.projectorCalibration()->cameraMatrix();
    for (const auto& [v, u] : {std::pair{0, 0}, {0, 911}, {1139, 0}, {570, 456}, {1139, 911}}) {
        EXPECT_EQ((*projector)(v, u, 0), (float(u) - kp(0, 2)) / kp(0, 0));
        EXPECT_EQ((*projector)(v, u, 1), (float(v) - kp(1, 2)) / kp(1, 1));
    }

    // With distortion the camera table is the six-step inverse that the lens model builds.
    const auto camera = calibration.cameraUndistortionTable();
    ASSERT_EQ(camera->getExtent(), Parallel::Extent<3>(rig.camera.height, rig.camera.width, 2));
    CameraCalibration model = *calibration.cameraCalibration();
    model.initUndistortMap(6);
    const auto& map = *model.undistortMap();
    for (int v = 0; v < map.rows(); ++v) {
        for (int u = 0; u < map.cols(); ++u) {
            ASSERT_NEAR((*camera)(v, u, 0), map(v, u).x, 1e-7) << u << "," << v;
            ASSERT_NEAR((*camera)(v, u, 1), map(v, u).y, 1e-7) << u << "," << v;
        }
    }
}

TEST_F(DeviceCalibration, TableOfADeviceWithoutResolutionIsRefused)
{
    calibration.loadFromYaml(rig.yamlText(), true);
    calibration.cameraCalibration()->setResolution(0, rig.camera.height);
    Testing::expectThrowWithText<RuntimeException>([&] { calibration.prepare(-1, -1); },
        "Illegal dimension for calculateUndistortionLUT (h=" + std::to_string(rig.camera.height) + ",w=0)");
    EXPECT_FALSE(calibration.cameraUndistortionTable());
    EXPECT_FALSE(calibration.projectorUndistortionTable());

    // Sizes that a table could not address are refused before anything is allocated, with the
    // size named (also where no width at all would fit).
    const std::pair<int, int> sizes[] = {{60000, 60000}, {1, (1 << 30) + 1}};
    for (const auto& [width, height] : sizes) {
        calibration.cameraCalibration()->setResolution(width, height);
        Testing::expectThrowWithText<RuntimeException>([&] { calibration.prepare(-1, -1); },
            "An undistortion table of " + std::to_string(width) + "x" + std::to_string(height)
                + " pixels is larger than a table can hold (1073741823 pixels)");
        EXPECT_FALSE(calibration.cameraUndistortionTable());
    }
}

// A calibration for another camera than the images come from is refused before its tables are
// built, however small the difference; a cloud of another size is refused when it is calibrated.
TEST_F(DeviceCalibration, RefusesImagesOfAnotherCamera)
{
    calibration.loadFromYaml(rig.yamlText(), true);
    const int rows = rig.camera.height;
    const int cols = rig.camera.width;
    const auto mismatch = [&](int width, int height) {
        return "The calibration is for a camera of " + std::to_string(width) + "x" + std::to_string(height)
            + " pixels, but the images have " + std::to_string(cols) + "x" + std::to_string(rows) + " pixels.";
    };
    for (const auto& [width, height] : {std::pair{20000, 20000}, {cols + 1, rows}, {cols, rows - 1}}) {
        calibration.cameraCalibration()->setResolution(width, height);
        const std::uint64_t before = Parallel::arraysCreated();
        Testing::expectThrowWithText<RuntimeException>(
            [&] { calibration.prepare(device.getImpl().view, rows, cols); }, mismatch(width, height));
        EXPECT_EQ(Parallel::arraysCreated(), before);
        EXPECT_FALSE(calibration.cameraUndistortionTable());
    }

    calibration.cameraCalibration()->setResolution(cols, rows);
    calibration.prepare(device.getImpl().view, rows, cols);
    for (const auto& [height, width] : {std::pair{rows, cols - 1}, {rows + 1, cols}}) {
        PointCloud codes{std::size_t(height), std::size_t(width)};
        codes(0).x = 32.0f;
        DeviceCloud cloud(codes, device);
        calibration.setDeviceCloud(cloud);
        Testing::expectThrowWithText<RuntimeException>([&] { calibration.calibrate(); },
            "The point cloud of " + std::to_string(width) + "x" + std::to_string(height)
                + " points differs from the calibrated camera resolution " + std::to_string(cols) + "x"
                + std::to_string(rows) + ".");
        EXPECT_EQ(cloud.copyToCPU()(0).x, 32.0f);
    }
}

TEST_F(DeviceCalibration, ScalesCodesToProjectorPixels)
{
    load(rig);
    PointCloud codes = codeCloud();
    const float inputs[] = {0.0f, 32.0f, 64.0f};
    for (int i = 0; i < 3; ++i)
        codes(std::size_t(i)).x = inputs[i];

    const std::pair<ProjectorCameraCalibration::CodeRange, std::array<float, 3>> cases[] = {
        {{0.0f, 64.0f}, {0.0f, 455.75f, 911.5f}},
        {{64.0f, 0.0f}, {911.5f, 455.75f, 0.0f}},
    };
    for (const auto& [range, columns] : cases) {
        DeviceCloud cloud(codes, device);
        calibration.setDeviceCloud(cloud);
        calibration.setVerticalCodeRange(range);
        calibration.scaleVerticalCodes();
        const PointCloud scaled = cloud.copyToCPU();
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(scaled(std::size_t(i)).x, columns[std::size_t(i)]) << "code " << inputs[i];
    }

    // Horizontal codes span half the projector rows. An invalid column keeps both scaled codes.
    calibration.setVerticalCodeRange({0.0f, 64.0f});
    calibration.setHorizontalCodeRange({0.0f, 64.0f});
    codes(0).x = -1.0f;
    codes(0).y = 64.0f;
    const PointCloud result = run(codes, true);
    EXPECT_FLOAT_EQ(result(0).x, -1.0f / 64.0f * 911.5f);
    EXPECT_FLOAT_EQ(result(0).y, 569.5f);
    EXPECT_TRUE(std::isnan(result(0).z));
}

TEST_F(DeviceCalibration, RefusesAProjectorWithoutResolution)
{
    load(rig);
    PointCloud codes = codeCloud();
    codes(0).x = 32.0f;
    codes(0).y = 16.0f;
    DeviceCloud cloud(codes, device);
    calibration.setDeviceCloud(cloud);

    calibration.projectorCalibration()->setResolution(912, 0);
    calibration.setBidirectional(true);
    Testing::expectThrowWithText<RuntimeException>(
        [&] { calibration.calibrate(); }, "No projector height has been set.");
    EXPECT_FLOAT_EQ(cloud.copyToCPU()(0).x, 32.0f / 64.0f * 911.5f);

    calibration.projectorCalibration()->setResolution(0, 1140);
    Testing::expectThrowWithText<RuntimeException>(
        [&] { calibration.calibrate(); }, "No projector width has been set.");
    EXPECT_FLOAT_EQ(cloud.copyToCPU()(0).x, 32.0f / 64.0f * 911.5f);

    ProjectorCameraCalibrationAMP unprepared;
    unprepared.setDeviceCloud(cloud);
    EXPECT_THROW(unprepared.calibrate(), LogicException);
    ProjectorCameraCalibrationAMP withoutCloud;
    withoutCloud.loadFromYaml(rig.yamlText(), true);
    withoutCloud.prepare(-1, -1);
    EXPECT_THROW(withoutCloud.calibrate(), LogicException);
}

// Projector pixels on the edges of the projector are still triangulated; beyond them, or
// undecoded, the point gets z = NaN and keeps its scaled codes.
TEST_F(DeviceCalibration, BidirectionalRangeTestsIncludeTheEdges)
{
    // A projector one column wide and 1025 rows high scales codes exactly: the column is half
    // the code of the range (0, 1), the row is the code of the range (0, 512).
    calibration.loadFromYaml(rig.yamlText(), true);
    calibration.projectorCalibration()->setResolution(1, 1025);
    calibration.prepare(device.getImpl().view, -1, -1);
    calibration.setVerticalCodeRange({0.0f, 1.0f});
    calibration.setHorizontalCodeRange({0.0f, 512.0f});

    struct Case {
        float column;
        float row;
        bool valid;
    };
    const Case cases[] = {
        {1.0f, 300.0f, true},
        {0.0f, 300.0f, true},
        {1.01f, 300.0f, false},
        {0.5f, 1025.0f, true},
        {0.5f, 1024.0f, true},
        {0.5f, 1025.5f, false},
        {-0.25f, 300.0f, false},
        {0.5f, -0.25f, false},
    };
    PointCloud codes = codeCloud();
    const std::size_t centre = std::size_t(rig.camera.height / 2) * codes.width() + codes.width() / 2;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        codes(centre + i).x = 2.0f * cases[i].column;
        codes(centre + i).y = cases[i].row;
    }
    codes(centre + std::size(cases)).y = 16.0f; // x stays NaN
    const PointCloud result = run(codes, true);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Point& p = result(centre + i);
        EXPECT_EQ(std::isfinite(p.z), cases[i].valid) << "case " << i;
        if (!cases[i].valid) {
            EXPECT_EQ(p.x, scaled(2.0f * cases[i].column, 0.0f, 1.0f, 0.5f)) << "case " << i;
            EXPECT_EQ(p.y, scaled(cases[i].row, 0.0f, 512.0f, 512.0f)) << "case " << i;
        }
    }
    EXPECT_TRUE(std::isnan(result(centre + std::size(cases)).z));
    // On the edge the table's last column and row are read, as for the pixel before the edge.
    const auto depthAt = [&](float column, float row) {
        PointCloud single = codeCloud();
        single(centre).x = 2.0f * column;
        single(centre).y = row;
        return run(single, true)(centre).z;
    };
    EXPECT_EQ(depthAt(1.0f, 300.0f), depthAt(0.0f, 300.0f));
    EXPECT_EQ(depthAt(0.5f, 1025.0f), depthAt(0.5f, 1024.0f));
}

TEST_F(DeviceCalibration, UnidirectionalInvalidPointsKeepWhatTheyCan)
{
    load(rig);
    calibration.setVerticalCodeRange({0.0f, 64.0f});
    PointCloud codes = codeCloud();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes(i).x = 32.0f;
        codes(i).y = 7.0f;
    }
    codes(0).x = 64.5f; // beyond the last column

    // Every epipolar line lies on projector row -100: each row is out of range.
    calibration.setFundamentalMatrix(cv::Matx33f(0, 0, 0, 0, 0, 1, 0, 0, 100));
    calibration.copyParameters();
    PointCloud result = run(codes, false);
    EXPECT_TRUE(std::isnan(result(0).z));
    EXPECT_FLOAT_EQ(result(0).x, 64.5f / 64.0f * 911.5f);
    EXPECT_EQ(result(0).y, 7.0f);
    EXPECT_TRUE(std::isnan(result(1).z));
    EXPECT_NEAR(result(1).y, -100.0f, 1.0f);

    // A vertical epipolar line gives no row at all: such points are invalid, not left as decoded.
    calibration.setFundamentalMatrix(cv::Matx33f(1, 0, 0, 0, 0, 0, 0, 0, 1));
    calibration.copyParameters();
    result = run(codes, false);
    for (const std::size_t i : {std::size_t(1), codes.size() - 1}) {
        EXPECT_TRUE(std::isnan(result(i).z));
        EXPECT_FLOAT_EQ(result(i).x, 455.75f);
        EXPECT_EQ(result(i).y, 7.0f);
    }
}

} // namespace
