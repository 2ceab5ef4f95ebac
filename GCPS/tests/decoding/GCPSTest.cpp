#include "DecodingTestSupport.h"

#include "decoding/GCPS.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace Talvo {
namespace {

using DecodingTesting::imageSet;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

GcpsConfiguration configuration(
    GrayCodeType type, int bits, int steps, PatternDirection direction = PatternDirection::Vertical)
{
    GcpsConfiguration c;
    c.setGrayCodeType(type);
    c.setGrayCodeBits(std::uint16_t(bits));
    c.setPhaseShiftSteps(std::uint16_t(steps));
    c.setDirection(direction);
    c.setSpikeRemovalEnabled(false);
    return c;
}

std::shared_ptr<StructuredLightWindowOpenCV> defaultDisplay()
{
    return std::make_shared<StructuredLightWindowOpenCV>(std::vector<MonitorGeometry>{});
}

// A set of 1 x codes.size() images that holds the given codes as a decoder reads them: the
// Inverse group of `bits` code images and their inverses, then `steps` fringes. `centred`
// draws the Gray periods centred on phase 0 (fraction in (-0.5, 0.5]) instead of starting at
// phase 0 (fraction in [0, 1)).
std::vector<cv::Mat> inverseSet(const std::vector<double>& codes, int bits, int steps, bool centred)
{
    const auto count = static_cast<std::size_t>(2 * bits + steps);
    std::vector<cv::Mat> images(count);
    for (cv::Mat& image : images)
        image = cv::Mat(1, int(codes.size()), CV_8UC1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const double code = codes[i];
        const int period = int(centred ? std::ceil(code - 0.5) : std::floor(code));
        const double fraction = code - period;
        const unsigned word = unsigned(period ^ (period >> 1)) & ((1u << bits) - 1);
        for (int j = 0; j < bits; ++j) {
            const bool lit = (word >> (bits - 1 - j)) & 1u;
            images[std::size_t(j)].at<std::uint8_t>(0, int(i)) = lit ? 220 : 30;
            images[std::size_t(bits + j)].at<std::uint8_t>(0, int(i)) = lit ? 30 : 220;
        }
        for (int k = 0; k < steps; ++k)
            images[std::size_t(2 * bits + k)].at<std::uint8_t>(0, int(i))
                = std::uint8_t(std::lround(125.0 + 95.0 * std::cos(kTwoPi * fraction + kTwoPi * k / steps)));
    }
    return images;
}

std::vector<float> decodedCodes(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images)
{
    GCPS decoder(defaultDisplay());
    decoder.setConfiguration(configuration);
    decoder.setImageSet(imageSet(images));
    decoder.setColorImage(images[0]);
    decoder.process();
    std::vector<float> z;
    const PointCloud cloud = decoder.pointCloud();
    for (std::size_t i = 0; i < cloud.size(); ++i)
        z.push_back(cloud(i).z);
    return z;
}

// With four phase steps the host decoder wraps the phase into [0, 2 pi) like every other step
// count, so an Inverse set decodes across the whole axis, its top half period (codes above
// 2^bits - 0.5) included, only when its Gray periods start at phase 0. The compute device
// keeps the four-step phase in (-pi, pi] and reads Gray periods centred on phase 0: in that
// convention the top half period would need period 2^bits, which the code bits cannot hold,
// and the host decoder reads such a set one period high wherever the phase is negative.
TEST(GCPS, InverseWithFourStepsDecodesPeriodsThatStartAtPhaseZero)
{
    const GcpsConfiguration inverse = configuration(GrayCodeType::Inverse, 6, 4);
    const std::vector<double> codes = {0.3, 20.25, 20.75, 40.6, 63.2, 63.7, 63.9};

    const std::vector<float> wrapped = decodedCodes(inverse, inverseSet(codes, 6, 4, false));
    const std::vector<float> centred = decodedCodes(inverse, inverseSet(codes, 6, 4, true));
    ASSERT_EQ(wrapped.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "code " << codes[i]);
        EXPECT_NEAR(wrapped[i], codes[i], 0.01);
        const double fraction = codes[i] - std::ceil(codes[i] - 0.5);
        if (codes[i] > 63.5) {
            // Period 64 drawn with six bits is the word of period 63, and the wrapped phase
            // lands the code back where it was: only the wrapped convention codes it honestly.
            EXPECT_NEAR(centred[i], codes[i], 0.01);
        } else {
            EXPECT_NEAR(centred[i], fraction < 0.0 ? codes[i] + 1.0 : codes[i], 0.01);
        }
    }
}

