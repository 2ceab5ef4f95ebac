// Exposure fusion on the compute device. Colours are held as three planes of floats (red,
// green, blue), so that every pyramid step is one single-channel kernel. The separable 5-tap
// filters run as a pass along the rows and a pass down the columns, one work item per row;
// inside a row the interior runs without border arithmetic, so that g++ vectorises it.

#include "hdr/HdrFusion.h"

#include <TalvoParallel/ParallelForEach.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace Talvo::HDR::Detail {
namespace {

using Parallel::Extent;
using Parallel::Index;

constexpr float kOuter = 1.0f / 16.0f;
constexpr float kInner = 1.0f / 4.0f;
constexpr float kCentre = 3.0f / 8.0f;
constexpr std::array<float, 5> kTaps{kOuter, kInner, kCentre, kInner, kOuter};
constexpr float kByte = 1.0f / 255.0f;
constexpr float kWeightFloor = 1e-12f;

// Reflection about the edge sample, once; then limited to the line, for lines of fewer than
// three samples where one reflection can still fall outside.
inline int mirror(int i, int n) noexcept
{
    const int m = i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i);
    return std::clamp(m, 0, n - 1);
}

// One level of one plane: `rows` x `cols` floats, rows `stride` apart.
struct Plane {
    float* data = nullptr;
    std::int64_t stride = 0;
    int rows = 0;
    int cols = 0;

    float* row(std::int64_t r) const { return data + r * stride; }
};

// A pyramid of one plane: one array, its levels sections of it.
class Pyramid {
public:
    Pyramid(const PyramidGeometry& geometry, const Parallel::AcceleratorView& view)
        : array(geometry.arrayRows, geometry.arrayCols, view)
    {
        const Parallel::ArrayView<float, 2> whole(array);
        for (const PyramidLevel& level : geometry.levels) {
            const auto section = whole.section(Index<2>(level.row, level.col), Extent<2>(level.rows, level.cols));
            levels.push_back(Plane{section.data(), geometry.arrayCols, level.rows, level.cols});
        }
    }

    const Plane& level(int l) const { return levels[std::size_t(l)]; }

private:
    Parallel::Array<float, 2> array;
    std::vector<Plane> levels;
};

struct ColourPyramid {
    ColourPyramid(const PyramidGeometry& geometry, const Parallel::AcceleratorView& view)
        : channels{Pyramid(geometry, view), Pyramid(geometry, view), Pyramid(geometry, view)}
    {
    }
    std::array<Pyramid, 3> channels;
};

inline float channel(std::uint32_t rgba, int shift) noexcept { return float((rgba >> shift) & 255u) * kByte; }

inline float luminance(std::uint32_t rgba) noexcept
{
    return 0.299f * channel(rgba, 16) + 0.587f * channel(rgba, 8) + 0.114f * channel(rgba, 0);
}

// The five taps of an output sample: weights and source lines, with the border rule applied.
struct Taps {
    std::array<float, 5> weight;
    std::array<int, 5> source;
};

// Reduce down the columns: output row r reads rows 2r - 2 ... 2r + 2 of an n-row input.
inline Taps reduceTaps(int r, int n) noexcept
{
    Taps t{};
    for (int k = 0; k < 5; ++k) {
        t.weight[std::size_t(k)] = kTaps[std::size_t(k)];
        t.source[std::size_t(k)] = mirror(2 * r + k - 2, n);
    }
    return t;
}

// Expand down the columns, from h rows onto a zero grid of 2h rows: output row r reads grid rows
// r - 2 ... r + 2, of which only the even ones hold the source rows m / 2; the others weigh 0.
// The factor 4 restores the brightness the zeros take away.
inline Taps expandTaps(int r, int h) noexcept
{
    Taps t{};
    for (int k = 0; k < 5; ++k) {
        const int m = mirror(r + k - 2, 2 * h);
        const bool even = (m & 1) == 0;
        t.weight[std::size_t(k)] = even ? 4.0f * kTaps[std::size_t(k)] : 0.0f;
        t.source[std::size_t(k)] = even ? m / 2 : 0;
    }
    return t;
}

