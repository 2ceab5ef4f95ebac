#include "decoding/StructuredLightPatterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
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

TEST(StructuredLightPatterns, StripesNarrowerThanAPixelStillAlternate)
{
    // 2^20 stripes over 800 pixels: summing the sub-pixel period would stall on float rounding.
    StructuredLightPatterns patterns = generator(800, 2);
    patterns.addVerticalStripeImage(20, false);
    const cv::Mat& image = patterns.images[0];
    EXPECT_GT(cv::countNonZero(image), 0);
    EXPECT_LT(cv::countNonZero(image), 1600);
}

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
