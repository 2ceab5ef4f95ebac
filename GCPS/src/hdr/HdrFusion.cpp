// Exposure fusion on the compute device. Colours are held as three planes of floats (red,
// green, blue). The separable 5-tap filters run as a pass along the rows and a pass down the
// columns, fused per band of rows; inside a row the interior runs without border arithmetic,
// so that g++ vectorises it.

#include "hdr/HdrFusion.h"

#include <TalvoParallel/ParallelForEach.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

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

// Every filter step runs in bands of output rows, at least 64 bands so that the layer shares
// them among its threads. A band first filters the input lines it needs along the rows into a
// window of its thread's own, then runs the pass down the columns from that window, so the
// intermediate lines stay in cache and each step is one dispatch for all its planes. Band
// kernels are not declared noexcept: the layer then runs them in a plain loop, and g++
// vectorises along each row.
template <typename Body> void forBands(const Parallel::AcceleratorView& view, int rows, const Body& body)
{
    const int size = std::max(1, rows / 64);
    const int count = (rows + size - 1) / size;
    Parallel::parallelForEach(view, Extent<1>(count), [=](Index<1> band) {
        const int first = band[0] * size;
        body(first, std::min(rows, first + size));
    });
}

// The calling thread's window of at least `count` floats; it only grows, so that after the
// first fusion no step allocates.
float* window(std::size_t count)
{
    thread_local std::vector<float> lines;
    if (lines.size() < count)
        lines.resize(count);
    return lines.data();
}

// The planes of one filter step: `count` planes, `from` read and `to` written.
struct PlaneList {
    const Plane* from = nullptr;
    const Plane* to = nullptr;
    std::size_t count = 0;
};

// Level l + 1 (`to`) of every plane from its level l (`from`).
void reduce(const Parallel::AcceleratorView& view, const PlaneList& planes)
{
    const int n = planes.from[0].rows, inCols = planes.from[0].cols, outCols = planes.to[0].cols;
    forBands(view, planes.to[0].rows, [=](int first, int last) {
        // Output rows [first, last) read input lines 2 first - 2 ... 2 last.
        const int base = 2 * first - 2;
        const int count = 2 * (last - first) + 3;
        const std::int64_t width = outCols;
        float* const lines = window(std::size_t(count) * std::size_t(outCols));
        for (std::size_t p = 0; p < planes.count; ++p) {
            for (int w = 0; w < count; ++w)
                reduceRow(planes.from[p].row(mirror(base + w, n)), inCols, lines + w * width, outCols);
            for (int r = first; r < last; ++r) {
                const Taps t = reduceTaps(r, n);
                const float* const at = lines + (2 * r - 2 - base) * width;
                const float* const l0 = at;
                const float* const l1 = at + width;
                const float* const l2 = at + 2 * width;
                const float* const l3 = at + 3 * width;
                const float* const l4 = at + 4 * width;
                float* const out = planes.to[p].row(r);
                for (int c = 0; c < outCols; ++c)
                    out[c] = t.weight[0] * l0[c] + t.weight[1] * l1[c] + t.weight[2] * l2[c] + t.weight[3] * l3[c]
                        + t.weight[4] * l4[c];
            }
        }
    });
}