// Along one row of `n` samples: output c' = sum of taps at 2c' - 2 ... 2c' + 2.
inline void reduceRow(const float* in, int n, float* out, int outCols) noexcept
{
    const auto generic = [&](int c) {
        float sum = 0.0f;
        for (int k = 0; k < 5; ++k)
            sum += kTaps[std::size_t(k)] * in[mirror(2 * c + k - 2, n)];
        out[c] = sum;
    };
    // Interior: 2c - 2 >= 0 and 2c + 2 <= n - 1.
    const int first = std::min(1, outCols);
    const int last = std::max(first, std::min(outCols, (n - 3) / 2 + 1));
    for (int c = 0; c < first; ++c)
        generic(c);
    for (int c = first; c < last; ++c) {
        const float* s = in + 2 * c;
        out[c] = kOuter * (s[-2] + s[2]) + kInner * (s[-1] + s[1]) + kCentre * s[0];
    }
    for (int c = last; c < outCols; ++c)
        generic(c);
}

// Along one row of `n` source samples spread onto 2n grid columns: output c for c < outCols.
inline void expandRow(const float* in, int n, float* out, int outCols) noexcept
{
    const int grid = 2 * n;
    const auto generic = [&](int c) {
        float sum = 0.0f;
        for (int k = 0; k < 5; ++k) {
            const int m = mirror(c + k - 2, grid);
            sum += (m & 1) == 0 ? kTaps[std::size_t(k)] * in[m / 2] : 0.0f;
        }
        out[c] = sum;
    };
    // Interior pairs (2j, 2j + 1) with 2j - 2 >= 0 and 2j + 3 <= grid - 1.
    const int firstPair = 1;
    const int lastPair = std::max(firstPair, std::min(n - 1, outCols / 2));
    for (int c = 0; c < std::min(2 * firstPair, outCols); ++c)
        generic(c);
    for (int j = firstPair; j < lastPair; ++j) {
        out[2 * j] = kOuter * (in[j - 1] + in[j + 1]) + kCentre * in[j];
        out[2 * j + 1] = kInner * (in[j] + in[j + 1]);
    }
    for (int c = 2 * lastPair; c < outCols; ++c)
        generic(c);
}

// Every kernel below runs one work item per output row. Row kernels are not declared noexcept:
// the layer then runs the rows in a plain loop, and g++ vectorises along each row instead of
// across rows.
void dispatchRows(const Parallel::AcceleratorView& view, int rows, const auto& body)
{
    Parallel::parallelForEach(view, Extent<1>(rows), body);
}

// Level l + 1 of `to` from level l of `from`, through `scratch` (at least level l's rows times
// level l + 1's columns).
void reduce(const Parallel::AcceleratorView& view, const Plane& from, const Plane& to, float* scratch)
{
    const Plane across{scratch, to.cols, from.rows, to.cols};
    dispatchRows(view, from.rows, [=](Index<1> r) { reduceRow(from.row(r[0]), from.cols, across.row(r[0]), to.cols); });
    dispatchRows(view, to.rows, [=](Index<1> r) {
        const Taps t = reduceTaps(r[0], across.rows);
        float* const out = to.row(r[0]);
        const float* const l0 = across.row(t.source[0]);
        const float* const l1 = across.row(t.source[1]);
        const float* const l2 = across.row(t.source[2]);
        const float* const l3 = across.row(t.source[3]);
        const float* const l4 = across.row(t.source[4]);
        for (int c = 0; c < to.cols; ++c)
            out[c] = t.weight[0] * l0[c] + t.weight[1] * l1[c] + t.weight[2] * l2[c] + t.weight[3] * l3[c]
                + t.weight[4] * l4[c];
    });
}

// Expands `from` to `rows` x `cols` along the rows into `scratch` (from.rows x cols); returns it.
Plane expandAcross(const Parallel::AcceleratorView& view, const Plane& from, int cols, float* scratch)
{
    const Plane across{scratch, cols, from.rows, cols};
    dispatchRows(view, from.rows, [=](Index<1> r) { expandRow(from.row(r[0]), from.cols, across.row(r[0]), cols); });
    return across;
}

