#include "decoding/StructuredLightPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Talvo {
namespace {

StructuredLightPatterns generator(std::uint32_t width, std::uint32_t height)
{
    StructuredLightPatterns patterns;
    patterns.width = width;
    patterns.height = height;
    return patterns;
}

// The runs of one line as (first pixel, value) pairs.
std::vector<std::pair<int, int>> runs(const cv::Mat& line)
{
    std::vector<std::pair<int, int>> result;
    const cv::Mat row = line.rows == 1 ? line : line.t();
    for (int i = 0; i < row.cols; ++i) {
        const int value = row.at<std::uint8_t>(0, i);
        if (result.empty() || result.back().second != value)
            result.emplace_back(i, value);
    }
    return result;
}

using Runs = std::vector<std::pair<int, int>>;

TEST(StructuredLightPatterns, StripeImagesHalveTheirPeriodPerBit)
{
    struct Case {
        std::uint32_t bit;
        bool inverted;
        Runs columns;
    };
    const std::vector<Case> cases = {
        {0, false, {{0, 255}, {400, 0}}},
        {0, true, {{0, 0}, {400, 255}}},
        {1, false, {{0, 0}, {200, 255}, {600, 0}}},
        {1, true, {{0, 255}, {200, 0}, {600, 255}}},
        // Period 200, half-period margins; boundaries compared as floats.
        {2, false, {{0, 0}, {100, 255}, {300, 0}, {500, 255}, {700, 0}}},
        // Period 12.5 after a margin of 6.25: each pixel takes the stripe its index falls in.
        {6, false, {{0, 0}, {7, 255}, {19, 0}, {32, 255}, {44, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.bit << (c.inverted ? " inverted" : ""));
        StructuredLightPatterns patterns = generator(800, 6);
        patterns.addVerticalStripeImage(c.bit, c.inverted);
        ASSERT_EQ(patterns.images.size(), 1u);
        const cv::Mat& image = patterns.images[0];
        ASSERT_EQ(image.size(), cv::Size(800, 6));
        ASSERT_EQ(image.type(), CV_8UC1);
        Runs found = runs(image.row(3));
        found.resize(std::min(found.size(), c.columns.size()));
        EXPECT_EQ(found, c.columns);
        for (int r = 1; r < image.rows; ++r)
            EXPECT_EQ(cv::countNonZero(image.row(r) != image.row(0)), 0);

        // The same stripes along the rows of a horizontal image of that height.
        StructuredLightPatterns tall = generator(5, 800);
        tall.addHorizontalStripeImage(c.bit, c.inverted);
        Runs down = runs(tall.images[0].col(4));
        down.resize(std::min(down.size(), c.columns.size()));
        EXPECT_EQ(down, c.columns);
    }
}

// The stripe loop written out as it is specified, for one line not inverted. Nothing when it never ends: its
// boundary grows by the period in single precision, and once adding the period leaves it where it
// was it never reaches the far margin.
std::optional<std::vector<std::uint8_t>> loopLine(std::uint32_t length, std::uint32_t bit)
{
    const float W = float(length);
    float P, H;
    if (bit > 0) {
        P = W / float(1u << (bit % 32));
        H = P / 2;
    } else {
        P = W / 2;
        H = 0;
    }
    const std::uint8_t s = 0;
    std::vector<std::uint8_t> line(length, s);
    std::uint32_t c = 0;
    while (c < length && float(c) < H)
        line[c++] = s;
    float e = H + P;
    std::uint8_t v = s;
    while (e <= W - H) {
        v = std::uint8_t(255 - v);
        while (c < length && float(c) < e)
            line[c++] = v;
        if (e + P == e)
            return std::nullopt;
        e += P;
    }
    while (c < length)
        line[c++] = s;
    return line;
}

// Whether a line holds a margin of half a stripe at both ends and, in between, for every pixel
// the stripe its index falls in (lit for the even ones), from the boundaries in long double.
testing::AssertionResult holdsExactStripes(const std::vector<std::uint8_t>& line, std::uint32_t bit)
{
    const long double W = line.size();
    const long double P = bit > 0 ? W / std::ldexp(1.0L, int(bit)) : W / 2;
    const long double H = bit > 0 ? P / 2 : 0;
    for (std::size_t c = 0; c < line.size(); ++c) {
        int expected = 0;
        if (bit == 0)
            expected = c < P ? 255 : 0;
        else if (c >= H && c < W - H) {
            const long double stripe = std::floor((c - H) / P);
            if (!(H + stripe * P <= c && c < H + (stripe + 1) * P))
                return testing::AssertionFailure() << "pixel " << c << " on no stripe";
            expected = std::fmod(stripe, 2.0L) == 0 ? 255 : 0;
        }
        if (line[c] != expected)
            return testing::AssertionFailure() << "pixel " << c << " is " << int(line[c]) << ", not " << expected;
    }
    return testing::AssertionSuccess();
}

struct StripeWidth {
    std::uint32_t pixels;
    // The first bit whose summed boundaries no longer give the exact stripes, and the first
    // whose loop never ends.
    std::optional<std::uint32_t> firstDrifting;
    std::uint32_t firstEndless;
};

void PrintTo(const StripeWidth& value, std::ostream* os) { *os << value.pixels << "px"; }

class NarrowStripes : public testing::TestWithParam<StripeWidth> {};

// Where the loop ends, every image is the loop's, also where its sum of sub-pixel periods
// drifts from the exact boundaries; where it never ends, the image has the exact stripes.
TEST_P(NarrowStripes, ImagesFollowTheStripeLoopWhereverItEnds)
{
    const StripeWidth width = GetParam();
    std::optional<std::uint32_t> drifting, endless;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        SCOPED_TRACE(testing::Message() << width.pixels << " pixels, bit " << bit);
        const std::optional<std::vector<std::uint8_t>> loop = loopLine(width.pixels, bit);
        StructuredLightPatterns wide = generator(width.pixels, 2);
        wide.addVerticalStripeImage(bit, false);
        const cv::Mat image = wide.images[0];
        ASSERT_EQ(cv::countNonZero(image.row(0) != image.row(1)), 0);
        // Inverted and horizontal images draw the same line; the bits whose loop runs longest
        // draw it once.
        if (bit <= 20 || !loop) {
            wide.addVerticalStripeImage(bit, true);
            ASSERT_EQ(cv::countNonZero(wide.images[1] != 255 - image), 0);
            StructuredLightPatterns tall = generator(1, width.pixels);
            tall.addHorizontalStripeImage(bit, false);
            ASSERT_EQ(cv::countNonZero(tall.images[0] != image.row(0).t()), 0);
        }
        const std::vector<std::uint8_t> line(image.ptr<std::uint8_t>(0), image.ptr<std::uint8_t>(0) + image.cols);

        if (loop) {
            ASSERT_EQ(line, *loop);
            if (!drifting && !holdsExactStripes(line, bit))
                drifting = bit;
        } else {
            endless = endless.value_or(bit);
            ASSERT_TRUE(holdsExactStripes(line, bit));
        }
    }
    EXPECT_EQ(drifting, width.firstDrifting);
    EXPECT_EQ(endless, width.firstEndless);
}

INSTANTIATE_TEST_SUITE_P(StructuredLightPatterns, NarrowStripes,
    testing::Values(StripeWidth{1140, 16, 25}, StripeWidth{600, 18, 25}, StripeWidth{800, 19, 25},
        StripeWidth{7, 22, 25}, StripeWidth{3, 23, 25}, StripeWidth{1024, std::nullopt, 24}),
    [](const testing::TestParamInfo<StripeWidth>& info) { return std::to_string(info.param.pixels); });

TEST(StructuredLightPatterns, UniformAndFringeImages)
{
    StructuredLightPatterns patterns = generator(64, 4);
    patterns.addUniformImage(255);
    patterns.addUniformImage(0);
    patterns.addFringeImage(4.0, 0.0, 0.0f);
    patterns.addFringeImage(0.0, 1.0, float(-std::numbers::pi / 2));
    ASSERT_EQ(patterns.images.size(), 4u);
    EXPECT_EQ(cv::countNonZero(patterns.images[0] == 255), 256);
    EXPECT_EQ(cv::countNonZero(patterns.images[1]), 0);

    // Four periods between the first and the last of 64 columns: a period of 63 / 4 pixels,
    // value (cos + 1) * 127 truncated, fully lit at both ends.
    const cv::Mat& fringe = patterns.images[2];
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(int(fringe.at<std::uint8_t>(r, 0)), 254);
        EXPECT_EQ(int(fringe.at<std::uint8_t>(r, 63)), 254);
        for (int c = 0; c < 64; ++c)
            EXPECT_NEAR(fringe.at<std::uint8_t>(r, c),
                std::trunc((std::cos(c * 8.0 * std::numbers::pi / 63.0) + 1.0) * 127.0), 1.0)
                << c;
    }
    // Along the rows: one period between the first and the last of 4 rows, a quarter behind.
    const cv::Mat& rows = patterns.images[3];
    EXPECT_NEAR(rows.at<std::uint8_t>(0, 10), 127, 1);
    EXPECT_EQ(int(rows.at<std::uint8_t>(1, 10)), 236);
    EXPECT_EQ(int(rows.at<std::uint8_t>(2, 10)), 17);
    EXPECT_NEAR(rows.at<std::uint8_t>(3, 10), 127, 1);

    // A single column or row has no step to take: its phase is the offset.
    StructuredLightPatterns line = generator(1, 3);
    line.addFringeImage(4.0, 0.0, 0.0f);
    EXPECT_EQ(cv::countNonZero(line.images[0] != 254), 0);

    patterns.clear();
    EXPECT_TRUE(patterns.images.empty());
    EXPECT_EQ(patterns.width, 64u);
}

} // namespace
} // namespace Talvo
