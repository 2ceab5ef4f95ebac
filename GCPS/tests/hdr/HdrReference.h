/*
 * Computes on the host the colours that the device fusion is compared with. fuse() scales the
 * channels to 0..1, weighs each pixel of each input by local contrast and colour saturation, and
 * normalizes the weights across the inputs. It then builds pyramids with reduce(), blends the
 * detail of each level under the equally reduced weights, and collapses the blend from the
 * coarsest level down with expand(). channelDistance() measures how far two packed results are
 * apart.
 */
#pragma once

// A host reference of the exposure fusion, written from its definitions in double precision:
// full-size intermediate grids, the spread-onto-zeros expansion, no shortcuts.

#include <TalvoCommon/Point.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Talvo::HdrTesting {

using Image = cv::Mat_<double>;

// Reflects about the edge sample without repeating it: for n = 5, -1 gives 1 and 5 gives 3. The
// clamp serves sides too short to reflect into: for n = 1 each index gives 0.
inline int mirrorIndex(int i, int n)
{
    const int m = i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i);
    return std::clamp(m, 0, n - 1);
}

// The taps sum to 1, so a flat image, or a flat weight, keeps its value through reduce().
constexpr std::array<double, 5> kBinomial{1.0 / 16, 1.0 / 4, 3.0 / 8, 1.0 / 4, 1.0 / 16};

inline Image reduce(const Image& level)
{
    const int h = level.rows, w = level.cols;
    Image across(h, w, 0.0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = -2; k <= 2; ++k)
                across(r, c) += kBinomial[std::size_t(k + 2)] * level(r, mirrorIndex(c + k, w));
    // Rounding up keeps the last sample of an odd side: 9 columns give 5, taken from columns 0, 2,
    // 4, 6 and 8.
    Image next((h + 1) / 2, (w + 1) / 2, 0.0);
    for (int r = 0; r < next.rows; ++r)
        for (int c = 0; c < next.cols; ++c)
            for (int k = -2; k <= 2; ++k)
                next(r, c) += kBinomial[std::size_t(k + 2)] * across(mirrorIndex(2 * r + k, h), 2 * c);
    return next;
}

// Requires rows and cols of at most twice the level's size, which holds for the level it was
// reduced from. For 7 rows the level has 4 and the grid 8, of which the last is dropped.
inline Image expand(const Image& level, int rows, int cols)
{
    const int h = 2 * level.rows, w = 2 * level.cols;
    Image zeros(h, w, 0.0);
    for (int r = 0; r < level.rows; ++r)
        for (int c = 0; c < level.cols; ++c)
            zeros(2 * r, 2 * c) = level(r, c);
    Image across(h, w, 0.0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = -2; k <= 2; ++k)
                across(r, c) += kBinomial[std::size_t(k + 2)] * zeros(r, mirrorIndex(c + k, w));
    Image out(rows, cols, 0.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            for (int k = -2; k <= 2; ++k)
                out(r, c) += kBinomial[std::size_t(k + 2)] * across(mirrorIndex(r + k, h), c);
            // Only one grid sample in four is set. Along each axis the taps that meet set samples
            // add up to 1/2, either 1/16 + 3/8 + 1/16 or 1/4 + 1/4, so the sum reaches a quarter
            // of the level's value.
            out(r, c) *= 4.0;
        }
    return out;
}