// Calls combine(out, expanded, c) for every sample of a `rows`-row target of the expansion
// whose row pass is `across`.
template <typename Combine>
void expandDown(const Parallel::AcceleratorView& view, const Plane& across, int rows, const Combine& combine)
{
    dispatchRows(view, rows, [=](Index<1> r) {
        const Taps t = expandTaps(r[0], across.rows);
        const float* const l0 = across.row(t.source[0]);
        const float* const l1 = across.row(t.source[1]);
        const float* const l2 = across.row(t.source[2]);
        const float* const l3 = across.row(t.source[3]);
        const float* const l4 = across.row(t.source[4]);
        for (int c = 0; c < across.cols; ++c)
            combine(r[0], c,
                t.weight[0] * l0[c] + t.weight[1] * l1[c] + t.weight[2] * l2[c] + t.weight[3] * l3[c]
                    + t.weight[4] * l4[c]);
    });
}

} // namespace

PyramidGeometry pyramidGeometry(int rows, int cols)
{
    PyramidGeometry g;
    const float smaller = float(std::min(rows, cols));
    g.top = int(std::log(smaller) / std::log(2.0f));
    int stacked = 0;
    for (int l = 0; l <= g.top; ++l) {
        const float scale = std::pow(0.5f, float(l));
        PyramidLevel level;
        level.rows = int(std::ceil(float(rows) * scale));
        level.cols = int(std::ceil(float(cols) * scale));
        if (l > 0) {
            level.row = stacked;
            level.col = cols;
            stacked += level.rows;
        }
        g.levels.push_back(level);
    }
    g.arrayRows = std::max(rows, stacked);
    g.arrayCols = cols + (cols + 1) / 2;
    return g;
}

