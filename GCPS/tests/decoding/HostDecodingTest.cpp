/*
 * Checks the host decoding from single pixels up to whole small images. The early tests give one
 * pixel's values over the pattern sequence and compare the Gray word, the wrapped phase and the
 * modulation with known results. The spike tests skip the images and feed lines of Gray words and
 * phases straight into the correction, which needs both maps. The last tests run checkInputs and
 * then decode on complete sets, where the image count and order must agree with the configuration.
 */
#include "decoding/HostDecoding.h"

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

using HostDecoding::computePhase;
using HostDecoding::decodeGrayCode;
using HostDecoding::spikeCorrection;

constexpr double kPi = std::numbers::pi;

// One image of 1 x n pixels.
cv::Mat pixels(const std::vector<int>& values)
{
    // The values are narrowed to 8 bits without a check, so callers keep them within 0 to 255; 256
    // would be stored as 0.
    cv::Mat image(1, int(values.size()), CV_8UC1);
    for (std::size_t i = 0; i < values.size(); ++i)
        image.at<std::uint8_t>(0, int(i)) = std::uint8_t(values[i]);
    return image;
}

// Entry k becomes image k, so the list reads as what one pixel sees over the pattern sequence, and
// its order must be the one the decoder expects.
std::vector<cv::Mat> onePixelSet(const std::vector<int>& values)
{
    std::vector<cv::Mat> images;
    for (int value : values)
        images.push_back(pixels({value}));
    return images;
}

// Sets what decides the layout of the image set; limits and spike settings keep their defaults
// until a test changes them. The counts are narrowed to 16 bits.
GcpsConfiguration hostConfiguration(
    GrayCodeType type, int bits, int steps, PatternMode mode = PatternMode::GrayCodeAndPhaseShift)
{
    GcpsConfiguration c;
    c.setGrayCodeType(type);
    c.setGrayCodeBits(std::uint16_t(bits));
    c.setPhaseShiftSteps(std::uint16_t(steps));
    c.setPatternMode(mode);
    c.setDirection(PatternDirection::Vertical);
    return c;
}