TEST(GCPS, RefusesSetsItCannotDecodeBeforeTouchingTheCloud)
{
    struct Case {
        const char* name;
        GcpsConfiguration configuration;
        int images;
        bool colour;
        std::string message;
    };
    GcpsConfiguration unknown = configuration(GrayCodeType::Normalized, 6, 5);
    unknown.setGrayCodeType(GrayCodeType(5));
    const std::vector<Case> cases = {
        {"one image too many", configuration(GrayCodeType::Normalized, 6, 5), 14, true,
            "Not enough patterns in image set (had 14, expected 13)"},
        {"one image too few", configuration(GrayCodeType::Normalized, 6, 5), 12, true,
            "Not enough patterns in image set (had 12, expected 13)"},
        {"bidirectional needs both halves",
            configuration(GrayCodeType::Normalized, 6, 5, PatternDirection::Bidirectional), 13, true,
            "Not enough patterns in image set (had 13, expected 26)"},
        {"no colour image", configuration(GrayCodeType::Inverse, 6, 4), 16, false, "No RGB image has been set."},
        {"unknown code type", unknown, 13, true, "Cannot determine number of Gray code patterns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GCPS decoder(defaultDisplay());
        // A first run leaves a cloud that a refused run must not replace.
        if (c.colour) {
            GcpsConfiguration phaseOnly = configuration(GrayCodeType::Normalized, 6, 3);
            phaseOnly.setPatternMode(PatternMode::PhaseShiftOnly);
            decoder.setConfiguration(phaseOnly);
            decoder.setImageSet(imageSet(std::vector<cv::Mat>(3, cv::Mat(2, 3, CV_8UC1, cv::Scalar(50)))));
            decoder.setColorImage(cv::Mat(2, 3, CV_8UC1, cv::Scalar(50)));
            decoder.process();
        }
        const PointCloud before = decoder.pointCloud();

        decoder.setConfiguration(c.configuration);
        decoder.setImageSet(
            imageSet(std::vector<cv::Mat>(std::size_t(c.images), cv::Mat(4, 5, CV_8UC1, cv::Scalar(9)))));
        if (c.colour)
            decoder.setColorImage(cv::Mat(4, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
        EXPECT_EQ(Testing::thrownChain<Exception>([&] { decoder.process(); }), std::vector<std::string>{c.message});
        EXPECT_EQ(decoder.pointCloud().dataPtr(), before.dataPtr());
    }

    GCPS decoder(defaultDisplay());
    decoder.setConfiguration(configuration(GrayCodeType::Normalized, 6, 5));
    decoder.setImageSet(nullptr);
    decoder.setColorImage(cv::Mat(4, 5, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(Testing::thrownChain<RuntimeException>([&] { decoder.process(); }),
        std::vector<std::string>{"Not enough patterns in image set (had 0, expected 13)"});
}

TEST(GCPS, RefusesImagesOfAnotherSize)
{
    GCPS decoder(defaultDisplay());
    decoder.setConfiguration(configuration(GrayCodeType::Normalized, 6, 5));
    auto set = imageSet(std::vector<cv::Mat>(13, cv::Mat(4, 5, CV_8UC1, cv::Scalar(9))));
    decoder.setImageSet(set);
    decoder.setColorImage(cv::Mat(3, 5, CV_8UC3, cv::Scalar(0)));
    EXPECT_EQ(Testing::thrownChain<RuntimeException>([&] { decoder.process(); }),
        std::vector<std::string>{"The colour image has 5 x 3 pixels, the pattern images 5 x 4"});
    decoder.setColorImage(cv::Mat(4, 5, CV_8UC3, cv::Scalar(0)));
    set->images[7] = cv::Mat(4, 4, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(Testing::thrownChain<RuntimeException>([&] { decoder.process(); }),
        std::vector<std::string>{"Image 7 of the set has 4 x 4 pixels, image 0 has 5 x 4"});
    EXPECT_TRUE(decoder.pointCloud().isEmpty());
}

TEST(GCPS, HostOnlyDecodesBasicNormalizedAndInverse)
{
    for (const auto& [type, bits, message] :
        {std::tuple{GrayCodeType::LGGC, 7, "CPU processing not implemented for GrayCodeType::LGGC"},
            std::tuple{GrayCodeType::DiamondCorrected, 6,
                "CPU processing not implemented for GrayCodeType::DiamondCorrected"}}) {
        SCOPED_TRACE(message);
        GCPS decoder(defaultDisplay());
        const GcpsConfiguration c = configuration(type, bits, 5);
        decoder.setConfiguration(c);
        decoder.setupPatterns();
        ASSERT_EQ(decoder.patterns().images.size(), 2u + c.numberOfGrayCodePatterns() + c.phaseShiftSteps());
        decoder.setImageSet(
            imageSet(std::vector<cv::Mat>(c.numberOfPatterns(), cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)))));
        decoder.setColorImage(cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));
        EXPECT_EQ(
            Testing::thrownChain<RuntimeException>([&] { decoder.process(); }), std::vector<std::string>{message});
        // The refused run leaves its new cloud unfilled.
        ASSERT_EQ(decoder.pointCloud().size(), 6u);
        EXPECT_EQ(decoder.pointCloud()(5).x, 0.0f);
    }
}

TEST(GCPS, ColoursComeFromTheColourImageInItsByteOrder)
{
    GCPS decoder(defaultDisplay());
    GcpsConfiguration c = configuration(GrayCodeType::Normalized, 1, 3);
    c.setPatternMode(PatternMode::PhaseShiftOnly);
    decoder.setConfiguration(c);
    decoder.setImageSet(imageSet(std::vector<cv::Mat>(3, cv::Mat(2, 2, CV_8UC1, cv::Scalar(9)))));

    // OpenCV's colour images are BGR: blue is the first byte.
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    bgr.at<cv::Vec3b>(1, 0) = {200, 100, 50};
    decoder.setColorImage(bgr);
    bgr.setTo(cv::Scalar(0, 0, 0)); // the decoder keeps its own copy
    decoder.process();
    const PointCloud first = decoder.pointCloud();
    EXPECT_EQ(first(0, 0).rgba, 0xFF1E140Au);
    EXPECT_EQ(first(1, 0).red(), 50);
    EXPECT_EQ(first(1, 0).green(), 100);
    EXPECT_EQ(first(1, 0).blue(), 200);

    // A grey image gives grey points; the colour image stays until it is replaced, and every
    // run makes a new cloud, so the cloud handed out before keeps its points.
    cv::Mat grey(2, 2, CV_16UC1, cv::Scalar(77));
    decoder.setColorImage(grey);
    decoder.process();
    EXPECT_EQ(decoder.pointCloud()(1, 1).rgba, 0xFF4D4D4Du);
    EXPECT_EQ(first(1, 1).rgba, 0xFF1E140Au);
    decoder.process();
    EXPECT_EQ(decoder.pointCloud()(0, 1).rgba, 0xFF4D4D4Du);
    EXPECT_NE(decoder.pointCloud().dataPtr(), first.dataPtr());

    // An empty image clears it.
    decoder.setColorImage(cv::Mat());
    EXPECT_EQ(Testing::thrownChain<RuntimeException>([&] { decoder.process(); }),
        std::vector<std::string>{"No RGB image has been set."});
}

TEST(GCPS, SpikeRemovalCorrectsTheCloudAndSaysHowLongItTook)
{
    // A Normalized row whose Gray code steps up a period two pixels before its phase wraps:
    // those two pixels decode a period high until the spike removal takes it back.
    GcpsConfiguration c = configuration(GrayCodeType::Normalized, 3, 5);
    c.setSpikeRemovalEnabled(true);
    c.setSpikeWindow(2);
    c.setSpikeThreshold(0.6f);
    const std::vector<int> periods = {5, 5, 5, 6, 6, 6, 6, 6};
    const std::vector<double> fractions = {0.5, 0.7, 0.9, 0.9, 0.95, 0.1, 0.3, 0.5};
    std::vector<cv::Mat> images(10);
    for (cv::Mat& image : images)
        image = cv::Mat(1, int(periods.size()), CV_8UC1);
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const int word = periods[i] ^ (periods[i] >> 1);
        images[0].at<std::uint8_t>(0, int(i)) = 230;
        images[1].at<std::uint8_t>(0, int(i)) = 20;
        for (int j = 0; j < 3; ++j)
            images[std::size_t(2 + j)].at<std::uint8_t>(0, int(i)) = (word >> (2 - j)) & 1 ? 220 : 30;
        for (int k = 0; k < 5; ++k)
            images[std::size_t(5 + k)].at<std::uint8_t>(0, int(i))
                = std::uint8_t(std::lround(125.0 + 95.0 * std::cos(kTwoPi * fractions[i] + kTwoPi * k / 5)));
    }
    Testing::CapturingLogger logger;
    const std::vector<float> z = decodedCodes(c, images);
    const std::vector<double> expected = {5.5, 5.7, 5.9, 5.9, 5.95, 6.1, 6.3, 6.5};
    ASSERT_EQ(z.size(), expected.size());
    for (std::size_t i = 0; i < z.size(); ++i)
        EXPECT_NEAR(z[i], expected[i], 0.01) << "pixel " << i;
    EXPECT_TRUE(logger.contains(1, "Removing vertical spikes"));
    bool timed = false;
    for (const auto& record : logger.records())
        timed = timed
            || (record.level == 1 && record.message.rfind("Spike removal performed in ", 0) == 0
                && record.message.size() > 27 && record.message.ends_with(" seconds"));
    EXPECT_TRUE(timed);
}

// White, black, a stripe image per Gray-code pattern (twice for the inverse code), then the
// fringes at 2^(patterns) periods, in one direction only, at the display's size.
TEST(GCPS, PatternsAreWhiteBlackStripesAndFringesAtTheDisplaySize)
{
    constexpr auto V = PatternDirection::Vertical;
    constexpr auto H = PatternDirection::Horizontal;
    constexpr auto B = PatternDirection::Bidirectional;
    struct Case {
        GrayCodeType type;
        PatternDirection direction;
        PatternMode mode;
        int bits;
        int steps;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {GrayCodeType::Basic, V, PatternMode::GrayCodeAndPhaseShift, 6, 5, 13},
        {GrayCodeType::Inverse, V, PatternMode::GrayCodeAndPhaseShift, 6, 4, 30},
        {GrayCodeType::Normalized, V, PatternMode::GrayCodeAndPhaseShift, 6, 5, 15},
        {GrayCodeType::Normalized, B, PatternMode::GrayCodeAndPhaseShift, 6, 5, 15},
        {GrayCodeType::LGGC, H, PatternMode::GrayCodeAndPhaseShift, 7, 5, 14},
        {GrayCodeType::DiamondCorrected, B, PatternMode::GrayCodeAndPhaseShift, 6, 5, 13},
        {GrayCodeType::Inverse, V, PatternMode::GrayCodeOnly, 6, 4, 30},
        {GrayCodeType::Normalized, H, PatternMode::PhaseShiftOnly, 6, 5, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " direction " << int(c.direction) << " mode "
                                        << int(c.mode));
        GCPS decoder(defaultDisplay());
        GcpsConfiguration conf = configuration(c.type, c.bits, c.steps, c.direction);
        conf.setPatternMode(c.mode);
        decoder.setConfiguration(conf);
        decoder.setupPatterns();
        const auto& images = decoder.patterns().images;
        ASSERT_EQ(images.size(), c.count);

        // The same images made one by one.
        StructuredLightPatterns expected;
        expected.width = 800;
        expected.height = 600;
        expected.addUniformImage(255);
        expected.addUniformImage(0);
        const std::uint32_t patterns = conf.numberOfGrayCodePatterns();
        const bool vertical = c.direction == V;
        for (const bool inverted : {false, true}) {
            if (inverted && c.type != GrayCodeType::Inverse)
                break;
            for (std::uint32_t b = 0; b < patterns; ++b) {
                if (vertical)
                    expected.addVerticalStripeImage(b, inverted);
                else
                    expected.addHorizontalStripeImage(b, inverted);
            }
        }
        const double frequency = std::ldexp(1.0, int(patterns));
        float offset = 0.0f;
        for (int k = 0; k < c.steps; ++k) {
            expected.addFringeImage(vertical ? frequency : 0.0, vertical ? 0.0 : frequency, offset);
            offset = float(offset - kTwoPi / c.steps);
        }
        ASSERT_EQ(expected.images.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(images[i].size(), cv::Size(800, 600)) << "image " << i;
            EXPECT_EQ(images[i].type(), CV_8UC1) << "image " << i;
            EXPECT_EQ(cv::countNonZero(images[i] != expected.images[i]), 0) << "image " << i;
        }
        // A rebuild replaces the list.
        decoder.setupPatterns();
        EXPECT_EQ(decoder.patterns().images.size(), c.count);
    }
}

// Basic with 6 bits and 5 steps: five fringes of 64 periods between the first and the last
// column, the phase falling by 0.4 pi from one to the next.
TEST(GCPS, FringesOfTheBasicCodeStepTheirPhaseDown)
{
    GCPS decoder(defaultDisplay());
    decoder.setConfiguration(configuration(GrayCodeType::Basic, 6, 5));
    decoder.setupPatterns();
    const auto& images = decoder.patterns().images;
    ASSERT_EQ(images.size(), 13u);
    EXPECT_EQ(cv::countNonZero(images[0] != 255), 0);
    EXPECT_EQ(cv::countNonZero(images[1]), 0);
    // 2^b - 1 stripes between two margins change value 2^b times; bit 0 changes once.
    for (int b = 0; b < 6; ++b) {
        int changes = 0;
        for (int c = 1; c < 800; ++c)
            changes += images[std::size_t(2 + b)].at<std::uint8_t>(300, c)
                != images[std::size_t(2 + b)].at<std::uint8_t>(300, c - 1);
        EXPECT_EQ(changes, b == 0 ? 1 : 1 << b) << "bit " << b;
    }
    for (int k = 0; k < 5; ++k) {
        const cv::Mat& fringe = images[std::size_t(8 + k)];
        const double offset = -0.4 * std::numbers::pi * k;
        for (const int c : {0, 1, 6, 399, 798, 799}) {
            const double expected = (std::cos(c * 64.0 * kTwoPi / 799.0 + offset) + 1.0) * 127.0;
            EXPECT_NEAR(fringe.at<std::uint8_t>(0, c), std::trunc(expected), 1.0) << "fringe " << k << " column " << c;
            EXPECT_EQ(fringe.at<std::uint8_t>(599, c), fringe.at<std::uint8_t>(0, c));
        }
    }
    // The first fringe is lit fully at both ends: 64 periods fit between them.
    EXPECT_EQ(int(images[8].at<std::uint8_t>(0, 0)), 254);
    EXPECT_EQ(int(images[8].at<std::uint8_t>(0, 799)), 254);
}

} // namespace
} // namespace Talvo