Parallel::Array<Point, 2> combinePointClouds(const std::vector<Parallel::ArrayView<Point, 2>>& clouds)
{
    if (clouds.size() < 2)
        throw std::runtime_error("Need at least two point clouds to combine");
    const Extent<2> extent = clouds.front().getExtent();
    const Parallel::AcceleratorView view = clouds.front().getAcceleratorView();
    for (const auto& cloud : clouds) {
        if (cloud.getExtent() != extent)
            throw std::runtime_error("All images must have the same size");
        if (!(cloud.getAcceleratorView() == view))
            throw std::runtime_error("All images must be stored on the same accelerator");
    }
    const int rows = extent[0], cols = extent[1];
    const std::int64_t width = cols;
    const PyramidGeometry geometry = pyramidGeometry(rows, cols);
    const int top = geometry.top;

    // Raw weights of every input and their sum (value-initialised to 0).
    Parallel::Array<float, 2> sum(extent, view);
    std::vector<Parallel::Array<float, 2>> weights;
    float* const total = sum.data();
    for (const auto& cloud : clouds) {
        weights.emplace_back(extent, view);
        float* const weight = weights.back().data();
        const Parallel::ArrayView<Point, 2> in = cloud;
        Parallel::parallelForEach(view, extent, [=](Index<2> i) noexcept {
            const int r = i[0], c = i[1];
            const auto colourAt = [&](int rr, int cc) { return in(mirror(rr, rows), mirror(cc, cols)).rgba; };
            const std::uint32_t own = in(r, c).rgba;
            // Contrast: |Laplacian of the luminance| (exponent 1).
            const float laplacian = luminance(colourAt(r - 1, c)) + luminance(colourAt(r, c - 1))
                - 4.0f * luminance(own) + luminance(colourAt(r, c + 1)) + luminance(colourAt(r + 1, c));
            // Saturation: deviation of the channels from their mean (exponent 1). The
            // well-exposedness has exponent 0 and so weighs 1 everywhere.
            const float red = channel(own, 16), green = channel(own, 8), blue = channel(own, 0);
            const float mean = (red + green + blue) / 3.0f;
            const float saturation = std::sqrt(
                (red - mean) * (red - mean) + (green - mean) * (green - mean) + (blue - mean) * (blue - mean));
            const float w = std::fabs(laplacian) * saturation + kWeightFloor;
            const std::int64_t at = std::int64_t(r) * width + c;
            weight[at] = w;
            total[at] += w;
        });
    }

    const std::int64_t scratchSize
        = std::max<std::int64_t>(std::int64_t(rows) * ((cols + 1) / 2), std::int64_t((rows + 1) / 2) * cols);
    Parallel::Array<float, 1> scratchArray(int(std::max<std::int64_t>(scratchSize, 1)), view);
    float* const scratch = scratchArray.data();
    ColourPyramid fused(geometry, view);
    ColourPyramid image(geometry, view);
    Pyramid weight(geometry, view);

    for (std::size_t k = 0; k < clouds.size(); ++k) {
        // Level 0: the input's colour and its normalised weight.
        const Parallel::ArrayView<Point, 2> in = clouds[k];
        const float* const raw = weights[k].data();
        const Plane red = image.channels[0].level(0), green = image.channels[1].level(0),
                    blue = image.channels[2].level(0), w = weight.level(0);
        Parallel::parallelForEach(view, extent, [=](Index<2> i) noexcept {
            const std::uint32_t rgba = in(i[0], i[1]).rgba;
            const std::int64_t at = std::int64_t(i[0]) * width + i[1];
            red.row(i[0])[i[1]] = channel(rgba, 16);
            green.row(i[0])[i[1]] = channel(rgba, 8);
            blue.row(i[0])[i[1]] = channel(rgba, 0);
            w.row(i[0])[i[1]] = raw[at] / total[at];
        });
        for (int l = 0; l < top; ++l) {
            for (const Pyramid& p : image.channels)
                reduce(view, p.level(l), p.level(l + 1), scratch);
            reduce(view, weight.level(l), weight.level(l + 1), scratch);
        }
        // Laplacian levels, weighted, into the fused pyramid.
        for (int ch = 0; ch < 3; ++ch) {
            const Pyramid& gi = image.channels[std::size_t(ch)];
            const Pyramid& out = fused.channels[std::size_t(ch)];
            for (int l = 0; l < top; ++l) {
                const Plane level = gi.level(l), gw = weight.level(l), p = out.level(l);
                const Plane across = expandAcross(view, gi.level(l + 1), level.cols, scratch);
                expandDown(view, across, level.rows, [=](int r, int c, float expanded) noexcept {
                    p.row(r)[c] += gw.row(r)[c] * (level.row(r)[c] - expanded);
                });
            }
            const Plane level = gi.level(top), gw = weight.level(top), p = out.level(top);
            dispatchRows(view, level.rows, [=](Index<1> r) {
                for (int c = 0; c < level.cols; ++c)
                    p.row(r[0])[c] += gw.row(r[0])[c] * level.row(r[0])[c];
            });
        }
    }
    weights.clear();

    // Collapse, then the colours as bytes.
    for (const Pyramid& p : fused.channels) {
        for (int l = top; l >= 1; --l) {
            const Plane below = p.level(l - 1);
            const Plane across = expandAcross(view, p.level(l), below.cols, scratch);
            expandDown(
                view, across, below.rows, [=](int r, int c, float expanded) noexcept { below.row(r)[c] += expanded; });
        }
    }
    Parallel::Array<Point, 2> result(extent, view);
    Point* const points = result.data();
    const Plane red = fused.channels[0].level(0), green = fused.channels[1].level(0), blue = fused.channels[2].level(0);
    Parallel::parallelForEach(view, extent, [=](Index<2> i) noexcept {
        // Truncated toward zero; negative values and NaN become 0, large ones 255.
        const auto byte = [](float v) {
            const float scaled = v * 255.0f;
            return scaled > 0.0f ? (scaled < 255.0f ? std::uint32_t(scaled) : 255u) : 0u;
        };
        const int r = i[0], c = i[1];
        points[std::int64_t(r) * width + c].rgba
            = 0xff000000u | byte(red.row(r)[c]) << 16 | byte(green.row(r)[c]) << 8 | byte(blue.row(r)[c]);
    });
    return result;
}

} // namespace Talvo::HDR::Detail
