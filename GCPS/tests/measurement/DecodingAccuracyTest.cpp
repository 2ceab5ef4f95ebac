#include "MeasurementTestSupport.h"

#include <cmath>
#include <string>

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

// Noise-free renders decode to the projector coordinates they encode.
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
    std::size_t close = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (!capture.decodable[i])
            continue;
        const Point& truth = capture.truth.codes(i);
        const Point& p = decoded(i);
        bool good = std::fabs(p.x - truth.x) <= 0.01f;
        if (bidirectional)
            good = good && std::fabs(p.y - truth.y) <= 0.01f;
        close += good;
    }
    ASSERT_GT(capture.decodableCount, decoded.size() / 3);
    EXPECT_GE(double(close), 0.999 * double(capture.decodableCount))
        << close << " of " << capture.decodableCount << " decodable pixels";
}

// Depth steps put code jumps between neighbouring columns; the decoding of each pixel does not
// depend on its neighbours. (Spike removal is off: it moves about one pixel per row next to a
// depth step, where a jump of one period meets a phase wrap.)
TEST(RawDecodingOfSteps, GivesTheRenderedCodes)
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
}

INSTANTIATE_TEST_SUITE_P(CodeTypes, RawDecoding,
    ::testing::Values(RawCase{GrayCodeType::DiamondCorrected, PatternDirection::Vertical, Sensor::BayerBGGR},
        RawCase{GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, Sensor::BayerBGGR},
        RawCase{GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::Grey},
        RawCase{GrayCodeType::Normalized, PatternDirection::Bidirectional, Sensor::BayerRGGB},
        RawCase{GrayCodeType::Inverse, PatternDirection::Vertical, Sensor::Grey},
        RawCase{GrayCodeType::LGGC, PatternDirection::Vertical, Sensor::BayerGBRG}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return nameOf(info.param); });

} // namespace
} // namespace Talvo::MeasurementTesting
