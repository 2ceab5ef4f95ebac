// The generator's stripe and fringe images, laid out as one capture, projected through the
// synthetic rig onto a scene and decoded, give back the code of the projector pixel that lit
// each camera pixel.

#include "DecodingTestSupport.h"

#include "decoding/GCPS.h"
#include "decoding/StructuredLightPatterns.h"

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace Talvo {
namespace {

enum class Expect { Code, PeriodIndex, Phase, Fraction };

struct Case {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
    PatternMode mode;
    int steps;
    std::uint32_t projectorWidth;
    std::uint32_t projectorHeight;
    Expect expect;
};

std::string describe(const Case& c) { return c.name; }

// Camera images of the patterns: each lit camera pixel sees the pattern pixel nearest to the
// projector pixel that lights it (the pattern scaled to the projector's resolution), through
// an ambient offset and a gain; unlit pixels see the ambient light only.
struct Capture {
    std::shared_ptr<ImageSet> images;
    std::vector<bool> lit;
    std::vector<cv::Point> patternPixel;
};

// The images of one capture in the layout the decoders read, drawn with the generator's
// stripes and fringes: per direction (vertical first) the Gray-code group of the code type, the
// references of the normalized code before its code images and the inverse code's inverses
// after them, then the fringes, whose period is that of the finest stripes.
std::vector<cv::Mat> captureLayout(const GcpsConfiguration& c, std::uint32_t width, std::uint32_t height)
{
    StructuredLightPatterns patterns;
    patterns.width = width;
    patterns.height = height;
    const std::uint32_t bits = c.grayCodeBits();
    std::vector<bool> directions;
    if (c.direction() != PatternDirection::Horizontal)
        directions.push_back(true);
    if (c.direction() != PatternDirection::Vertical)
        directions.push_back(false);
    for (const bool vertical : directions) {
        if (c.patternMode() != PatternMode::PhaseShiftOnly) {
            if (c.grayCodeType() == GrayCodeType::Normalized) {
                patterns.addUniformImage(255);
                patterns.addUniformImage(0);
            }
            for (const bool inverted : {false, true}) {
                if (inverted && c.grayCodeType() != GrayCodeType::Inverse)
                    break;
                for (std::uint32_t b = 0; b < bits; ++b) {
                    if (vertical)
                        patterns.addVerticalStripeImage(b, inverted);
                    else
                        patterns.addHorizontalStripeImage(b, inverted);
                }
            }
        }
        // The fringe periods fit between the first and the last pixel; the stripes' between the
        // line's ends.
        const double length = vertical ? width : height;
        const double frequency = std::ldexp(1.0, int(bits)) * (length - 1.0) / length;
        float offset = 0.0f;
        for (int k = 0; k < c.phaseShiftSteps(); ++k) {
            patterns.addFringeImage(vertical ? frequency : 0.0, vertical ? 0.0 : frequency, offset);
            offset = float(offset - 2.0 * std::numbers::pi / c.phaseShiftSteps());
        }
    }
    return patterns.images;
}

Capture capture(
    const Testing::SyntheticRig& rig, const Testing::SceneCodes& scene, const std::vector<cv::Mat>& patterns)
{
    const int rows = scene.rows;
    const int cols = scene.cols;
    const int width = patterns[0].cols;
    const int height = patterns[0].rows;
    Capture result;
    result.lit.assign(std::size_t(rows * cols), false);
    result.patternPixel.assign(std::size_t(rows * cols), cv::Point(-1, -1));
    for (int i = 0; i < rows * cols; ++i) {
        const cv::Vec2d& u = scene.projectorPixels[std::size_t(i)];
        if (!scene.visible[std::size_t(i)])
            continue;
        const int x = int(std::lround(u[0] * width / rig.projector.width));
        const int y = int(std::lround(u[1] * height / rig.projector.height));
        if (x < 0 || x >= width || y < 0 || y >= height)
            continue;
        result.lit[std::size_t(i)] = true;
        result.patternPixel[std::size_t(i)] = {x, y};
    }
    std::vector<cv::Mat> images;
    for (const cv::Mat& pattern : patterns) {
        cv::Mat image(rows, cols, CV_8UC1, cv::Scalar(12));
        for (int i = 0; i < rows * cols; ++i) {
            if (result.lit[std::size_t(i)])
                image.at<std::uint8_t>(i / cols, i % cols) = std::uint8_t(
                    std::lround(12.0 + 0.9 * pattern.at<std::uint8_t>(result.patternPixel[std::size_t(i)])));
        }
        images.push_back(image);
    }
    result.images = DecodingTesting::imageSet(images);
    return result;
}

TEST(GCPSRoundTrip, DecodesTheProjectorCodeOfEveryLitPixel)
{
    constexpr auto V = PatternDirection::Vertical;
    constexpr auto H = PatternDirection::Horizontal;
    constexpr auto B = PatternDirection::Bidirectional;
    constexpr auto both = PatternMode::GrayCodeAndPhaseShift;
    const std::vector<Case> cases = {
        {"normalized vertical", GrayCodeType::Normalized, V, both, 5, 912, 1140, Expect::Code},
        {"normalized horizontal", GrayCodeType::Normalized, H, both, 5, 912, 1140, Expect::Code},
        // Only the first, vertical half of a bidirectional set is decoded.
        {"normalized bidirectional", GrayCodeType::Normalized, B, both, 5, 912, 1140, Expect::Code},
        {"normalized vertical at the default size", GrayCodeType::Normalized, V, both, 5, 800, 600, Expect::Code},
        {"normalized horizontal at the default size", GrayCodeType::Normalized, H, both, 5, 800, 600, Expect::Code},
        {"inverse vertical", GrayCodeType::Inverse, V, both, 4, 912, 1140, Expect::Code},
        {"inverse horizontal", GrayCodeType::Inverse, H, both, 4, 912, 1140, Expect::Code},
        {"inverse bidirectional", GrayCodeType::Inverse, B, both, 4, 800, 600, Expect::Code},
        {"inverse with five steps", GrayCodeType::Inverse, V, both, 5, 912, 1140, Expect::Code},
        // Basic sets carry no reference images: the code stays 0 and only the phase is decoded.
        {"basic vertical", GrayCodeType::Basic, V, both, 5, 912, 1140, Expect::Fraction},
        {"basic horizontal", GrayCodeType::Basic, H, both, 5, 800, 600, Expect::Fraction},
        {"normalized Gray code only", GrayCodeType::Normalized, V, PatternMode::GrayCodeOnly, 5, 912, 1140,
            Expect::PeriodIndex},
        {"inverse Gray code only", GrayCodeType::Inverse, H, PatternMode::GrayCodeOnly, 4, 912, 1140,
            Expect::PeriodIndex},
        {"phase shift only", GrayCodeType::Normalized, V, PatternMode::PhaseShiftOnly, 5, 912, 1140, Expect::Phase},
    };
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard();
    const Testing::SceneCodes scene
        = Testing::renderCodes(rig, Testing::Plane{{0.05, -0.03, 1.0}, 520.0}, {64.0f, 0.0f}, {64.0f, 0.0f}, false);
    constexpr int bits = 6;
    constexpr double periods = 1 << bits;
    Testing::CapturingLogger logger;

    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        const std::vector<MonitorGeometry> monitors
            = {{0, 0, 1920, 1080}, {1920, 0, c.projectorWidth, c.projectorHeight}};
        GCPS decoder(std::make_shared<StructuredLightWindowOpenCV>(monitors));
        GcpsConfiguration configuration;
        configuration.setGrayCodeType(c.type);
        configuration.setDirection(c.direction);
        configuration.setPatternMode(c.mode);
        configuration.setGrayCodeBits(bits);
        configuration.setPhaseShiftSteps(std::uint16_t(c.steps));
        decoder.setConfiguration(configuration);
        const std::vector<cv::Mat> patterns = captureLayout(configuration, c.projectorWidth, c.projectorHeight);
        ASSERT_EQ(patterns.size(), configuration.numberOfPatterns());
        ASSERT_EQ(patterns[0].size(), cv::Size(int(c.projectorWidth), int(c.projectorHeight)));

        const Capture shot = capture(rig, scene, patterns);
        decoder.setImageSet(shot.images);
        decoder.setColorImage(shot.images->images[0]);
        decoder.process();
        const PointCloud cloud = decoder.pointCloud();
        ASSERT_EQ(cloud.height(), std::size_t(scene.rows));
        ASSERT_EQ(cloud.width(), std::size_t(scene.cols));

        const bool vertical = c.direction != PatternDirection::Horizontal;
        std::size_t compared = 0;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            if (!shot.lit[i])
                continue;
            // The code falls from 2^bits at the first pattern pixel to 0 at the far edge.
            const cv::Point p = shot.patternPixel[i];
            const double position
                = periods * (vertical ? double(p.x) / c.projectorWidth : double(p.y) / c.projectorHeight);
            // A pixel right on a period boundary belongs to either period.
            if (std::abs(position - std::round(position)) < 1e-9)
                continue;
            const double code = periods - position;
            const double fraction = code - std::floor(code);
            double expected = code;
            double tolerance = 0.005;
            switch (c.expect) {
            case Expect::Code:
                break;
            case Expect::PeriodIndex:
                expected = std::floor(code);
                tolerance = 0.0;
                break;
            case Expect::Fraction:
                expected = fraction;
                break;
            case Expect::Phase:
                expected = 2.0 * std::numbers::pi * fraction;
                tolerance = 0.005 * 2.0 * std::numbers::pi;
                break;
            }
            ++compared;
            const Point& point = cloud(i);
            if (!(std::abs(point.z - expected) <= tolerance)) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "pixel " << i << " (pattern pixel " << p << "): z " << point.z << ", expected "
                                  << expected;
            }
            EXPECT_EQ(point.x, float(i % cloud.width()));
            EXPECT_EQ(point.y, float(i / cloud.width()));
        }
        EXPECT_EQ(wrong, 0u) << "of " << compared;
        EXPECT_GT(compared, scene.visibleCount / 2);
    }
}

} // namespace
} // namespace Talvo
