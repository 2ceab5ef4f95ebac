#include "MeasurementTestSupport.h"

#include "ProjectorCameraCalibrationAMP.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"
#include "filters/PointFilters.h"

#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Talvo::MeasurementTesting {
namespace {

constexpr int kRows = 240;
constexpr int kCols = 320;
// Between the two members of the multi-temperature set, so that the decode interpolates.
constexpr double kTemperature = 24.3;

struct FusedCase {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
    bool multiTemperature;
};

void PrintTo(const FusedCase& c, std::ostream* os) { *os << c.name; }

// A measurement of the standard rig, with one calibration or with a set of two temperatures.
struct Measured {
    explicit Measured(const FusedCase& c)
    {
        const GcpsConfiguration configuration = Testing::cameraConfiguration(c.type, c.direction);
        if (c.multiTemperature) {
            const std::vector<Testing::SyntheticRig> rigs{Testing::SyntheticRig::atTemperature(20.0, kRows, kCols),
                Testing::SyntheticRig::atTemperature(30.0, kRows, kCols)};
            measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
            measurement.setCalibrationInfo(Testing::calibrationIndexText(rigs));
            measurement.setCalibrationFiles({rigs[0].yamlText(), rigs[1].yamlText()});
            measurement.setTemperature(kTemperature);
        } else {
            const std::string path = folder.file("calib_data.yml");
            Testing::SyntheticRig::standard(kRows, kCols).writeYaml(path);
            measurement.setCalibrationFile(path);
            measurement.setCalibrationMethodName("ProjectorCamera");
        }
        measurement.setConfiguration(configuration);
        measurement.initialize(kRows, kCols);
    }

    // A new cloud whose points all start as the same bytes, none of which a decode may keep.
    DeviceCloud freshCloud()
    {
        DeviceCloud cloud = measurement.allocateDeviceCloud();
        Point* const points = cloud.getImpl().cloud.data();
        for (std::size_t i = 0; i < std::size_t(kRows) * kCols; ++i)
            points[i] = Point{1.5f, -2.5f, 3.5f, 0.25f, 0x01020304u};
        measurement.setDeviceCloud(cloud);
        return cloud;
    }

    // The calibration's own pass over the whole cloud, after a raw decode, set up as the decode
    // sets it up.
    void calibrateAlone(const FusedCase& c, DeviceCloud& cloud)
    {
        const CodeDescription vertical = getCodeDescription(c.type, 0);
        const CodeDescription horizontal = getCodeDescription(c.type, 1);
        const bool both = c.direction == PatternDirection::Bidirectional;
        const auto calibration = measurement.calibrationData();
        if (auto* set = dynamic_cast<ProjectorCameraCalibrationMultiTempAMP*>(calibration.get())) {
            set->setTemperature(kTemperature);
            set->setVerticalCodeRange({vertical.startCode, vertical.endCode});
            set->setHorizontalCodeRange({horizontal.startCode, horizontal.endCode});
            set->setBidirectional(both);
            set->setDeviceCloud(cloud);
            set->calibrate();
            return;
        }
        auto& single = dynamic_cast<ProjectorCameraCalibrationAMP&>(*calibration);
        single.setVerticalCodeRange({vertical.startCode, vertical.endCode});
        single.setHorizontalCodeRange({horizontal.startCode, horizontal.endCode});
        single.setBidirectional(both);
        single.setDeviceCloud(cloud);
        single.calibrate();
    }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    GcpsMeasurementAMP measurement;
};

class FusedCalibration : public ::testing::TestWithParam<FusedCase> {};

// A capture of a sphere, noisy and blurred, with the scene not filling the image.
std::shared_ptr<ImageSet> sphereCapture(const FusedCase& c)
{
    CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(c.type, c.direction);
    options.noise = 2.0;
    options.blur = 0.8;
    const RenderedCapture capture = Testing::renderCapture(
        Testing::SyntheticRig::standard(kRows, kCols), Testing::Sphere{{10.0, 0.0, 560.0}, 120.0}, options);
    return imageSetOf(capture, ImageType::RAW);
}

// A calibrated decode triangulates each row as soon as it has decoded it; its points are, byte
// for byte, those of a raw decode followed by the calibration's pass over the whole cloud. The
// capture is noisy and blurred, with the scene not filling the image, so that spikes are
// removed and points fall outside the projector.
TEST_P(FusedCalibration, GivesTheBytesOfTheDecodeFollowedByTheCalibration)
{
    const FusedCase& c = GetParam();
    const auto set = sphereCapture(c);
    Measured setup(c);

    DeviceCloud fusedCloud = setup.freshCloud();
    setup.measurement.processImages(*set, false);
    ASSERT_TRUE(setup.measurement.lastStageTimes().fused);
    const PointCloud fused = fusedCloud.copyToCPU();

    DeviceCloud stagedCloud = setup.freshCloud();
    setup.measurement.processImages(*set, true);
    setup.calibrateAlone(c, stagedCloud);
    const PointCloud staged = stagedCloud.copyToCPU();

    std::size_t valid = 0, differing = 0, first = fused.size();
    for (std::size_t i = 0; i < fused.size(); ++i) {
        valid += std::isfinite(staged(i).z) ? 1 : 0;
        if (std::memcmp(&fused(i), &staged(i), sizeof(Point)) != 0) {
            first = std::min(first, i);
            ++differing;
        }
    }
    EXPECT_GT(valid, fused.size() / 4);
    EXPECT_LT(valid, fused.size());
    EXPECT_EQ(differing, 0u) << "first at row " << first / kCols << ", column " << first % kCols;
}

// The capture's point filters run in the calibrated decode's last pass, each row filtered as it
// is written; the points are, byte for byte, those of the decode followed by the filters' own
// pass, across the bands the pass shares out and at the cloud's edges.
TEST_P(FusedCalibration, FiltersInTheLastPassGiveTheBytesOfTheFiltersAfterIt)
{
    const FusedCase& c = GetParam();
    const auto set = sphereCapture(c);
    Measured setup(c);
    GcpsConfiguration configuration = Testing::cameraConfiguration(c.type, c.direction);
    configuration.setSpikeRemovalEnabled(true);
    setup.measurement.setConfiguration(configuration);
    const struct {
        const char* name;
        Filters::PointFilterSettings settings;
    } cases[] = {
        {"the engine's defaults", {true, 5.0f, 0, 0, 0, 0, true, -0.1f, 3000.0f, 5.0f}},
        {"tight, bands on every side", {true, 1.5f, 3, 7, 5, 2, true, 450.0f, 540.0f, 10.0f}},
        {"no outliers, wide bands", {false, 0.0f, 100, 100, 150, 140, true, 0.0f, 1e9f, -1.0f}},
    };
    for (const auto& f : cases) {
        SCOPED_TRACE(f.name);
        DeviceCloud inPassCloud = setup.freshCloud();
        setup.measurement.processImages(*set, false, &f.settings);
        EXPECT_EQ(setup.measurement.lastStageTimes().filters, 0.0) << "the filters ran as a pass of their own";
        const PointCloud inPass = inPassCloud.copyToCPU();

        DeviceCloud afterCloud = setup.freshCloud();
        setup.measurement.processImages(*set, false);
        const Filters::PointFilterSettings& s = f.settings;
        setup.measurement.applyPointFilters(
            s.outliers, s.outlierThreshold, s.top, s.bottom, s.left, s.right, s.minZ, s.maxZ, s.contrastThreshold);
        const PointCloud after = afterCloud.copyToCPU();

        std::size_t kept = 0, differing = 0, first = after.size();
        for (std::size_t i = 0; i < after.size(); ++i) {
            kept += std::isfinite(after(i).z) ? 1 : 0;
            if (std::memcmp(&inPass(i), &after(i), sizeof(Point)) != 0) {
                first = std::min(first, i);
                ++differing;
            }
        }
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, after.size());
        EXPECT_EQ(differing, 0u) << "first at row " << first / kCols << ", column " << first % kCols;
    }
}

