#include "MeasurementTestSupport.h"

#include "decoding/HostDecoding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace Talvo::MeasurementTesting {
namespace {

struct RawCase {
    GrayCodeType type;
    PatternDirection direction;
    Sensor sensor;
};

std::string nameOf(const RawCase& c)
{
    static const char* types[] = {"Basic", "Normalized", "Inverse", "LGGC", "Diamond"};
    static const char* directions[] = {"Vertical", "Horizontal", "Bidirectional"};
    static const char* sensors[] = {"Grey", "GRBG", "RGGB", "BGGR", "GBRG"};
    return std::string(types[int(c.type)]) + directions[int(c.direction)] + sensors[int(c.sensor)];
}

class RawDecoding : public ::testing::TestWithParam<RawCase> {};

// Noise-free renders decode to the projector coordinates they encode; the points of a raw Bayer
// set take the scene's colours, whatever the layout.
TEST_P(RawDecoding, GivesTheRenderedCodes)
{
    const RawCase c = GetParam();
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(240, 320);
    CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(c.type, c.direction);
    options.sensor = c.sensor;
    const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
    const RenderedCapture capture = Testing::renderCapture(rig, plane, options);
    Rig setup(rig, options.configuration, c.sensor == Sensor::Grey ? 2 : std::uint32_t(Testing::bayerLayout(c.sensor)));
    const PointCloud decoded = setup.decode(capture, imageTypeOf(c.sensor), true);

    const bool bidirectional = c.direction == PatternDirection::Bidirectional;
    // The colour comes from a fully lit image (the first one, or the brightest Gray-code image),
    // except for the inverse code, whose first image is a code image.
    const bool sceneColours = c.sensor != Sensor::Grey && c.type != GrayCodeType::Inverse;
    std::size_t close = 0, coloured = 0;
    double colourError = 0.0;
    for (int r = 0; r < capture.rows; ++r) {
        for (int col = 0; col < capture.cols; ++col) {
            const std::size_t i = std::size_t(r) * capture.cols + col;
            if (!capture.decodable[i])
                continue;
            const Point& truth = capture.truth.codes(i);
            const Point& p = decoded(i);
            bool good = std::fabs(p.x - truth.x) <= 0.01f;
            if (bidirectional)
                good = good && std::fabs(p.y - truth.y) <= 0.01f;
            close += good;
            if (sceneColours && litAround(capture, r, col)) {
                ++coloured;
                colourError += std::abs(int(p.red()) - capture.colour[i][0])
                    + std::abs(int(p.green()) - capture.colour[i][1]) + std::abs(int(p.blue()) - capture.colour[i][2]);
            }
        }
    }
    ASSERT_GT(capture.decodableCount, decoded.size() / 3);
    EXPECT_GE(double(close), 0.999 * double(capture.decodableCount))
        << close << " of " << capture.decodableCount << " decodable pixels";
    if (sceneColours) {
        ASSERT_GT(coloured, capture.decodableCount / 2);
        EXPECT_LT(colourError / (3.0 * double(coloured)), 2.0) << "mean colour difference per channel";
    }
}

// Depth steps put code jumps between neighbouring columns; the decoding of each pixel does not
// depend on its neighbours. Spike removal moves pixels by one period: away from the steps only
// to repair a slip, next to a step also where the code jumps by exactly one period at the step
// and the phase of the new surface wraps within the window (the rule takes the pair for a
// Gray-code edge and a phase edge that disagree).
TEST(RawDecodingOfSteps, GivesTheRenderedCodesAndSpikeRemovalMovesOnlyStepsAndSlips)
{
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(240, 320);
    CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
    options.configuration.setSpikeRemovalEnabled(false);
    const Testing::Steps steps{{cv::normalize(cv::Vec3d(0.0, -0.1, 1.0)), 470.0}, 25.0, 4};
    const RenderedCapture capture = Testing::renderCapture(rig, steps, options);
    Rig setup(rig, options.configuration);
    const PointCloud decoded = setup.decode(capture, ImageType::RAW, true);
    std::size_t close = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        close += capture.decodable[i] && std::fabs(decoded(i).x - capture.truth.codes(i).x) <= 0.01f;
    ASSERT_GT(capture.decodableCount, decoded.size() / 3);
    EXPECT_GE(double(close), 0.999 * double(capture.decodableCount))
        << close << " of " << capture.decodableCount << " decodable pixels";

    GcpsConfiguration withSpikes = options.configuration;
    withSpikes.setSpikeRemovalEnabled(true);
    setup.measurement.setConfiguration(withSpikes);
    const PointCloud corrected = setup.decode(capture, ImageType::RAW, true);
    const int window = withSpikes.spikeWindow();
    const auto band = [&](int col) { return col * steps.count / capture.cols; };
    const auto nearStep = [&](int col) {
        for (int j = 1; j <= window; ++j)
            if (band(std::max(0, col - j)) != band(col) || band(std::min(capture.cols - 1, col + j)) != band(col))
                return true;
        return false;
    };
    for (int r = 0; r < capture.rows; ++r) {
        for (int c = 0; c < capture.cols; ++c) {
            const std::size_t i = std::size_t(r) * capture.cols + c;
            const float moved = corrected(i).x - decoded(i).x;
            if (!capture.decodable[i] || moved == 0.0f)
                continue;
            SCOPED_TRACE(testing::Message() << "row " << r << ", column " << c);
            // Away from the steps it only repairs a one-period slip at a stripe edge.
            const bool repaired = std::fabs(corrected(i).x - capture.truth.codes(i).x) <= 0.01f;
            EXPECT_TRUE(nearStep(c) || repaired);
            EXPECT_NEAR(std::fabs(moved), 1.0f, 1e-4f);
        }
    }
}

struct NarrowCase {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
    Sensor sensor;
    bool noisy = false; // sensor noise 2 and a blur of 0.8 pixels
};

class SpikeRemovalOnNarrowStripes : public ::testing::TestWithParam<NarrowCase> {};

// At 240 x 384 a stripe period is some 6 camera pixels wide (5 for the horizontal stripes), so
// the camera's spike search distance of 6 reaches the correct edges of the neighbouring stripes:
// the spike removal must not put pixels a period off that the plain decode gets right. The host
// decoder follows the same rule.
TEST_P(SpikeRemovalOnNarrowStripes, PutsNoMorePixelsAPeriodOffThanThePlainDecode)
{
    const NarrowCase& c = GetParam();
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(240, 384);
    CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(c.type, c.direction);
    options.configuration.setSpikeWindow(6);
    options.configuration.setSpikeThreshold(0.6f);
    options.sensor = c.sensor;
    if (c.noisy) {
        options.noise = 2.0;
        options.blur = 0.8;
    }
    const RenderedCapture capture = Testing::renderCapture(rig, Testing::Sphere{{10.0, 0.0, 560.0}, 120.0}, options);
    ASSERT_GT(capture.decodableCount, std::size_t(capture.rows) * capture.cols / 3);
    const bool bidirectional = c.direction == PatternDirection::Bidirectional;
    const auto off = [&](const Point& p, const Point& truth) {
        return !(std::fabs(p.x - truth.x) < 0.5f) || (bidirectional && !(std::fabs(p.y - truth.y) < 0.5f));
    };
    Rig setup(rig, options.configuration);
    const ImageType type = imageTypeOf(c.sensor);
    const auto hostCodes = [&](bool spikes) {
        GcpsConfiguration configuration = options.configuration;
        configuration.setSpikeRemovalEnabled(spikes);
        std::vector<cv::Mat> images;
        for (int k = 0; k < capture.count; ++k)
            images.emplace_back(capture.rows, capture.cols, CV_8UC1, const_cast<std::uint8_t*>(capture.image(k)));
        PointCloud cloud(std::size_t(capture.rows), std::size_t(capture.cols));
        HostDecoding::decode(
            configuration, images, cv::Mat(capture.rows, capture.cols, CV_8UC3, cv::Scalar::all(0)), cloud);
        for (std::size_t i = 0; i < cloud.size(); ++i)
            cloud(i).x = cloud(i).z;
        return cloud;
    };
    std::size_t slips[2][2] = {};
    for (const bool spikes : {false, true}) {
        GcpsConfiguration configuration = options.configuration;
        configuration.setSpikeRemovalEnabled(spikes);
        setup.measurement.setConfiguration(configuration);
        const PointCloud device = setup.decode(capture, type, true);
        const PointCloud host = c.type == GrayCodeType::Normalized && !bidirectional ? hostCodes(spikes) : PointCloud();
        for (std::size_t i = 0; i < device.size(); ++i) {
            if (!capture.decodable[i])
                continue;
            slips[0][spikes] += off(device(i), capture.truth.codes(i));
            if (!host.isEmpty())
                slips[1][spikes] += off(host(i), capture.truth.codes(i));
        }
    }
    for (const int decoder : {0, 1}) {
        SCOPED_TRACE(decoder == 0 ? "device" : "host");
        EXPECT_LE(slips[decoder][1], slips[decoder][0]) << "pixels a period off with the spike removal on and off";
        EXPECT_LT(double(slips[decoder][1]), 1e-3 * double(capture.decodableCount));
    }
}

INSTANTIATE_TEST_SUITE_P(CodeTypes, SpikeRemovalOnNarrowStripes,
    ::testing::Values(
        NarrowCase{"NormalizedVerticalGrey", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::Grey},
        NarrowCase{"DiamondBidirectionalBGGR", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional,
            Sensor::BayerBGGR},
        // With noise the wraps of the horizontal stripes, some 5 rows apart, often fall a row off
        // their steps, at both edges of one stripe.
        NarrowCase{"NormalizedBidirectionalNoisy", GrayCodeType::Normalized, PatternDirection::Bidirectional,
            Sensor::BayerBGGR, true},
        NarrowCase{"DiamondBidirectionalNoisy", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional,
            Sensor::BayerBGGR, true}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

// Every code type on every sensor it takes (the diamond code raw Bayer only) with vertical
// stripes, and the other directions of the two families that have them.
std::vector<RawCase> rawCases()
{
    const Sensor bayer[] = {Sensor::BayerGRBG, Sensor::BayerRGGB, Sensor::BayerBGGR, Sensor::BayerGBRG};
    std::vector<RawCase> cases;
    for (const GrayCodeType type :
        {GrayCodeType::Normalized, GrayCodeType::Inverse, GrayCodeType::LGGC, GrayCodeType::DiamondCorrected}) {
        if (type != GrayCodeType::DiamondCorrected)
            cases.push_back({type, PatternDirection::Vertical, Sensor::Grey});
        for (const Sensor sensor : bayer)
            cases.push_back({type, PatternDirection::Vertical, sensor});
    }
    cases.push_back({GrayCodeType::Normalized, PatternDirection::Horizontal, Sensor::Grey});
    cases.push_back({GrayCodeType::Normalized, PatternDirection::Bidirectional, Sensor::BayerRGGB});
    cases.push_back({GrayCodeType::DiamondCorrected, PatternDirection::Horizontal, Sensor::BayerGBRG});
    cases.push_back({GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, Sensor::BayerBGGR});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(CodeTypes, RawDecoding, ::testing::ValuesIn(rawCases()),
    [](const ::testing::TestParamInfo<RawCase>& info) { return nameOf(info.param); });

} // namespace
} // namespace Talvo::MeasurementTesting
