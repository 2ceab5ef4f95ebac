#include "MeasurementTestSupport.h"

#include "decoding/GCPS.h"

#include <cmath>

namespace Talvo::MeasurementTesting {
namespace {

// The host decoder's cloud of a rendered set, with the display probe left at its defaults.
PointCloud hostDecode(
    const GcpsConfiguration& configuration, const std::shared_ptr<ImageSet>& set, const cv::Mat& colour)
{
    GCPS decoder(std::make_shared<StructuredLightWindowOpenCV>(std::vector<MonitorGeometry>{}));
    decoder.setConfiguration(configuration);
    decoder.setImageSet(set);
    decoder.setColorImage(colour);
    decoder.process();
    return decoder.pointCloud();
}

struct ParityCase {
    const char* name;
    GcpsConfiguration configuration;
    Sensor sensor;
    // The device coordinate minus this is the host's code (phase-only: its phase in periods).
    float offset;
    bool phaseOnly;
};

GcpsConfiguration phaseOnlyDiamond()
{
    GcpsConfiguration c = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
    c.setPatternMode(PatternMode::PhaseShiftOnly);
    return c;
}

class HostParity : public ::testing::TestWithParam<ParityCase> {};

// The host and the device decoders agree to 1e-4 of a period on the same rendered set: codes
// of the normalized code, phases of the diamond code's phase images.
TEST_P(HostParity, AgreesWithTheDeviceDecoder)
{
    const ParityCase& c = GetParam();
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(120, 160);
    CaptureOptions options;
    options.configuration = c.configuration;
    options.sensor = c.sensor;
    const RenderedCapture capture
        = Testing::renderCapture(rig, Testing::Plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0}, options);
    const ImageType type = imageTypeOf(c.sensor);
    Rig setup(rig, c.configuration);
    const PointCloud device = setup.decode(capture, type, true);
    const auto set = imageSetOf(capture, type);
    const PointCloud host
        = hostDecode(c.configuration, set, cv::Mat(capture.rows, capture.cols, CV_8UC3, cv::Scalar::all(9)));

    std::size_t compared = 0, agreeing = 0;
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (!capture.decodable[i])
            continue;
        ++compared;
        const float hostValue = c.phaseOnly ? host(i).z / (2.0f * 3.14159265f) : host(i).z;
        float difference = device(i).x - c.offset - hostValue;
        if (c.phaseOnly)
            difference -= std::round(difference); // a phase at the wrap is 0 or 1 period
        agreeing += std::fabs(difference) <= 1e-4f;
    }
    ASSERT_GT(compared, device.size() / 3);
    EXPECT_GE(double(agreeing), 0.9995 * double(compared)) << agreeing << " of " << compared;
}

INSTANTIATE_TEST_SUITE_P(Decoders, HostParity,
    ::testing::Values(
        ParityCase{"NormalizedGrey", Testing::cameraConfiguration(GrayCodeType::Normalized, PatternDirection::Vertical),
            Sensor::Grey, 0.0f, false},
        ParityCase{"DiamondPhasesBGGR", phaseOnlyDiamond(), Sensor::BayerBGGR, 63.0f, true}),
    [](const ::testing::TestParamInfo<ParityCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Talvo::MeasurementTesting