INSTANTIATE_TEST_SUITE_P(CodeTypes, FusedCalibration,
    ::testing::Values(FusedCase{"BasicVertical", GrayCodeType::Basic, PatternDirection::Vertical, false},
        FusedCase{"BasicBidirectional", GrayCodeType::Basic, PatternDirection::Bidirectional, false},
        FusedCase{"NormalizedVertical", GrayCodeType::Normalized, PatternDirection::Vertical, false},
        FusedCase{"NormalizedBidirectional", GrayCodeType::Normalized, PatternDirection::Bidirectional, false},
        FusedCase{"InverseVertical", GrayCodeType::Inverse, PatternDirection::Vertical, false},
        FusedCase{"InverseBidirectional", GrayCodeType::Inverse, PatternDirection::Bidirectional, false},
        FusedCase{"DiamondVertical", GrayCodeType::DiamondCorrected, PatternDirection::Vertical, false},
        FusedCase{"DiamondBidirectional", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, false},
        FusedCase{"LggcVertical", GrayCodeType::LGGC, PatternDirection::Vertical, false},
        FusedCase{"DiamondVerticalInterpolated", GrayCodeType::DiamondCorrected, PatternDirection::Vertical, true},
        FusedCase{
            "NormalizedBidirectionalInterpolated", GrayCodeType::Normalized, PatternDirection::Bidirectional, true},
        FusedCase{"LggcVerticalInterpolated", GrayCodeType::LGGC, PatternDirection::Vertical, true}),
    [](const ::testing::TestParamInfo<FusedCase>& info) { return std::string(info.param.name); });

// The reflection filter sits between the decode and the calibration, and a raw decode has no
// calibration: both keep the stages apart.
TEST(FusedCalibrationChoice, OnlyCalibratedDecodesWithoutTheReflectionFilterFuse)
{
    const struct {
        GrayCodeType type;
        bool reflections;
        bool raw;
        bool fused;
    } cases[] = {
        {GrayCodeType::DiamondCorrected, false, false, true},
        {GrayCodeType::DiamondCorrected, true, false, false},
        {GrayCodeType::DiamondCorrected, false, true, false},
        {GrayCodeType::LGGC, false, false, true},
        {GrayCodeType::LGGC, true, false, false},
        {GrayCodeType::LGGC, false, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(int(row.type)) + (row.reflections ? " reflections" : "") + (row.raw ? " raw" : ""));
        const FusedCase c{"", row.type, PatternDirection::Vertical, false};
        Measured setup(c);
        GcpsConfiguration configuration = Testing::cameraConfiguration(row.type, PatternDirection::Vertical);
        configuration.setReflectionFilterEnabled(row.reflections);
        setup.measurement.setConfiguration(configuration);
        DeviceCloud cloud = setup.freshCloud();
        const auto set = std::make_shared<ImageSet>(setup.measurement.numberOfPatterns(), kCols, kRows, ImageType::RAW);
        std::memset(set->data.get(), 90, std::size_t(set->bytesPerImage) * set->images.size());
        setup.measurement.processImages(*set, row.raw);
        EXPECT_EQ(setup.measurement.lastStageTimes().fused, row.fused);
    }
}

} // namespace
} // namespace Talvo::MeasurementTesting