// The fused colour of each point of rows x cols inputs, as packed 0xAARRGGBB words.
inline std::vector<std::uint32_t> fuse(const std::vector<std::vector<Point>>& inputs, int rows, int cols)
{
    // Rounded down, so a shorter side of 7 gives 2 and one of 1 gives 0. Both sides must be at
    // least 1 for the logarithm to be finite.
    const int top = int(std::log(float(std::min(rows, cols))) / std::log(2.0f));
    const std::size_t n = inputs.size();
    std::vector<std::array<Image, 3>> images(n);
    std::vector<Image> weights(n);
    Image sum(rows, cols, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        for (auto& channel : images[k])
            channel = Image(rows, cols, 0.0);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const std::uint32_t rgba = inputs[k][std::size_t(r * cols + c)].rgba;
                images[k][0](r, c) = double((rgba >> 16) & 255) / 255.0;
                images[k][1](r, c) = double((rgba >> 8) & 255) / 255.0;
                images[k][2](r, c) = double(rgba & 255) / 255.0;
            }
        const auto luminance = [&](int r, int c) {
            r = mirrorIndex(r, rows);
            c = mirrorIndex(c, cols);
            return 0.299 * images[k][0](r, c) + 0.587 * images[k][1](r, c) + 0.114 * images[k][2](r, c);
        };
        weights[k] = Image(rows, cols, 0.0);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Neighbours outside the image are mirrored. In an image of one row the upper and
                // lower neighbours are the pixel itself, which leaves the horizontal difference
                // alone.
                const double laplacian = luminance(r - 1, c) + luminance(r, c - 1) - 4.0 * luminance(r, c)
                    + luminance(r, c + 1) + luminance(r + 1, c);
                const double red = images[k][0](r, c), green = images[k][1](r, c), blue = images[k][2](r, c);
                const double mean = (red + green + blue) / 3.0;
                const double saturation = std::sqrt(
                    (red - mean) * (red - mean) + (green - mean) * (green - mean) + (blue - mean) * (blue - mean));
                const double exposure = std::exp(
                    -((red - 0.5) * (red - 0.5) + (green - 0.5) * (green - 0.5) + (blue - 0.5) * (blue - 0.5)) / 0.08);
                // The exponent 0 turns the exposure factor into 1, so contrast times saturation
                // decides. The small floor keeps the sum above zero where no input has either, and
                // the division by it below then yields equal shares.
                weights[k](r, c)
                    = std::pow(std::fabs(laplacian), 1.0) * std::pow(saturation, 1.0) * std::pow(exposure, 0.0) + 1e-12;
                sum(r, c) += weights[k](r, c);
            }
    }
    std::array<std::vector<Image>, 3> fused;
    for (std::size_t k = 0; k < n; ++k) {
        // The shares of all inputs add up to 1 at each pixel. Reduction is linear with taps that
        // sum to 1, so this also holds at the coarser levels.
        std::vector<Image> weightPyramid{weights[k] / sum};
        for (int l = 0; l < top; ++l)
            weightPyramid.push_back(reduce(weightPyramid.back()));
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<Image> pyramid{images[k][std::size_t(ch)]};
            for (int l = 0; l < top; ++l)
                pyramid.push_back(reduce(pyramid.back()));
            auto& out = fused[std::size_t(ch)];
            // Only the first input creates the zeroed sums; the later ones add to them.
            if (out.empty())
                for (const Image& level : pyramid)
                    out.push_back(Image(level.rows, level.cols, 0.0));
            for (int l = 0; l < top; ++l) {
                const Image detail = pyramid[std::size_t(l)]
                    - expand(pyramid[std::size_t(l) + 1], pyramid[std::size_t(l)].rows, pyramid[std::size_t(l)].cols);
                out[std::size_t(l)] += weightPyramid[std::size_t(l)].mul(detail);
            }
            // The coarsest level has nothing above it to subtract, so it is blended whole. When
            // top is 0 this is the entire fusion.
            out[std::size_t(top)] += weightPyramid[std::size_t(top)].mul(pyramid[std::size_t(top)]);
        }
    }
    std::vector<std::uint32_t> colours(std::size_t(rows) * std::size_t(cols));
    std::array<Image, 3> collapsed;
    for (int ch = 0; ch < 3; ++ch) {
        auto& levels = fused[std::size_t(ch)];
        // The order matters: each level must have received everything coarser before it is
        // expanded into the next finer one.
        for (int l = top; l >= 1; --l)
            levels[std::size_t(l) - 1]
                += expand(levels[std::size_t(l)], levels[std::size_t(l) - 1].rows, levels[std::size_t(l) - 1].cols);
        collapsed[std::size_t(ch)] = levels[0];
    }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            std::uint32_t word = 0xff000000u;
            for (int ch = 0; ch < 3; ++ch) {
                const double v = collapsed[std::size_t(ch)](r, c) * 255.0;
                // Clamped before the conversion, which truncates: 127.9 gives 127. Overshoot from
                // the blending can leave the range on either side.
                const std::uint32_t byte = v > 0.0 ? (v < 255.0 ? std::uint32_t(v) : 255u) : 0u;
                word |= byte << (16 - 8 * ch);
            }
            colours[std::size_t(r * cols + c)] = word;
        }
    return colours;
}

// The largest difference of one channel between two packed colours.
inline int channelDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    // Covers all four bytes, alpha included. The bytes become int before the subtraction, since an
    // unsigned difference would wrap.
    for (int shift = 0; shift <= 24; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 255u) - int((b >> shift) & 255u)));
    return worst;
}

} // namespace Talvo::HdrTesting
