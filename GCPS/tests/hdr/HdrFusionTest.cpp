/*
 * Checks the device exposure fusion: where its pyramid levels lie in one array, which inputs it
 * refuses, and which colours it produces. The colour tests build synthetic scenes on the host,
 * upload them through Fusion, call combinePointClouds and read back packed colours, which are then
 * compared with the double-precision reference, with closed-form results or with a second run.
 * Comparisons with expected colours allow one step per channel, because both sides truncate to
 * bytes and a tiny rounding difference can cross a whole number. Only the thread-count test
 * demands identical words.
 */
#include "HdrReference.h"
#include "hdr/HdrFusion.h"

#include <TalvoParallel/Array.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvo {
namespace {

using HDR::Detail::combinePointClouds;
using HDR::Detail::pyramidGeometry;

using Colours = std::vector<Point>;

Point coloured(int red, int green, int blue)
{
    Point p;
    p.setRgba(std::uint8_t(red), std::uint8_t(green), std::uint8_t(blue), 17); // alpha is ignored
    return p;
}

// A smooth colourful scene with texture, as seen with the given gain and clipped like a camera.
Colours scene(int rows, int cols, double gain, unsigned seed)
{
    // The fixed seed makes a scene repeatable. Two scenes with different seeds share the smooth
    // pattern but not the texture, so they differ by more than their gain.
    std::mt19937 random(seed);
    std::normal_distribution<double> texture(0.0, 12.0);
    Colours points;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Each channel draws its texture in its own statement, which fixes the order of the
            // draws as red, green, blue.
            const double red = 90 + 60 * std::sin(0.3 * c) + texture(random);
            const double green = 110 + 50 * std::cos(0.21 * r + 0.1 * c) + texture(random);
            const double blue = 70 + 40 * std::sin(0.17 * (r + c)) + texture(random);
            // Clamping comes before the conversion to int, which truncates. With a gain of 2.5
            // each value from 102 up ends at 255, so bright areas lose their texture as in an
            // overexposed image.
            const auto clip = [gain](double v) { return int(std::clamp(v * gain, 0.0, 255.0)); };
            points.push_back(coloured(clip(red), clip(green), clip(blue)));
        }
    return points;
}

// The inputs on the device and their fusion read back.
struct Fusion {
    // Each inner vector must hold rows * cols points in row order. All arrays go to the default
    // view, so these inputs pass the check for a common accelerator.
    Fusion(const std::vector<Colours>& inputs, int rows, int cols)
    {
        for (const Colours& colours : inputs)
            arrays.emplace_back(Parallel::Extent<2>(rows, cols), colours.begin(), colours.end(),
                Parallel::Accelerator().getDefaultView());
    }

    std::vector<std::uint32_t> run()
    {
        // The views are made here and not in the constructor, because growing the vector of arrays
        // may move its elements. Making them afresh also lets run() be called repeatedly on the
        // same inputs.
        std::vector<Parallel::ArrayView<Point, 2>> views;
        for (auto& array : arrays)
            views.emplace_back(array);
        const Parallel::Array<Point, 2> result = combinePointClouds(views);
        std::vector<std::uint32_t> colours;
        for (std::uint64_t i = 0; i < result.size(); ++i)
            colours.push_back(result.data()[i].rgba);
        return colours;
    }

    std::vector<Parallel::Array<Point, 2>> arrays;
};

