/*
 * Runs the same rendered captures through the whole measurement chain once per CPU level and
 * compares the resulting point clouds byte for byte. The captures are rendered once, outside any
 * level override, so the runs share their input and a difference can come only from the
 * processing. The baseline run is first checked for enough finite points, then serves as reference
 * for the higher levels the processor supports. The order of the clouds, dark exposure, bright
 * exposure, fusion, is a contract between the measuring helper and the names in the failure
 * message.
 */
#include "MeasurementTestSupport.h"

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/FrameHdr.h>
#include <TalvoParallel/CpuLevel.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

namespace Talvo::MeasurementTesting {
namespace {

using Parallel::CpuLevel;

struct LevelCase {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
    Sensor sensor;
    // Calibrated by the multi-temperature set of two rigs at this temperature between them;
    // 0 for the single rig.
    double temperature;
};

// Rendering, calibration and initialization all take this size, so they agree on the image shape.
constexpr int kRows = 120;
constexpr int kCols = 160;

// Two exposures of a staircase, the brighter one with a reflection and an over-exposed patch,
// so that every filter has points to remove.
std::vector<RenderedCapture> exposures(const Testing::SyntheticRig& rig, const LevelCase& c)
{
    std::vector<RenderedCapture> captures;
    const Testing::Steps steps{Testing::Plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0}, 25.0, 4};
    for (const double gain : {60.0, 180.0}) {
        CaptureOptions options;
        options.configuration = Testing::cameraConfiguration(c.type, c.direction);
        options.sensor = c.sensor;
        options.gain = gain;
        options.noise = 2.0;
        // Seeds 60 and 180 give the two exposures different noise that repeats from run to run.
        options.seed = unsigned(gain);
        if (gain > 100.0) {
            // Columns 100 to 129 and rows 30 to 69; the saturated patch covers columns 20 to 43
            // and rows 80 to 95. Both must stay inside the 120 x 160 image and do not overlap.
            options.reflection = cv::Rect(100, 30, 30, 40);
            options.saturated = cv::Rect(20, 80, 24, 16);
        }
        captures.push_back(Testing::renderCapture(rig, steps, options));
    }
    return captures;
}

// Each exposure decoded, calibrated and put through every filter, then their HDR fusion.
std::vector<PointCloud> measure(const LevelCase& c, const std::vector<RenderedCapture>& captures)
{
    // Logger and folder are declared before the measurement, so they are destroyed after it.
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    GcpsConfiguration configuration = Testing::cameraConfiguration(c.type, c.direction);
    configuration.setSpikeRemovalEnabled(true);
    configuration.setReflectionFilterEnabled(true);
    configuration.setSaturationFilterEnabled(true);
    GcpsMeasurementAMP measurement;
    if (c.temperature == 0.0) {
        Testing::SyntheticRig::standard(kRows, kCols).writeYaml(folder.file("calib_data.yml"));
        measurement.setCalibrationFile(folder.file("calib_data.yml"));
        measurement.setCalibrationMethodName("ProjectorCamera");
    } else {
        std::vector<Testing::SyntheticRig> rigs;
        std::vector<std::string> texts;
        // The case at 31 degrees lies 11/20 of the way between these two, so neither calibration
        // fits it exactly.
        for (const double t : {20.0, 40.0}) {
            rigs.push_back(Testing::SyntheticRig::atTemperature(t, kRows, kCols));
            texts.push_back(rigs.back().yamlText());
        }
        measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
        measurement.setCalibrationInfo(Testing::calibrationIndexText(rigs));
        measurement.setCalibrationFiles(texts);
        measurement.setTemperature(c.temperature);
    }
    measurement.setConfiguration(configuration);
    if (c.sensor != Sensor::Grey)
        measurement.setBayerLayout(std::uint32_t(Testing::bayerLayout(c.sensor)));
    measurement.initialize(kRows, kCols);

    std::vector<Frame> frames;
    std::vector<PointCloud> clouds;
    for (const RenderedCapture& capture : captures) {
        // Each exposure has its own cloud, because its frame holds on to it until the fusion after
        // the loop.
        DeviceCloud cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(cloud);
        measurement.processImages(*imageSetOf(capture, imageTypeOf(c.sensor)), false);
        // The filters run one after another on the same cloud, so their order is part of the
        // result being compared.
        measurement.applyOutlierFilter(4.0f);
        measurement.invalidateBorders(2, 3, 4, 5);
        measurement.applyDepthAndContrastFilter(300.0f, 800.0f, 2.0f);
        Frame frame;
        frame.getImpl().setDeviceCloud(cloud);
        frames.push_back(frame);
        clouds.push_back(cloud.copyToCPU());
    }
    const Frame fused = HDR::Detail::combineFrames({frames.begin(), frames.end()});
    // Pushed last, so that index 2 is the fusion in the caller's list of names.
    clouds.push_back(fused.getPointCloud());
    return clouds;
}

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class CpuLevelParity : public ::testing::TestWithParam<LevelCase> {};

// Every level the processor runs gives the baseline's bytes, NaNs and colours included.
TEST_P(CpuLevelParity, EveryLevelGivesTheBaselinesBytes)
{
    if (Parallel::supportedCpuLevel() == CpuLevel::Baseline)
        GTEST_SKIP() << "the processor runs the baseline level only";
    const LevelCase& c = GetParam();
    const Testing::SyntheticRig rig = c.temperature == 0.0
        ? Testing::SyntheticRig::standard(kRows, kCols)
        : Testing::SyntheticRig::atTemperature(c.temperature, kRows, kCols);
    const std::vector<RenderedCapture> captures = exposures(rig, c);
    std::vector<PointCloud> baseline;
    {
        // The override lives only for this block, so it has ended before the loop below sets its
        // own level.
        const Parallel::ScopedCpuLevel scoped(CpuLevel::Baseline);
        baseline = measure(c, captures);
    }
    for (const PointCloud& cloud : baseline) {
        std::size_t measured = 0;
        for (std::size_t i = 0; i < cloud.size(); ++i)
            measured += std::isfinite(cloud(i).z);
        // Of 19200 points more than 4800 must be finite, in the fusion too; otherwise clouds of
        // nothing but NaN could pass as equal.
        ASSERT_GT(measured, cloud.size() / 4) << "too few points to compare";
    }
    const char* names[] = {"dark exposure", "bright exposure", "fusion"};
    for (const CpuLevel level : {CpuLevel::V3, CpuLevel::V4}) {
        // Relies on the levels being ordered: a processor that stops at V3 runs V3 and skips V4.
        if (Parallel::supportedCpuLevel() < level)
            continue;
        const Parallel::ScopedCpuLevel scoped(level);
        const std::vector<PointCloud> clouds = measure(c, captures);
        ASSERT_EQ(clouds.size(), baseline.size());
        for (std::size_t k = 0; k < clouds.size(); ++k) {
            ASSERT_EQ(clouds[k].size(), baseline[k].size());
            std::size_t differing = 0, first = 0;
            // Counting down leaves the lowest differing index in `first`: with differences at 7
            // and 12 it is set to 12, then to 7. The test before the decrement ends the loop at 0
            // without wrapping the unsigned index.
            for (std::size_t i = clouds[k].size(); i-- > 0;) {
                // Comparing floats with == would report equal NaNs as different and let 0.0 pass
                // for -0.0.
                if (std::memcmp(&clouds[k](i), &baseline[k](i), sizeof(Point)) != 0) {
                    ++differing;
                    first = i;
                }
            }
            // An expectation rather than an assertion, so one differing cloud does not hide the
            // results of the remaining clouds and levels.
            EXPECT_EQ(differing, 0u) << Parallel::cpuLevelName(level) << ", " << names[k] << ": first at point "
                                     << first << " (z " << clouds[k](first).z << " instead of " << baseline[k](first).z
                                     << ")";
        }
    }
}

// The case names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(CodeTypes, CpuLevelParity,
    ::testing::Values(
        LevelCase{"NormalizedGrey", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::Grey, 0.0},
        LevelCase{"InverseHorizontal", GrayCodeType::Inverse, PatternDirection::Horizontal, Sensor::BayerRGGB, 0.0},
        LevelCase{"Lggc", GrayCodeType::LGGC, PatternDirection::Vertical, Sensor::BayerBGGR, 0.0},
        LevelCase{"DiamondBidirectional", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional,
            Sensor::BayerBGGR, 0.0},
        LevelCase{"DiamondMultiTemperature", GrayCodeType::DiamondCorrected, PatternDirection::Vertical,
            Sensor::BayerGRBG, 31.0}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Talvo::MeasurementTesting
