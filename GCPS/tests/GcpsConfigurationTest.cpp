/*
 * Checks how many images a pattern configuration announces for one capture, and which settings it
 * has when newly created. The parameterised cases set code type, mode, direction, bits and steps,
 * then compare the Gray-code count and the total. A further test shows that an unknown type is
 * stored without complaint and fails only once a count depends on it.
 */
#include "GcpsConfiguration.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>

#include <gtest/gtest.h>

using namespace Talvo;

namespace {

struct CountCase {
    const char* name;
    GrayCodeType type;
    PatternMode mode;
    PatternDirection direction;
    std::uint16_t bits;
    std::uint16_t steps;
    // Counted for one direction, even in a bidirectional case; only the total is doubled.
    std::uint16_t grayCodeImages;
    std::uint16_t images;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class PatternCounts : public testing::TestWithParam<CountCase> {};

TEST_P(PatternCounts, CountTheImagesOfOneCapture)
{
    const CountCase& c = GetParam();
    // All five inputs are set for each case, so a changed default cannot alter these results.
    GcpsConfiguration configuration;
    configuration.setGrayCodeType(c.type);
    configuration.setPatternMode(c.mode);
    configuration.setDirection(c.direction);
    configuration.setGrayCodeBits(c.bits);
    configuration.setPhaseShiftSteps(c.steps);
    EXPECT_EQ(configuration.numberOfGrayCodePatterns(), c.grayCodeImages);
    EXPECT_EQ(configuration.numberOfPatterns(), c.images);
}

constexpr auto kBoth = PatternMode::GrayCodeAndPhaseShift;
constexpr auto kVertical = PatternDirection::Vertical;
constexpr auto kBidirectional = PatternDirection::Bidirectional;

// With 6 bits, Basic and DiamondCorrected need 6 images, Normalized adds two for 8, and Inverse
// doubles them to 12. The total adds the steps and doubles for both directions: Normalized with 5
// steps gives 2 * (8 + 5) = 26. Without Gray code the first count is 0, leaving 5 or 10.
INSTANTIATE_TEST_SUITE_P(AllTypes, PatternCounts,
    testing::Values(CountCase{"Basic", GrayCodeType::Basic, kBoth, kVertical, 6, 5, 6, 11},
        CountCase{"Normalized", GrayCodeType::Normalized, kBoth, kVertical, 6, 5, 8, 13},
        CountCase{"NormalizedBidirectional", GrayCodeType::Normalized, kBoth, kBidirectional, 6, 5, 8, 26},
        CountCase{"NormalizedHorizontal", GrayCodeType::Normalized, kBoth, PatternDirection::Horizontal, 6, 5, 8, 13},
        CountCase{"Inverse", GrayCodeType::Inverse, kBoth, kVertical, 6, 4, 12, 16},
        CountCase{"LGGC", GrayCodeType::LGGC, kBoth, kVertical, 7, 5, 7, 12},
        CountCase{"Diamond", GrayCodeType::DiamondCorrected, kBoth, kVertical, 6, 5, 6, 11},
        CountCase{"DiamondBidirectional", GrayCodeType::DiamondCorrected, kBoth, kBidirectional, 6, 5, 6, 22},
        CountCase{"PhaseShiftOnly", GrayCodeType::Inverse, PatternMode::PhaseShiftOnly, kVertical, 6, 5, 0, 5},
        CountCase{"PhaseShiftOnlyBidirectional", GrayCodeType::Normalized, PatternMode::PhaseShiftOnly, kBidirectional,
            6, 5, 0, 10},
        // The phase-shift images count in every mode, also without phase decoding.
        CountCase{"GrayCodeOnlyStillCountsSteps", GrayCodeType::Normalized, PatternMode::GrayCodeOnly, kVertical, 6, 5,
            8, 13},
        // 16-bit arithmetic wraps: 2 * 40000 = 14464 and 2 * (14464 + 1) = 28930.
        CountCase{"CountsWrapAt16Bits", GrayCodeType::Inverse, kBoth, kBidirectional, 40000, 1, 14464, 28930}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(PatternCounts, UnknownTypeFailsOnlyWhenCounted)
{
    GcpsConfiguration configuration;
    configuration.setGrayCodeType(static_cast<GrayCodeType>(5));
    // The setter does not validate: the value reads back unchanged.
    EXPECT_EQ(configuration.grayCodeType(), static_cast<GrayCodeType>(5));
    // Member pointers let both counts go through the same check; the total fails as well because
    // it includes the Gray-code count.
    for (const auto count : {&GcpsConfiguration::numberOfGrayCodePatterns, &GcpsConfiguration::numberOfPatterns}) {
        Testing::expectThrowWithText<LogicException>(
            [&] { (configuration.*count)(); }, "Cannot determine number of Gray code patterns");
    }
    // Phase-shift-only sequences have no Gray-code group, so the type is not looked at.
    configuration.setPatternMode(PatternMode::PhaseShiftOnly);
    // No Gray-code images plus the default 5 steps in the default single direction.
    EXPECT_EQ(configuration.numberOfPatterns(), 5);
}

TEST(GcpsConfigurationDefaults, AreThoseTheCameraEngineStartsFrom)
{
    // Nothing is set here, so each expectation below pins a default; changing one also changes the
    // counts of any caller that relies on it.
    const GcpsConfiguration c;
    EXPECT_EQ(c.patternMode(), PatternMode::GrayCodeAndPhaseShift);
    EXPECT_EQ(c.grayCodeType(), GrayCodeType::DiamondCorrected);
    EXPECT_EQ(c.direction(), PatternDirection::Vertical);
    EXPECT_EQ(c.grayCodeBits(), 6);
    EXPECT_EQ(c.phaseShiftSteps(), 5);
    EXPECT_TRUE(c.decreasingPhase());
    EXPECT_TRUE(c.spikeRemovalEnabled());
    EXPECT_FALSE(c.reflectionFilterEnabled());
    EXPECT_FALSE(c.transposed());
    EXPECT_TRUE(c.saturationFilterEnabled());
    EXPECT_EQ(c.spikeWindow(), 2);
    EXPECT_FLOAT_EQ(c.spikeThreshold(), 0.8f);
    EXPECT_EQ(c.intensityUpperLimit(), 255);
    // Follows from the defaults above: 6 Gray-code images plus 5 phase steps, in one direction.
    EXPECT_EQ(c.numberOfPatterns(), 11);
}

} // namespace