TEST(HdrPyramid, LevelsAndTheirPlaceInTheArray)
{
    // Each level halves the one before, rounding up: 75 rows become 38, then 19, then 10. Level 1
    // lies to the right of level 0 and the later ones are stacked below it. For 1200 rows the
    // stack ends at 1200 + 2 = 1202, which makes the array taller than the image. The 3 x 1 case
    // has no level 1, yet its array still has the extra column: 1 + 1 = 2.
    struct Case {
        int rows, cols;
        int top;
        std::vector<std::array<int, 4>> levels; // row, col, rows, cols
        int arrayRows, arrayCols;
    };
    const Case cases[] = {
        {1200, 1920, 10,
            {{0, 0, 1200, 1920}, {0, 1920, 600, 960}, {600, 1920, 300, 480}, {900, 1920, 150, 240},
                {1050, 1920, 75, 120}, {1125, 1920, 38, 60}, {1163, 1920, 19, 30}, {1182, 1920, 10, 15},
                {1192, 1920, 5, 8}, {1197, 1920, 3, 4}, {1200, 1920, 2, 2}},
            1202, 2880},
        {64, 64, 6,
            {{0, 0, 64, 64}, {0, 64, 32, 32}, {32, 64, 16, 16}, {48, 64, 8, 8}, {56, 64, 4, 4}, {60, 64, 2, 2},
                {62, 64, 1, 1}},
            64, 96},
        {7, 9, 2, {{0, 0, 7, 9}, {0, 9, 4, 5}, {4, 9, 2, 3}}, 7, 14},
        {3, 1, 0, {{0, 0, 3, 1}}, 3, 2},
        {2, 2, 1, {{0, 0, 2, 2}, {0, 2, 1, 1}}, 2, 3},
    };
    for (const Case& c : cases) {
        const auto g = pyramidGeometry(c.rows, c.cols);
        EXPECT_EQ(g.top, c.top) << c.rows << " x " << c.cols;
        // This must stop the test on a mismatch, since the loop below indexes g.levels by the
        // expected count.
        ASSERT_EQ(g.levels.size(), c.levels.size()) << c.rows << " x " << c.cols;
        for (std::size_t l = 0; l < c.levels.size(); ++l) {
            const auto& level = g.levels[l];
            EXPECT_EQ((std::array<int, 4>{level.row, level.col, level.rows, level.cols}), c.levels[l])
                << c.rows << " x " << c.cols << " level " << l;
        }
        EXPECT_EQ(g.arrayRows, c.arrayRows) << c.rows << " x " << c.cols;
        EXPECT_EQ(g.arrayCols, c.arrayCols) << c.rows << " x " << c.cols;
    }
}