TEST(HostGrayCode, WordsFromTheGroupMostSignificantBitFirst)
{
    // A normalized group holds the bright reference, the dark reference and then the code images.
    // An inverse group holds the code images and then their inverses.
    struct Case {
        const char* name;
        GrayCodeType type;
        int bits;
        std::vector<int> group;
        int word;
    };
    // In the odd-sum row, 201 + 40 halves to 120.5, so 120 gives 0 and 121 gives 1 whether or not
    // the half is kept. In the first inverse row the pairs are 90 against 80, 10 against 20 and 50
    // against 50; only the first is brighter, and the tie gives 0, hence 100.
    const std::vector<Case> cases = {
        // References 200 and 40: threshold 120, a bit needs strictly more.
        {"normalized threshold is strict", GrayCodeType::Normalized, 2, {200, 40, 121, 120}, 0b10},
        {"normalized threshold of an odd sum", GrayCodeType::Normalized, 2, {201, 40, 120, 121}, 0b01},
        {"normalized first code image is the top bit", GrayCodeType::Normalized, 3, {250, 10, 200, 20, 200}, 0b101},
        // Code image j against image bits + j.
        {"inverse pairs lie bits apart", GrayCodeType::Inverse, 3, {90, 10, 50, 80, 20, 50}, 0b100},
        {"inverse sets the bit where brighter", GrayCodeType::Inverse, 3, {10, 200, 60, 20, 100, 50}, 0b011},
        {"basic has no references and stays zero", GrayCodeType::Basic, 2, {255, 255}, 0},
        // Nine code bits: the top one lies above the 8-bit word and is dropped.
        {"bits above the word are dropped", GrayCodeType::Normalized, 9, {255, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255},
            0b10000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With zero phase steps the group is the whole image set.
        const cv::Mat code = decodeGrayCode(hostConfiguration(c.type, c.bits, 0), onePixelSet(c.group));
        ASSERT_EQ(code.type(), CV_8UC1);
        EXPECT_EQ(int(code.at<std::uint8_t>(0, 0)), c.word);
    }
}

TEST(HostGrayCode, RefusesWhatTheHostCannotDecode)
{
    // Thrown chains are compared as full lists, so one expected entry also means that no nested
    // exception comes with it. An unsupported code type gives a RuntimeException, an unusable
    // image set a LogicException.
    const std::vector<cv::Mat> eleven = onePixelSet(std::vector<int>(11, 0));
    EXPECT_EQ(Testing::thrownChain<RuntimeException>(
                  [&] { decodeGrayCode(hostConfiguration(GrayCodeType::LGGC, 7, 5), eleven); }),
        std::vector<std::string>{"CPU processing not implemented for GrayCodeType::LGGC"});
    EXPECT_EQ(Testing::thrownChain<RuntimeException>(
                  [&] { decodeGrayCode(hostConfiguration(GrayCodeType::DiamondCorrected, 6, 5), eleven); }),
        std::vector<std::string>{"CPU processing not implemented for GrayCodeType::DiamondCorrected"});
    EXPECT_EQ(Testing::thrownChain<LogicException>(
                  [&] { decodeGrayCode(hostConfiguration(GrayCodeType::Normalized, 6, 5), {}); }),
        std::vector<std::string>{"Attempted to process an empty image set."});
    // Each of the 6 bits needs an image and its inverse, 12 in all, so eleven images are one too
    // few.
    EXPECT_EQ(Testing::thrownChain<LogicException>([&] {
        decodeGrayCode(hostConfiguration(GrayCodeType::Inverse, 6, 4), onePixelSet(std::vector<int>(11, 0)));
    }),
        std::vector<std::string>{"Not enough gray code patterns in image set (need 12 patterns"});
}

// Samples of a fringe of the given phase, I_k = A + M cos(phase + 2 pi k / N), rounded.
std::vector<int> fringeSamples(double phase, int steps, double mean = 120.0, double amplitude = 90.0)
{
    // With phase 1 and 4 steps this gives 169, 44, 71 and 196. The default mean and amplitude keep
    // the samples within 30 to 210, below 255, so none of them is at the top of the 8-bit range.
    std::vector<int> samples;
    for (int k = 0; k < steps; ++k)
        samples.push_back(int(std::lround(mean + amplitude * std::cos(phase + 2.0 * kPi * k / steps))));
    return samples;
}

TEST(HostPhase, WrappedPhaseAndSampleSpreadForEveryStepCount)
{
    struct Case {
        int steps;
        double phase;
    };
    // 4 steps take the short formula, the others the general sums; phases beyond pi come back
    // wrapped into [0, 2 pi) with either.
    for (const Case c : {Case{4, 1.0}, Case{4, 5.0}, Case{5, 1.0}, Case{5, 5.0}, Case{3, 2.5}, Case{8, 6.0}}) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps, phase " << c.phase);
        const std::vector<int> samples = fringeSamples(c.phase, c.steps);
        // In the phase-only mode the set starts with the phase images, so no Gray images have to
        // be put before the samples.
        const auto maps = computePhase(
            hostConfiguration(GrayCodeType::Normalized, 6, c.steps, PatternMode::PhaseShiftOnly), onePixelSet(samples));
        // Rounding moves a sample by at most 0.5 against an amplitude of 90, which shifts the
        // phase by little more than 0.01 at worst; the tolerance covers that.
        EXPECT_NEAR(maps.phase.at<double>(0, 0), c.phase, 0.02);
        double mean = 0.0;
        for (int s : samples)
            mean += s;
        mean /= c.steps;
        double squares = 0.0;
        for (int s : samples)
            squares += (s - mean) * (s - mean);
        // The modulation is the sample standard deviation, with N - 1 as divisor, and not the
        // fringe amplitude. For 169, 44, 71 and 196 the mean is 120 and the squares add up to
        // 16354, so it is the root of 16354 / 3, about 73.8. The expected value uses the rounded
        // samples, which is why the tolerance can be so tight.
        EXPECT_NEAR(maps.modulation.at<double>(0, 0), std::sqrt(squares / (c.steps - 1)), 1e-9);
    }
}