// Expands each of `count` planes of `from` to `rows` x `cols` and calls combine(p, r, c,
// expanded) for every sample (r, c) of plane p, planes in order within each band.
template <typename Combine>
void expand(const Parallel::AcceleratorView& view, const Plane* from, std::size_t planes, int rows, int cols,
    const Combine& combine)
{
    const int h = from[0].rows, inCols = from[0].cols;
    forBands(view, rows, [=](int first, int last) {
        // Output rows [first, last) read grid rows first - 2 ... last + 1; the even ones are the
        // source rows. A tap on an odd grid row weighs 0 and reads source row 0, held last.
        const int base = first - 2;
        const int count = last - first + 4;
        const std::int64_t width = cols;
        float* const lines = window(std::size_t(count + 1) * std::size_t(cols));
        float* const zeroRow = lines + count * width;
        for (std::size_t p = 0; p < planes; ++p) {
            for (int w = 0; w < count; ++w) {
                const int m = mirror(base + w, 2 * h);
                if ((m & 1) == 0)
                    expandRow(from[p].row(m / 2), inCols, lines + w * width, cols);
            }
            expandRow(from[p].row(0), inCols, zeroRow, cols);
            for (int r = first; r < last; ++r) {
                const Taps t = expandTaps(r, h);
                std::array<const float*, 5> l{};
                for (int k = 0; k < 5; ++k) {
                    const bool even = (mirror(r + k - 2, 2 * h) & 1) == 0;
                    l[std::size_t(k)] = even ? lines + (r + k - 2 - base) * width : zeroRow;
                }
                const float* const l0 = l[0];
                const float* const l1 = l[1];
                const float* const l2 = l[2];
                const float* const l3 = l[3];
                const float* const l4 = l[4];
                for (int c = 0; c < cols; ++c)
                    combine(p, r, c,
                        t.weight[0] * l0[c] + t.weight[1] * l1[c] + t.weight[2] * l2[c] + t.weight[3] * l3[c]
                            + t.weight[4] * l4[c]);
            }
        }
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

namespace {

// The pyramids of a fusion. They are kept for the next fusion of the same size, so that
// repeated HDR captures do not fault in and clear some hundred megabytes of fresh pages each
// time; a fusion running while another holds them gets its own.
struct Workspace {
    Workspace(int rows, int cols, std::size_t inputs, const Parallel::AcceleratorView& view)
        : rows(rows), cols(cols), view(view), geometry(pyramidGeometry(rows, cols)), fused(geometry, view)
    {
        for (std::size_t k = 0; k < inputs; ++k) {
            images.emplace_back(geometry, view);
            weights.emplace_back(geometry, view);
        }
    }

    bool fits(int r, int c, std::size_t inputs, const Parallel::AcceleratorView& v) const
    {
        return rows == r && cols == c && images.size() == inputs && view == v;
    }

    int rows;
    int cols;
    Parallel::AcceleratorView view;
    PyramidGeometry geometry;
    ColourPyramid fused;
    std::vector<ColourPyramid> images;
    std::vector<Pyramid> weights;

    // Takes the kept workspace if it fits, else makes one; gives it back at the end.
    class Loan {
    public:
        Loan(int rows, int cols, std::size_t inputs, const Parallel::AcceleratorView& view)
        {
            {
                const std::lock_guard<std::mutex> lock(mutex());
                if (kept() && kept()->fits(rows, cols, inputs, view))
                    held = std::move(kept());
            }
            if (!held)
                held = std::make_unique<Workspace>(rows, cols, inputs, view);
        }
        ~Loan()
        {
            const std::lock_guard<std::mutex> lock(mutex());
            kept() = std::move(held);
        }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

        Workspace& workspace() { return *held; }

    private:
        static std::mutex& mutex()
        {
            static std::mutex value;
            return value;
        }
        static std::unique_ptr<Workspace>& kept()
        {
            static std::unique_ptr<Workspace> value;
            return value;
        }
        std::unique_ptr<Workspace> held;
    };
};

} // namespace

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

    // Every input's colour and weight pyramids at once, so that each step is one dispatch for
    // all inputs; planes are listed input by input, red, green, blue, then the weight.
    const std::size_t inputs = clouds.size();
    Workspace::Loan loan(rows, cols, inputs, view);
    Workspace& work = loan.workspace();
    const ColourPyramid& fused = work.fused;
    const std::vector<ColourPyramid>& images = work.images;
    const std::vector<Pyramid>& weights = work.weights;
    const auto planesAt = [&](int l, bool withWeight) {
        std::vector<Plane> planes;
        for (std::size_t k = 0; k < inputs; ++k) {
            for (const Pyramid& p : images[k].channels)
                planes.push_back(p.level(l));
            if (withWeight)
                planes.push_back(weights[k].level(l));
        }
        return planes;
    };
    const auto fusedAt = [&](int l) {
        return std::array<Plane, 3>{fused.channels[0].level(l), fused.channels[1].level(l), fused.channels[2].level(l)};
    };

    // Level 0: colours, raw weights and their sum, then the weights normalised by it.
    {
        const std::vector<Parallel::ArrayView<Point, 2>> in = clouds;
        const std::vector<Plane> planes = planesAt(0, true);
        const Parallel::ArrayView<Point, 2>* const input = in.data();
        const Plane* const level = planes.data();
        forBands(view, rows, [=](int first, int last) {
            float* const total = window(std::size_t(cols));
            for (int r = first; r < last; ++r) {
                std::fill_n(total, cols, 0.0f);
                for (std::size_t k = 0; k < inputs; ++k) {
                    const Parallel::ArrayView<Point, 2>& cloud = input[k];
                    const Plane* const own = level + 4 * k;
                    for (int c = 0; c < cols; ++c) {
                        const auto colourAt
                            = [&](int rr, int cc) { return cloud(mirror(rr, rows), mirror(cc, cols)).rgba; };
                        const std::uint32_t rgba = cloud(r, c).rgba;
                        // Contrast: |Laplacian of the luminance| (exponent 1).
                        const float laplacian = luminance(colourAt(r - 1, c)) + luminance(colourAt(r, c - 1))
                            - 4.0f * luminance(rgba) + luminance(colourAt(r, c + 1)) + luminance(colourAt(r + 1, c));
                        // Saturation: deviation of the channels from their mean (exponent 1). The
                        // well-exposedness has exponent 0 and so weighs 1 everywhere.
                        const float red = channel(rgba, 16), green = channel(rgba, 8), blue = channel(rgba, 0);
                        const float mean = (red + green + blue) / 3.0f;
                        const float saturation = std::sqrt((red - mean) * (red - mean)
                            + (green - mean) * (green - mean) + (blue - mean) * (blue - mean));
                        const float w = std::fabs(laplacian) * saturation + kWeightFloor;
                        own[0].row(r)[c] = red;
                        own[1].row(r)[c] = green;
                        own[2].row(r)[c] = blue;
                        own[3].row(r)[c] = w;
                        total[c] += w;
                    }
                }
                for (std::size_t k = 0; k < inputs; ++k) {
                    float* const w = level[4 * k + 3].row(r);
                    for (int c = 0; c < cols; ++c)
                        w[c] = w[c] / total[c];
                }
            }
        });
    }

    for (int l = 0; l < top; ++l) {
        const std::vector<Plane> from = planesAt(l, true), to = planesAt(l + 1, true);
        reduce(view, PlaneList{from.data(), to.data(), from.size()});
    }
    // Laplacian levels, weighted, into the fused pyramid, input by input for every sample.
    for (int l = 0; l < top; ++l) {
        const std::vector<Plane> level = planesAt(l, true), above = planesAt(l + 1, false);
        const std::array<Plane, 3> out = fusedAt(l);
        const Plane* const own = level.data();
        expand(view, above.data(), above.size(), own[0].rows, own[0].cols,
            [=](std::size_t p, int r, int c, float expanded) {
                const std::size_t k = p / 3, ch = p % 3;
                const Plane& gw = own[4 * k + 3];
                const float term = gw.row(r)[c] * (own[4 * k + ch].row(r)[c] - expanded);
                // The first input starts the sum from 0 (the workspace is reused, not cleared).
                float& sum = out[ch].row(r)[c];
                sum = (k == 0 ? 0.0f : sum) + term;
            });
    }
    {
        const std::vector<Plane> level = planesAt(top, true);
        const std::array<Plane, 3> out = fusedAt(top);
        const Plane* const own = level.data();
        forBands(view, own[0].rows, [=](int first, int last) {
            for (std::size_t k = 0; k < inputs; ++k)
                for (std::size_t ch = 0; ch < 3; ++ch)
                    for (int r = first; r < last; ++r)
                        for (int c = 0; c < own[0].cols; ++c)
                            out[ch].row(r)[c] = (k == 0 ? 0.0f : out[ch].row(r)[c])
                                + own[4 * k + 3].row(r)[c] * own[4 * k + ch].row(r)[c];
        });
    }

    // Collapse, then the colours as bytes.
    for (int l = top; l >= 1; --l) {
        const std::array<Plane, 3> below = fusedAt(l - 1), from = fusedAt(l);
        expand(view, from.data(), 3, below[0].rows, below[0].cols,
            [=](std::size_t ch, int r, int c, float expanded) { below[ch].row(r)[c] += expanded; });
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