TEST(HdrFusion, RefusesWhatItCannotCombine)
{
    const auto view = Parallel::Accelerator().getDefaultView();
    // The array named elsewhere has the size of a and differs only in its view, so pairing the two
    // gets past the size check and reaches the accelerator check.
    Parallel::Array<Point, 2> a(6, 8, view), b(6, 8, view), narrower(6, 7, view),
        elsewhere(6, 8, Parallel::Accelerator().createView());
    struct Case {
        const char* expected;
        std::vector<Parallel::ArrayView<Point, 2>> inputs;
    };
    const Case cases[] = {
        {"Need at least two point clouds to combine", {}},
        {"Need at least two point clouds to combine", {a}},
        {"All images must have the same size", {a, b, narrower}},
        {"All images must have the same size", {a, narrower, elsewhere}}, // the size is checked first
        {"All images must be stored on the same accelerator", {a, elsewhere}},
    };
    for (const Case& c : cases) {
        try {
            combinePointClouds(c.inputs);
            // Without this line a call that accepts bad inputs would pass unnoticed.
            ADD_FAILURE() << "nothing thrown; expected " << c.expected;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

// Sizes with odd sides, a power-of-two side (whose top levels have one or two samples) and one
// row, fused two and three at a time, against the host reference.
TEST(HdrFusion, MatchesTheHostReference)
{
    struct Case {
        int rows, cols;
        std::vector<double> gains;
    };
    // The 1 x 7 case has top level 0, so its fusion is a plain weighted average per point. The 2 x
    // 2 case has a single reduction, down to one sample.
    const Case cases[] = {
        {9, 13, {0.4, 1.6}},
        {16, 16, {0.3, 1.0, 2.5}},
        {32, 20, {0.6, 1.8}},
        {17, 64, {0.5, 1.2, 3.0}},
        {1, 7, {0.5, 2.0}},
        {2, 2, {0.7, 1.4}},
    };
    for (const Case& c : cases) {
        std::vector<Colours> inputs;
        for (std::size_t k = 0; k < c.gains.size(); ++k)
            inputs.push_back(scene(c.rows, c.cols, c.gains[k], unsigned(k + 1)));
        const std::vector<std::uint32_t> expected = HdrTesting::fuse(inputs, c.rows, c.cols);
        const std::vector<std::uint32_t> fused = Fusion(inputs, c.rows, c.cols).run();
        int worst = 0;
        for (std::size_t i = 0; i < fused.size(); ++i)
            worst = std::max(worst, HdrTesting::channelDistance(fused[i], expected[i]));
        EXPECT_LE(worst, 1) << c.rows << " x " << c.cols;
        // Alpha is checked exactly, because the tolerance above would let 254 pass. The inputs
        // carry 17, so a copied alpha would show up here.
        for (std::uint32_t colour : fused)
            ASSERT_EQ(colour >> 24, 255u);
    }
}

TEST(HdrFusion, SpecialInputs)
{
    constexpr int rows = 12, cols = 10;
    const Colours textured = scene(rows, cols, 1.0, 3);
    const Colours dark(std::size_t(rows * cols), coloured(0, 0, 0));
    Colours greyA, greyB;
    // The first grey image varies from 40 to 46 and so has contrast, but equal channels have no
    // saturation. The product of the two is zero, which leaves just the floor as its weight.
    for (int i = 0; i < rows * cols; ++i) {
        greyA.push_back(coloured(40 + i % 7, 40 + i % 7, 40 + i % 7));
        greyB.push_back(coloured(200, 200, 200));
    }
    struct Case {
        const char* name;
        std::vector<Colours> inputs;
        std::function<std::uint32_t(std::size_t)> expected;
    };
    const Case cases[] = {
        // Equal weights of 1/2 reproduce the image.
        {"two equal inputs", {textured, textured}, [&](std::size_t i) { return textured[i].rgba | 0xff000000u; }},
        // No saturation anywhere: every weight is the floor, and the result the plain average.
        {"grey inputs average", {greyA, greyB},
            [&](std::size_t i) {
                // Integer division truncates like the conversion to bytes: 41 and 200 average to
                // 120.5 and give 120.
                const std::uint32_t v = (greyA[i].red() + 200u) / 2u;
                return 0xff000000u | v << 16 | v << 8 | v;
            }},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> fused = Fusion(c.inputs, rows, cols).run();
        for (std::size_t i = 0; i < fused.size(); ++i)
            ASSERT_LE(HdrTesting::channelDistance(fused[i], c.expected(i)), 1) << c.name << " at " << i;
    }
    // A dark input weighs nothing where the other one has contrast and saturation.
    const std::vector<std::uint32_t> fused = Fusion({dark, textured}, rows, cols).run();
    std::size_t close = 0;
    for (std::size_t i = 0; i < fused.size(); ++i)
        close += HdrTesting::channelDistance(fused[i], textured[i].rgba | 0xff000000u) <= 1;
    // With 12 x 10 = 120 points the bound is 117.6, so at most two points may differ from the
    // textured image.
    EXPECT_GE(double(close), 0.98 * double(fused.size()));
}

TEST(HdrFusion, OneThreadAndAllThreadsGiveTheSameColours)
{
    // With a single thread both runs would be configured alike and the comparison would show
    // nothing.
    if (omp_get_max_threads() < 2)
        GTEST_SKIP() << "one thread only";
    constexpr int rows = 150, cols = 211;
    Fusion fusion({scene(rows, cols, 0.5, 1), scene(rows, cols, 1.5, 2)}, rows, cols);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<std::uint32_t> one = fusion.run();
    // The thread count outlives this test, so it is restored before the second run, which needs
    // it, and for the tests that follow.
    omp_set_num_threads(saved);
    // Equality is exact: no sum may depend on how the rows are divided among threads.
    EXPECT_EQ(one, fusion.run());
}

} // namespace
} // namespace Talvo