TEST(HostPhase, ASampleAtTheUpperLimitNegatesTheModulation)
{
    struct Case {
        std::vector<int> samples;
        int upperLimit;
        bool negative;
    };
    // The limit itself already counts as saturated: 240 against a limit of 240 negates, 239 does
    // not. The sign marks the pixel while the magnitude stays usable.
    const std::vector<Case> cases = {
        {{250, 120, 30, 120, 190}, 255, false},
        {{255, 120, 30, 120, 190}, 255, true},
        {{240, 120, 30, 120, 239}, 240, true},
        {{239, 120, 30, 120, 239}, 240, false},
        // The spike of two saturated samples still negates once.
        {{255, 255, 30, 120, 190}, 255, true},
    };
    for (const Case& c : cases) {
        GcpsConfiguration conf = hostConfiguration(GrayCodeType::Normalized, 6, 5, PatternMode::PhaseShiftOnly);
        conf.setIntensityUpperLimit(std::uint16_t(c.upperLimit));
        const auto maps = computePhase(conf, onePixelSet(c.samples));
        // No 8-bit sample can reach 256, so this second run gives the values without saturation as
        // the reference.
        conf.setIntensityUpperLimit(256);
        const auto unsaturated = computePhase(conf, onePixelSet(c.samples));
        const double m = unsaturated.modulation.at<double>(0, 0);
        // A modulation of zero would equal its own negative, and the sign check would then prove
        // nothing.
        ASSERT_GT(m, 0.0);
        EXPECT_DOUBLE_EQ(maps.modulation.at<double>(0, 0), c.negative ? -m : m);
        // Saturation changes the sign of the modulation and leaves the phase as it was.
        EXPECT_DOUBLE_EQ(maps.phase.at<double>(0, 0), unsaturated.phase.at<double>(0, 0));
    }
}

TEST(HostPhase, ASinglePhaseImageHasNoModulation)
{
    // One sample has no spread, and N - 1 would be a divisor of zero. Both maps must hold plain
    // zeros here, not NaN.
    const auto maps = computePhase(
        hostConfiguration(GrayCodeType::Normalized, 6, 1, PatternMode::PhaseShiftOnly), onePixelSet({180}));
    EXPECT_EQ(maps.modulation.at<double>(0, 0), 0.0);
    EXPECT_EQ(maps.phase.at<double>(0, 0), 0.0);
}

// A line of Gray words from stripe-period indices.
cv::Mat wordLine(const std::vector<int>& periods)
{
    // The XOR turns a period index into its Gray word: 5 becomes 7 and 6 becomes 5. The tests can
    // then be written in periods, although the correction reads Gray words.
    cv::Mat code(1, int(periods.size()), CV_8UC1);
    for (std::size_t i = 0; i < periods.size(); ++i)
        code.at<std::uint8_t>(0, int(i)) = std::uint8_t(periods[i] ^ (periods[i] >> 1));
    return code;
}

cv::Mat phaseLine(const std::vector<double>& phases)
{
    // The phases are stored as doubles, the element type in which the tests read computePhase's
    // maps.
    cv::Mat phase(1, int(phases.size()), CV_64FC1);
    for (std::size_t i = 0; i < phases.size(); ++i)
        phase.at<double>(0, int(i)) = phases[i];
    return phase;
}

std::vector<double> values(const cv::Mat& line)
{
    std::vector<double> result;
    // A single row has as many elements as columns; anything else is taken to be a single column
    // and turned into a row. Both scan directions can then be compared with the same list.
    const cv::Mat row = line.total() == std::size_t(line.cols) ? line : line.t();
    for (int i = 0; i < row.cols; ++i)
        result.push_back(row.at<double>(0, i));
    return result;
}

TEST(HostSpikeRemoval, CorrectsOnePeriodWhereStepAndWrapMiss)
{
    // Threshold 0.8: a wrap is a jump of more than 1.6 pi and at most 2 pi; window 2.
    const double t = double(0.8f + 0.8f) * kPi;
    // The jump between the two is 1.8 pi, inside the range that counts as a wrap. A fall from hi
    // to lo belongs to a rising period, a climb from lo to hi to a falling one.
    const double hi = 1.9 * kPi;
    const double lo = 0.1 * kPi;
    struct Case {
        const char* name;
        std::vector<int> periods;
        std::vector<double> phases;
        std::vector<double> correction;
    };
    // In the first row the period rises at pixel 4 but the phase wraps at 6, so pixels 4 and 5
    // already have period 6 with the old phase, and -1 takes them back to 5. In the second the
    // wrap comes at 2, so pixels 2 and 3 lack a period and get +1. With window 2, a wrap at pixel
    // 7 is too far from the step at 4.
    const std::vector<Case> cases = {
        {"step up, wrap two later", {5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {hi, hi, hi, hi, hi, hi, lo, lo, lo, lo},
            {0, 0, 0, 0, -1, -1, 0, 0, 0, 0}},
        {"step up, wrap two earlier", {5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {hi, hi, lo, lo, lo, lo, lo, lo, lo, lo},
            {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"step down, wrap up one earlier", {6, 6, 6, 6, 5, 5, 5, 5, 5, 5}, {lo, lo, lo, hi, hi, hi, hi, hi, hi, hi},
            {0, 0, 0, -1, 0, 0, 0, 0, 0, 0}},
        {"step down, wrap up two later", {6, 6, 6, 6, 5, 5, 5, 5, 5, 5}, {lo, lo, lo, lo, lo, lo, hi, hi, hi, hi},
            {0, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"step and wrap together", {5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {hi, hi, hi, hi, lo, lo, lo, lo, lo, lo},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a jump of exactly the threshold is no wrap", {5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {t, t, t, t, t, t, 0, 0, 0, 0},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a jump of more than 2 pi is no wrap", {5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
            {6.5, 6.5, 6.5, 6.5, 6.5, 6.5, 0.1, 0.1, 0.1, 0.1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a wrap beyond the window is left", {5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {hi, hi, hi, hi, hi, hi, hi, lo, lo, lo},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a step of two periods is left", {5, 5, 5, 5, 7, 7, 7, 7, 7, 7}, {hi, hi, hi, hi, hi, hi, lo, lo, lo, lo},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Steps closer to the ends than the window are not looked at.
        {"a step inside the border is left", {5, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {hi, hi, hi, lo, lo, lo, lo, lo, lo, lo},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Stripes no wider than the window: the wraps of the neighbouring stripes are their own
        // correct edges, not this step's.
        {"stripes narrower than the window stay", {5, 5, 6, 6, 7, 7, 8, 8, 9, 9},
            {lo, hi, lo, hi, lo, hi, lo, hi, lo, hi}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"falling stripes narrower than the window stay", {9, 9, 8, 8, 7, 7, 6, 6, 5, 5},
            {hi, lo, hi, lo, hi, lo, hi, lo, hi, lo}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A late wrap among narrow stripes moves the pixel before it, and no other.
        {"a late wrap among narrow stripes", {5, 5, 6, 6, 6, 7, 7, 7, 8, 8}, {lo, hi, hi, lo, hi, lo, lo, hi, lo, hi},
            {0, 0, -1, 0, 0, 0, 0, 0, 0, 0}},
    };
    Testing::CapturingLogger logger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is new for each line, so the direction and transposition set in the
        // inner loop do not reach the next one.
        GcpsConfiguration conf = hostConfiguration(GrayCodeType::Normalized, 6, 5);
        conf.setSpikeThreshold(0.8f);
        conf.setSpikeWindow(2);
        const cv::Mat code = wordLine(c.periods);
        const cv::Mat phase = phaseLine(c.phases);
        EXPECT_EQ(values(spikeCorrection(conf, code, phase)), c.correction);
        // The same line down a column, as a horizontal set or a transposed vertical one is read.
        for (const auto& [direction, transposed] :
            {std::pair{PatternDirection::Horizontal, false}, std::pair{PatternDirection::Vertical, true}}) {
            conf.setDirection(direction);
            conf.setTransposed(transposed);
            // The transposed line must give the same correction, so a horizontal set and a
            // transposed vertical one are both scanned down the columns.
            EXPECT_EQ(values(spikeCorrection(conf, code.t(), phase.t())), c.correction);
        }
    }
    // Both messages appear because the first call scans along the row and the inner loop down the
    // column.
    EXPECT_TRUE(logger.contains(1, "Removing vertical spikes"));
    EXPECT_TRUE(logger.contains(1, "Removing horizontal spikes"));
}

TEST(HostSpikeRemoval, LaterCorrectionsReplaceEarlierOnes)
{
    // Two steps up and three wraps between them: the first step marks pixels 3 to 5 -1, the
    // second marks 4 to 6 +1 and wins where they overlap.
    const double hi = 1.9 * kPi;
    const double lo = 0.1 * kPi;
    GcpsConfiguration conf = hostConfiguration(GrayCodeType::Normalized, 6, 5);
    conf.setSpikeThreshold(0.8f);
    conf.setSpikeWindow(3);
    Testing::CapturingLogger logger;
    // The steps are at pixels 3 and 7, and the phase falls at 4 and 6 with a climb at 5 between
    // them. The first step is paired with the fall at 6 and the second with the one at 4, both
    // exactly 3 pixels away, so their corrected ranges overlap at pixels 4 and 5.
    const cv::Mat code = wordLine({5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7});
    const cv::Mat phase = phaseLine({hi, hi, hi, hi, lo, hi, lo, lo, lo, lo, lo});
    EXPECT_EQ(values(spikeCorrection(conf, code, phase)), (std::vector<double>{0, 0, 0, -1, 1, 1, 1, 0, 0, 0, 0}));
}

// Images of several channels are read as one channel with the channels side by side, at the
// first image's size: pixel (r, c) is byte c of row r. With Gray code only the phase map is
// empty, and the spike removal must still read maps of one size.
TEST(HostImages, SeveralChannelsDecodeAtTheFirstImagesSize)
{
    GcpsConfiguration conf = hostConfiguration(GrayCodeType::Normalized, 3, 5, PatternMode::GrayCodeOnly);
    conf.setSpikeRemovalEnabled(true);
    conf.setSpikeWindow(2);
    Testing::CapturingLogger logger;
    const int cols = 8;
    // These stripes are two pixels wide, as wide as the spike window. The largest period, 4, has
    // the Gray word 110 and fits the three code bits.
    const std::vector<int> periods = {1, 1, 2, 2, 3, 3, 4, 4};
    std::vector<cv::Mat> colour, grey;
    for (int k = 0; k < conf.numberOfPatterns(); ++k) {
        // A row has 8 x 3 = 24 bytes and only the first 8 are written below. The rest keep 77, so
        // reading one byte per colour pixel at a stride of three would give other words.
        cv::Mat image(2, cols, CV_8UC3, cv::Scalar::all(77));
        for (int r = 0; r < image.rows; ++r) {
            std::uint8_t* bytes = image.ptr<std::uint8_t>(r);
            for (int c = 0; c < cols; ++c) {
                const int word = periods[std::size_t(c)] ^ (periods[std::size_t(c)] >> 1);
                // Image 0 is the bright reference and image 1 the dark one, which puts the
                // threshold at 125. Images 2 to 4 carry the bits from the top down, and later
                // images stay dark. Period 2 has the word 011, so its three code images are 30,
                // 200 and 200.
                bytes[c] = std::uint8_t(k == 0 ? 220 : (k == 1 || k >= 5 || !((word >> (4 - k)) & 1)) ? 30 : 200);
            }
        }
        colour.push_back(image);
        // Cuts out the first 8 bytes of each row as a one-channel image. Both sets hold the same
        // decoded bytes and must give the same result.
        grey.push_back(image.reshape(1)(cv::Rect(0, 0, cols, image.rows)).clone());
    }
    const cv::Mat bgr(2, cols, CV_8UC3, cv::Scalar(1, 2, 3));
    for (const auto* images : {&colour, &grey}) {
        HostDecoding::checkInputs(conf, *images, bgr);
        // The cloud is created at the first image's rows and columns before decode fills it.
        PointCloud cloud(2, std::uint32_t(cols));
        HostDecoding::decode(conf, *images, bgr, cloud);
        // Without phase images z is the whole period number, which a float holds exactly, so no
        // tolerance is needed.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < cols; ++c)
                EXPECT_EQ(cloud(std::size_t(r), std::size_t(c)).z, float(periods[std::size_t(c)]))
                    << "row " << r << ", column " << c;
    }
}

TEST(HostImages, EveryDepthIsReadAsEightBits)
{
    // Values above 255 are clamped and not wrapped or scaled: 300 becomes 255, where cutting it to
    // 8 bits would give 44, and 7 stays 7.
    cv::Mat wide(1, 3, CV_16UC1);
    wide.at<std::uint16_t>(0, 0) = 7;
    wide.at<std::uint16_t>(0, 1) = 300;
    wide.at<std::uint16_t>(0, 2) = 255;
    const cv::Mat view = HostDecoding::eightBitView(wide);
    ASSERT_EQ(view.type(), CV_8UC1);
    EXPECT_EQ(std::vector<int>(view.begin<std::uint8_t>(), view.end<std::uint8_t>()), (std::vector<int>{7, 255, 255}));

    cv::Mat colour(1, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat side = HostDecoding::eightBitView(colour);
    ASSERT_EQ(side.type(), CV_8UC1);
    // Two pixels of three channels lie side by side as 6 columns.
    EXPECT_EQ(side.cols, 6);
    // An 8-bit image is not copied: the view has the same pixel memory, so writing through one
    // would change the other.
    EXPECT_EQ(side.data, colour.data);
}

} // namespace
} // namespace Talvo
