// Exposure fusion on the compute device. Colours are held as three planes of floats (red,
// green, blue). The separable 5-tap filters run as a pass along the rows and a pass down the
// columns, fused per band of rows; inside a row the interior runs without border arithmetic,
// so that g++ vectorises it.
//
// The full-size level of the pyramids is never stored as planes of floats. The first pass reads
// the inputs once: it reduces their colours and weights to level 1 and keeps only the weights
// and the packed colours of the full size. The last pass blends the full-size Laplacian level
// from those, adds the expanded collapse of the levels above and writes the colours. So the
// inputs are read once and the result written once, and besides the kept weights and colours
// only the levels from 1 up, a quarter of the bytes, go through memory in between. Full-size
// rows are held split, even columns first, so that the filters along them read whole vectors.
//
// Compiled once per processor level (TalvoParallel/KernelLevel.h): this is the baseline copy,
// which also holds the functions that pick the active level's copy; HdrFusionV3.cpp and
// HdrFusionV4.cpp are the others.
#ifndef TALVO_KERNEL_LEVEL
#define TALVO_KERNEL_LEVEL Baseline
#define TALVO_KERNEL_BASELINE_COPY
#endif

#include "hdr/HdrFusion.h"

#include "measurement/Streaming.h"

#include <TalvoParallel/KernelLevel.h>
#include <TalvoParallel/ParallelForEach.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Talvo::HDR::Detail {

// The fusion as compiled for one processor level, instantiated only in that level's copy of
// this file.
template <Parallel::CpuLevel>
Parallel::Array<Point, 2> combineAt(const std::vector<Parallel::ArrayView<Point, 2>>& clouds, const RowFinish& finish);
#define TALVO_HDR_FUSION(prefix, level)                                                                              \
    prefix template Parallel::Array<Point, 2> combineAt<level>(                                                     \
        const std::vector<Parallel::ArrayView<Point, 2>>& clouds, const RowFinish& finish);
TALVO_HDR_FUSION(extern, Parallel::CpuLevel::Baseline)
TALVO_HDR_FUSION(extern, Parallel::CpuLevel::V3)
TALVO_HDR_FUSION(extern, Parallel::CpuLevel::V4)

} // namespace Talvo::HDR::Detail

TALVO_KERNEL_CODE_BEGIN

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

// The levels from 1 up of a pyramid of one plane: one array, its levels sections of it, laid
// out as in the whole pyramid's array less its first `cols` columns, which level 0 would hold.
class Pyramid {
public:
    Pyramid(const PyramidGeometry& geometry, const Parallel::AcceleratorView& view)
    {
        levels.resize(geometry.levels.size());
        if (geometry.top == 0)
            return;
        const int cols = geometry.levels[0].cols;
        array = Parallel::Array<float, 2>(geometry.arrayRows, geometry.arrayCols - cols, view);
        const Parallel::ArrayView<float, 2> whole(array);
        for (std::size_t l = 1; l < geometry.levels.size(); ++l) {
            const PyramidLevel& level = geometry.levels[l];
            const auto section
                = whole.section(Index<2>(level.row, level.col - cols), Extent<2>(level.rows, level.cols));
            levels[l] = Plane{section.data(), geometry.arrayCols - cols, level.rows, level.cols};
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

// Rows of the full size are held split: the even columns, then the odd ones. Where sample c
// of a split row of n lies.
inline int splitAt(int c, int n) noexcept { return (c & 1) != 0 ? (n + 1) / 2 + c / 2 : c / 2; }

// How the samples of a row of n lie: in order, or split. Sample 2j is even[j * step] and sample
// 2j + 1 is odd[j * step].
template <bool split> struct Layout {
    static constexpr int step = split ? 1 : 2;
    static int at(int c, int n) noexcept { return split ? splitAt(c, n) : c; }
    static std::int64_t oddFrom(int n) noexcept { return split ? (n + 1) / 2 : 1; }
};

// Along one row of `n` samples: output c' = sum of taps at 2c' - 2 ... 2c' + 2. In a split row
// the taps of an output are neighbours in the halves, so that the interior reads whole vectors.
template <bool split>
inline void reduceRow(const float* __restrict in, int n, float* __restrict out, int outCols) noexcept
{
    using L = Layout<split>;
    constexpr int s = L::step;
    const float* __restrict const even = in;
    const float* __restrict const odd = in + L::oddFrom(n);
    const auto generic = [&](int c) {
        float sum = 0.0f;
        for (int k = 0; k < 5; ++k)
            sum += kTaps[std::size_t(k)] * in[L::at(mirror(2 * c + k - 2, n), n)];
        out[c] = sum;
    };
    // Interior: 2c - 2 >= 0 and 2c + 2 <= n - 1.
    const int first = std::min(1, outCols);
    const int last = std::max(first, std::min(outCols, (n - 3) / 2 + 1));
    for (int c = 0; c < first; ++c)
        generic(c);
    for (int c = first; c < last; ++c)
        out[c] = kOuter * (even[(c - 1) * s] + even[(c + 1) * s]) + kInner * (odd[(c - 1) * s] + odd[c * s])
            + kCentre * even[c * s];
    for (int c = last; c < outCols; ++c)
        generic(c);
}

// Along one row of `n` source samples spread onto 2n grid columns: output c for c < outCols,
// onto a row of outCols laid out in order or split.
template <bool split>
inline void expandRow(const float* __restrict in, int n, float* __restrict out, int outCols) noexcept
{
    using L = Layout<split>;
    constexpr int s = L::step;
    const int grid = 2 * n;
    float* __restrict const even = out;
    float* __restrict const odd = out + L::oddFrom(outCols);
    const auto generic = [&](int c) {
        float sum = 0.0f;
        for (int k = 0; k < 5; ++k) {
            const int m = mirror(c + k - 2, grid);
            sum += (m & 1) == 0 ? kTaps[std::size_t(k)] * in[m / 2] : 0.0f;
        }
        out[L::at(c, outCols)] = sum;
    };
    // Interior pairs (2j, 2j + 1) with 2j - 2 >= 0 and 2j + 3 <= grid - 1.
    const int firstPair = 1;
    const int lastPair = std::max(firstPair, std::min(n - 1, outCols / 2));
    for (int c = 0; c < std::min(2 * firstPair, outCols); ++c)
        generic(c);
    for (int j = firstPair; j < lastPair; ++j) {
        even[j * s] = kOuter * (in[j - 1] + in[j + 1]) + kCentre * in[j];
        odd[j * s] = kInner * (in[j] + in[j + 1]);
    }
    for (int c = 2 * lastPair; c < outCols; ++c)
        generic(c);
}

// Every filter step runs in bands of output rows, a few for each thread so that a thread that
// runs late holds up little, and no smaller than needed: a band filters again the input lines
// at its edges that the band beside it filters too. A band first filters the input lines it
// needs along the rows into a window of its thread's own, then runs the pass down the columns
// from that window, so the intermediate lines stay in cache and each step is one dispatch for
// all its planes. Band kernels are not declared noexcept: the layer then runs them in a plain
// loop, and g++ vectorises along each row.
template <typename Body> void forBands(const Parallel::AcceleratorView& view, int rows, const Body& body)
{
    constexpr int kBandsPerThread = 3;
    constexpr int kLeastRows = 16;
    const int wanted = std::max(1, omp_get_max_threads()) * kBandsPerThread;
    const int size = std::max((rows + wanted - 1) / wanted, kLeastRows);
    const int count = (rows + size - 1) / size;
    Parallel::parallelForEachBand(view, count, [=](Index<1> band) {
        const int first = band[0] * size;
        body(first, std::min(rows, first + size));
    });
}

// The calling thread's window of at least `count` elements of type T; it only grows, so that
// after the first fusion no step allocates.
template <typename T = float> T* window(std::size_t count)
{
    thread_local std::vector<T> lines;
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
                reduceRow<false>(planes.from[p].row(mirror(base + w, n)), inCols, lines + w * width, outCols);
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

} // namespace

namespace {

// One half of a row's raw weights from its colours and the luminance around it: the samples
// left and right of each, and those above and below. Added into `sum`.
void weightRow(const float* __restrict up, const float* __restrict left, const float* __restrict mid,
    const float* __restrict right, const float* __restrict down, const float* __restrict red,
    const float* __restrict green, const float* __restrict blue, float* __restrict weight, float* __restrict sum,
    int count) noexcept
{
    for (int c = 0; c < count; ++c) {
        // Contrast: |Laplacian of the luminance| (exponent 1).
        const float laplacian = up[c] + left[c] - 4.0f * mid[c] + right[c] + down[c];
        // Saturation: deviation of the channels from their mean (exponent 1). The
        // well-exposedness has exponent 0 and so weighs 1 everywhere.
        const float r0 = red[c], g0 = green[c], b0 = blue[c];
        const float mean = (r0 + g0 + b0) / 3.0f;
        const float saturation
            = std::sqrt((r0 - mean) * (r0 - mean) + (g0 - mean) * (g0 - mean) + (b0 - mean) * (b0 - mean));
        const float w = std::fabs(laplacian) * saturation + kWeightFloor;
        weight[c] = w;
        sum[c] += w;
    }
}

// The colour planes of `count` packed colours, and their luminance if asked for.
template <bool withLuminance>
void unpackColours(const std::uint32_t* __restrict colours, float* __restrict red, float* __restrict green,
    float* __restrict blue, float* __restrict luminance, int count) noexcept
{
    for (int c = 0; c < count; ++c) {
        const std::uint32_t rgba = colours[c];
        const float r0 = channel(rgba, 16), g0 = channel(rgba, 8), b0 = channel(rgba, 0);
        red[c] = r0;
        green[c] = g0;
        blue[c] = b0;
        if constexpr (withLuminance)
            luminance[c] = 0.299f * r0 + 0.587f * g0 + 0.114f * b0;
    }
}

// The packed colours of a row of points, split. Sixteen points are ten vectors of eight words,
// whose colours vector shuffles take out, where one load and store per point would otherwise
// be the row's busiest loop.
inline void splitColours(const Point* points, int cols, std::uint32_t* __restrict colours) noexcept
{
    using Words = std::uint32_t __attribute__((vector_size(32)));
    static_assert(sizeof(Point) == 5 * sizeof(std::uint32_t) && offsetof(Point, rgba) == 4 * sizeof(std::uint32_t));
    const int evens = (cols + 1) / 2, odds = cols / 2;
    std::uint32_t* __restrict const odd = colours + evens;
    int i = 0;
    for (; i + 8 <= odds; i += 8) {
        // The colour of point p is word 5 p + 4 of the run.
        const auto* const run = reinterpret_cast<const unsigned char*>(points + 2 * i);
        Words v[10];
        const auto load = [run, &v](std::size_t k) { std::memcpy(&v[k], run + k * sizeof(Words), sizeof(Words)); };
        load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7), load(8), load(9);
        const Words a = __builtin_shufflevector(v[0], v[1], 4, 14, 9, 0, 0, 0, 0, 0);
        const Words b = __builtin_shufflevector(v[3], v[4], 0, 10, 5, 15, 0, 0, 0, 0);
        const Words c = __builtin_shufflevector(v[5], v[6], 4, 14, 9, 0, 0, 0, 0, 0);
        const Words d = __builtin_shufflevector(v[8], v[9], 0, 10, 5, 15, 0, 0, 0, 0);
        const Words ab = __builtin_shufflevector(a, b, 0, 1, 8, 9, 2, 10, 11, 0);
        const Words cd = __builtin_shufflevector(c, d, 0, 1, 8, 9, 2, 10, 11, 0);
        // Odd points 1 and 5 lie in v[2] and v[7].
        const Words e = __builtin_shufflevector(v[2], v[7], 3, 11, 0, 0, 0, 0, 0, 0);
        const Words even = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11);
        const Words abe = __builtin_shufflevector(ab, e, 4, 8, 5, 6, 0, 0, 0, 0);
        const Words cde = __builtin_shufflevector(cd, e, 4, 9, 5, 6, 0, 0, 0, 0);
        const Words oddWords = __builtin_shufflevector(abe, cde, 0, 1, 2, 3, 8, 9, 10, 11);
        std::memcpy(colours + i, &even, sizeof even);
        std::memcpy(odd + i, &oddWords, sizeof oddWords);
    }
    for (; i < odds; ++i) {
        colours[i] = points[2 * i].rgba;
        odd[i] = points[2 * i + 1].rgba;
    }
    if (evens > odds)
        colours[odds] = points[cols - 1].rgba;
}

// Writes 32 bytes at a 16-byte aligned address past the caches.
inline void stream(unsigned char* to, const std::uint32_t __attribute__((vector_size(32))) & words) noexcept
{
    const auto* const bytes = reinterpret_cast<const unsigned char*>(&words);
    Kernels::stream16(to, bytes);
    Kernels::stream16(to + 16, bytes + 16);
}

using Kernels::streamCopy;
using Kernels::streamed;

// The full-size colours and weights of the inputs, row by row, each row split: its even
// columns, then its odd ones. The filters along the rows then read and write whole vectors
// where they would otherwise take every other sample, and the steps between them work sample
// by sample, where the order does not matter; the points are interleaved again when written.
// A row's weights need the luminance of the rows above and below it, which a ring of four rows
// keeps with their colour planes, so that each row's points are read and unpacked once while
// the rows are walked in order.
class FullRows {
public:
    static constexpr int kSlots = 4;

    // The scratch floats a walk needs for `inputs` inputs of `cols` columns.
    static std::size_t scratchFloats(std::size_t inputs, int cols)
    {
        return std::size_t(kSlots) * inputs * std::size_t(slotFloats(cols)) + 4 * inputs * std::size_t(cols)
            + std::size_t(cols);
    }

    // The scratch colours a walk needs: the packed colours of the rows in the ring.
    static std::size_t scratchColours(std::size_t inputs, int cols)
    {
        return std::size_t(kSlots) * inputs * std::size_t(cols);
    }

    FullRows(const Parallel::ArrayView<Point, 2>* clouds, std::size_t inputs, int rows, int cols, float* scratch,
        std::uint32_t* colourScratch)
        : clouds(clouds),
          inputs(inputs),
          rows(rows),
          cols(cols),
          evens((cols + 1) / 2),
          odds(cols / 2),
          ring(scratch),
          planes(ring + kSlots * std::int64_t(inputs) * slotFloats(cols)),
          total(planes + 4 * std::int64_t(inputs) * cols),
          packed(colourScratch),
          lines(4 * inputs)
    {
        tags.fill(-1);
    }

    // Rows [first, last) also keep their split packed colours and normalised weights in
    // `colours` and `weights` (input k's row r at (k rows + r) cols).
    void keep(std::uint32_t* colours, float* weights, int first, int last)
    {
        keptColours = colours;
        keptWeights = weights;
        keptFirst = first;
        keptLast = last;
    }

    // Row r of every input's planes, split: red, green, blue and normalised weight of input k
    // are lines 4k ... 4k + 3. Valid until the next call.
    const float* const* row(int r)
    {
        const std::array<int, 3> around{mirror(r - 1, rows), r, mirror(r + 1, rows)};
        std::array<const float*, 3> slot{};
        for (std::size_t i = 0; i < 3; ++i)
            slot[i] = slotRow(around[i]);
        float* const sum = total;
        std::fill_n(sum, cols, 0.0f);
        const std::int64_t oddAt = evens + 2;
        for (std::size_t k = 0; k < inputs; ++k) {
            const std::int64_t at = std::int64_t(k) * slotFloats(cols);
            const float* const up = slot[0] + at;
            const float* const mid = slot[1] + at;
            const float* const down = slot[2] + at;
            const float* const red = mid + luminanceFloats(cols);
            const float* const green = red + cols;
            const float* const blue = green + cols;
            float* const weight = weightLine(k);
            // Even columns have odd neighbours and odd ones even neighbours.
            weightRow(up, mid + oddAt - 1, mid, mid + oddAt, down, red, green, blue, weight, sum, evens);
            weightRow(up + oddAt, mid, mid + oddAt, mid + 1, down + oddAt, red + evens, green + evens, blue + evens,
                weight + evens, sum + evens, odds);
            lines[4 * k] = red;
            lines[4 * k + 1] = green;
            lines[4 * k + 2] = blue;
            lines[4 * k + 3] = weight;
        }
        for (std::size_t k = 0; k < inputs; ++k) {
            float* __restrict const w = weightLine(k);
            for (int c = 0; c < cols; ++c)
                w[c] = w[c] / sum[c];
            // Kept rows are read again only by the last pass, after every other.
            if (kept(r))
                streamCopy(keptWeights + (std::int64_t(k) * rows + r) * cols, w, std::size_t(cols) * sizeof(float));
        }
        return lines.data();
    }

    // Row r of every input's colour planes only, laid out as by row(), from the split packed
    // colours of input k's row r at kept + (k rows + r) cols; the weight lines are not set.
    const float* const* colours(int r, const std::uint32_t* kept)
    {
        for (std::size_t k = 0; k < inputs; ++k) {
            float* const red = planes + 4 * std::int64_t(k) * cols;
            unpackColours<false>(kept + (std::int64_t(k) * rows + r) * cols, red, red + cols,
                red + 2 * std::int64_t(cols), nullptr, cols);
            for (std::size_t ch = 0; ch < 3; ++ch)
                lines[4 * k + ch] = red + std::int64_t(ch) * cols;
        }
        return lines.data();
    }

private:
    bool kept(int r) const { return r >= keptFirst && r < keptLast; }

    float* weightLine(std::size_t k) const { return planes + (4 * std::int64_t(k) + 3) * cols; }

    std::uint32_t* packedLine(int r, std::size_t k) const
    {
        return packed + (std::int64_t(r % kSlots) * std::int64_t(inputs) + std::int64_t(k)) * cols;
    }

    // A slot holds, for each input, the luminance of a row (its even columns and the mirrored
    // neighbour of the last one, the mirrored neighbour of the first odd column, the odd
    // columns and the mirrored neighbour of the last) and then its three colour planes.
    static std::int64_t luminanceFloats(int cols) { return std::int64_t(cols) + 4; }
    static std::int64_t slotFloats(int cols) { return luminanceFloats(cols) + 3 * std::int64_t(cols); }

    // Every input's luminance and colour planes of row r, the points read once on the way.
    const float* slotRow(int r)
    {
        const std::size_t slot = std::size_t(r % kSlots);
        float* const lines = ring + std::int64_t(slot) * std::int64_t(inputs) * slotFloats(cols);
        if (tags[slot] != r) {
            tags[slot] = r;
            for (std::size_t k = 0; k < inputs; ++k) {
                const Point* const points = &clouds[k](r, 0);
                std::uint32_t* const colours = packedLine(r, k);
                splitColours(points, cols, colours);
                if (kept(r))
                    streamCopy(keptColours + (std::int64_t(k) * rows + r) * cols, colours,
                        std::size_t(cols) * sizeof(std::uint32_t));
                float* const luminance = lines + std::int64_t(k) * slotFloats(cols);
                float* const red = luminance + luminanceFloats(cols);
                float* const green = red + cols;
                float* const blue = green + cols;
                float* const odd = luminance + evens + 2;
                unpackColours<true>(colours, red, green, blue, luminance, evens);
                unpackColours<true>(colours + evens, red + evens, green + evens, blue + evens, odd, odds);
                const auto at = [&](int c) { return (c & 1) != 0 ? odd[c / 2] : luminance[c / 2]; };
                luminance[evens] = at(mirror(cols, cols));
                odd[-1] = at(mirror(-1, cols));
                odd[odds] = at(mirror(cols, cols));
            }
        }
        return lines;
    }

    const Parallel::ArrayView<Point, 2>* clouds;
    std::size_t inputs;
    int rows;
    int cols;
    int evens;
    int odds;
    float* ring;
    float* planes;
    float* total;
    std::uint32_t* packed;
    std::vector<const float*> lines;
    std::array<int, kSlots> tags{};
    std::uint32_t* keptColours = nullptr;
    float* keptWeights = nullptr;
    int keptFirst = 0;
    int keptLast = 0;
};
// Lines computed once for a run of rows and kept in a ring while nearby rows need them: slot
// `row mod slots` holds `planes` lines of `width` floats. Rows that one output row needs at
// once must lie within `slots` consecutive rows.
class LineRing {
public:
    LineRing(float* storage, int slots, std::size_t planes, std::int64_t width)
        : storage(storage), slots(slots), stride(std::int64_t(planes) * width), tags(std::size_t(slots), -1)
    {
    }

    static std::size_t floats(int slots, std::size_t planes, std::int64_t width)
    {
        return std::size_t(slots) * planes * std::size_t(width);
    }

    template <typename Fill> float* get(int row, const Fill& fill)
    {
        const std::size_t slot = std::size_t(row % slots);
        float* const lines = storage + std::int64_t(slot) * stride;
        if (tags[slot] != row) {
            tags[slot] = row;
            fill(row, lines);
        }
        return lines;
    }

private:
    float* storage;
    int slots;
    std::int64_t stride;
    std::vector<int> tags;
};

// The planes of every input at one level: red, green, blue and weight of input k at 4k ... 4k + 3.
using Planes = std::vector<Plane>;

// Level 1 of every input's colour and weight planes, reduced from the full-size rows. On the
// way, the full-size weights go into `fullWeights` and the packed colours into `fullColours`
// (input k's row r at (k rows + r) cols, split), for the last pass to read instead of the
// inputs, and finish(row, points) runs for every row of the result while the inputs' row is in
// cache.
void reduceFullSize(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>* clouds,
    std::size_t inputs, int rows, int cols, const Plane* to, float* fullWeights, std::uint32_t* fullColours,
    Point* result, const RowFinish* finish)
{
    const std::size_t planes = 4 * inputs;
    const int outCols = to[0].cols;
    // Each band computes the two full-size rows above its first one again.
    forBands(view, to[0].rows, [=](int first, int last) {
        constexpr int kSlots = 8; // output row r reads full-size rows 2r - 2 ... 2r + 2
        float* const scratch
            = window(FullRows::scratchFloats(inputs, cols) + LineRing::floats(kSlots, planes, outCols));
        FullRows full(
            clouds, inputs, rows, cols, scratch, window<std::uint32_t>(FullRows::scratchColours(inputs, cols)));
        LineRing reduced(scratch + FullRows::scratchFloats(inputs, cols), kSlots, planes, outCols);
        // The band owns the full-size rows its output rows halve, so that each row's
        // weights and colours are kept by one thread.
        const int ownFirst = 2 * first, ownLast = std::min(rows, 2 * last);
        full.keep(fullColours, fullWeights, ownFirst, ownLast);
        Point* const finished = finish ? window<Point>(std::size_t(cols)) : nullptr;
        const auto fill = [&](int r, float* lines) {
            const float* const* const level = full.row(r);
            for (std::size_t p = 0; p < planes; ++p)
                reduceRow<true>(level[p], cols, lines + std::int64_t(p) * outCols, outCols);
            if (r < ownFirst || r >= ownLast || !finish)
                return;
            // The result's row is written whole, so that none of its lines is read first.
            (*finish)(r, finished);
            streamCopy(result + std::int64_t(r) * cols, finished, std::size_t(cols) * sizeof(Point));
        };
        for (int r = first; r < last; ++r) {
            const Taps t = reduceTaps(r, rows);
            std::array<const float*, 5> l{};
            for (std::size_t k = 0; k < 5; ++k)
                l[k] = reduced.get(t.source[k], fill);
            for (std::size_t p = 0; p < planes; ++p) {
                const std::int64_t at = std::int64_t(p) * outCols;
                const float* __restrict const l0 = l[0] + at;
                const float* __restrict const l1 = l[1] + at;
                const float* __restrict const l2 = l[2] + at;
                const float* __restrict const l3 = l[3] + at;
                const float* __restrict const l4 = l[4] + at;
                float* __restrict const out = to[p].row(r);
                for (int c = 0; c < outCols; ++c)
                    out[c] = t.weight[0] * l0[c] + t.weight[1] * l1[c] + t.weight[2] * l2[c] + t.weight[3] * l3[c]
                        + t.weight[4] * l4[c];
            }
        }
        streamed();
    });
}

// Truncated toward zero; negative values and NaN become 0, large ones 255. Limited first and
// then converted as a signed integer, which vector units have at every level and unsigned
// conversion has not before AVX-512, so that the packing loop vectorises.
inline std::uint32_t colourByte(float v) noexcept
{
    const float scaled = v * 255.0f;
    const float limited = scaled > 0.0f ? (scaled < 255.0f ? scaled : 255.0f) : 0.0f;
    return std::uint32_t(std::int32_t(limited));
}

// One input's share of a channel of a blended row: the sum so far (none for the first input)
// plus the weight times the colour less the next level expanded onto the row by its two or
// three live taps, summed in tap order. `colour` gives the colour of a column.
template <int live, typename Colour>
inline void blendInputTaps(float* __restrict sum, bool firstInput, const float* __restrict weight, const Colour& colour,
    const std::array<const float*, 3>& lines, const std::array<float, 3>& taps, int n) noexcept
{
    const float* __restrict const l0 = lines[0];
    const float* __restrict const l1 = lines[1];
    const float* __restrict const l2 = lines[2];
    const float w0 = taps[0], w1 = taps[1], w2 = taps[2];
    const auto expanded = [&](int c) {
        if constexpr (live == 2)
            return w0 * l0[c] + w1 * l1[c];
        else
            return w0 * l0[c] + w1 * l1[c] + w2 * l2[c];
    };
    if (firstInput) {
        for (int c = 0; c < n; ++c)
            sum[c] = 0.0f + weight[c] * (colour(c) - expanded(c));
    } else {
        for (int c = 0; c < n; ++c)
            sum[c] = sum[c] + weight[c] * (colour(c) - expanded(c));
    }
}

template <typename Colour>
inline void blendInput(float* sum, bool firstInput, const float* weight, const Colour& colour,
    const std::array<const float*, 3>& lines, const std::array<float, 3>& taps, int live, int n) noexcept
{
    if (live == 2)
        blendInputTaps<2>(sum, firstInput, weight, colour, lines, taps, n);
    else
        blendInputTaps<3>(sum, firstInput, weight, colour, lines, taps, n);
}

// The fused level above expanded onto a row, by two or three live taps, added to `sum`.
inline void addExpanded(float* __restrict sum, const std::array<const float*, 3>& lines,
    const std::array<float, 3>& taps, int live, int n) noexcept
{
    const float* __restrict const l0 = lines[0];
    const float* __restrict const l1 = lines[1];
    const float* __restrict const l2 = lines[2];
    const float w0 = taps[0], w1 = taps[1], w2 = taps[2];
    if (live == 2) {
        for (int c = 0; c < n; ++c)
            sum[c] += w0 * l0[c] + w1 * l1[c];
    } else {
        for (int c = 0; c < n; ++c)
            sum[c] += w0 * l0[c] + w1 * l1[c] + w2 * l2[c];
    }
}

// A split row of packed colours into a row of points, interleaved again; with `whole` the
// points' other fields are set to zero, else they are kept. Sixteen points are ten vectors of
// eight words, put together by shuffles and written whole, where one store per point would
// otherwise be the pass's busiest loop. With `past`, whole points are streamed past the caches
// where the row is aligned for it: the result is larger than the caches, and its lines then need
// no read.
template <bool whole>
inline void storeColours(
    const std::uint32_t* __restrict colours, int cols, Point* __restrict points, bool past) noexcept
{
    using Words = std::uint32_t __attribute__((vector_size(32)));
    const int evens = (cols + 1) / 2, odds = cols / 2;
    const bool streaming = whole && past && (reinterpret_cast<std::uintptr_t>(points) & 15u) == 0;
    const std::uint32_t* __restrict const odd = colours + evens;
    // The colour of point p is word 5 p + 4 of the run: the lanes of each vector that hold one,
    // the same every five vectors.
    constexpr std::uint32_t y = ~0u;
    const Words lanes[5] = {{0, 0, 0, 0, y, 0, 0, 0}, {0, y, 0, 0, 0, 0, y, 0}, {0, 0, 0, y, 0, 0, 0, 0},
        {y, 0, 0, 0, 0, y, 0, 0}, {0, 0, y, 0, 0, 0, 0, y}};
    int i = 0;
    for (; i + 8 <= odds; i += 8) {
        Words e, o;
        std::memcpy(&e, colours + i, sizeof e);
        std::memcpy(&o, odd + i, sizeof o);
        // Evens are lanes 0 ... 7 of the pair, odds 8 ... 15.
        Words v[10];
        v[0] = __builtin_shufflevector(e, o, 0, 0, 0, 0, 0, 0, 0, 0);
        v[1] = __builtin_shufflevector(e, o, 0, 8, 0, 0, 0, 0, 1, 0);
        v[2] = __builtin_shufflevector(e, o, 0, 0, 0, 9, 0, 0, 0, 0);
        v[3] = __builtin_shufflevector(e, o, 2, 0, 0, 0, 0, 10, 0, 0);
        v[4] = __builtin_shufflevector(e, o, 0, 0, 3, 0, 0, 0, 0, 11);
        v[5] = __builtin_shufflevector(e, o, 0, 0, 0, 0, 4, 0, 0, 0);
        v[6] = __builtin_shufflevector(e, o, 0, 12, 0, 0, 0, 0, 5, 0);
        v[7] = __builtin_shufflevector(e, o, 0, 0, 0, 13, 0, 0, 0, 0);
        v[8] = __builtin_shufflevector(e, o, 6, 0, 0, 0, 0, 14, 0, 0);
        v[9] = __builtin_shufflevector(e, o, 0, 0, 7, 0, 0, 0, 0, 15);
        auto* const run = reinterpret_cast<unsigned char*>(points + 2 * i);
        for (std::size_t k = 0; k < 10; ++k) {
            Words word = v[k] & lanes[k % 5];
            if constexpr (!whole) {
                Words old;
                std::memcpy(&old, run + k * sizeof(Words), sizeof old);
                word |= old & ~lanes[k % 5];
            }
            if (streaming)
                stream(run + k * sizeof(Words), word);
            else
                std::memcpy(run + k * sizeof(Words), &word, sizeof word);
        }
    }
    const auto store = [&](int c, std::uint32_t rgba) {
        if constexpr (whole) {
            Point p;
            p.x = p.y = p.z = p.contrast = 0.0f;
            p.rgba = rgba;
            points[c] = p;
        } else {
            points[c].rgba = rgba;
        }
    };
    for (; i < odds; ++i) {
        store(2 * i, colours[i]);
        store(2 * i + 1, odd[i]);
    }
    if (evens > odds)
        store(cols - 1, colours[odds]);
}

// Where a blend pass takes the colours and weights of its own level from: at the full size the
// inputs, and the weights and packed colours the first pass kept where there was one; above it
// the pyramids' planes, 4k ... 4k + 3 for input k.
struct BlendSource {
    const Parallel::ArrayView<Point, 2>* clouds = nullptr;
    const float* fullWeights = nullptr;
    const std::uint32_t* fullColours = nullptr;
    const Plane* own = nullptr;
};

// Where a blend pass writes: the result's colours at the full size (then finish(row, points)
// for each row, if given), the three fused planes of its level above it. The result's storage
// starts unset, so unless a finish of an earlier pass wrote the points' other fields, the pass
// writes them too (before a finish of its own), and never reads them.
struct BlendTarget {
    Point* result = nullptr;
    const RowFinish* finish = nullptr;
    bool wholePoints = false;
    const Plane* fused = nullptr;
};

// The blend of the rows of one level of the fused pyramid within a band, on scratch of the
// band's thread: the Laplacian blend of the level (the inputs' colours less their expanded next
// level, under their weights) plus the expanded collapsed level above; at a pyramid of one level
// the weighted average of the inputs. `above` lists the next level of every input's colour
// planes, input by input, then of the fused planes (none for a pyramid of one level). The fused
// rows of the level above are read from `above`, or, given `nested`, taken from its blend of
// that level row by row, so that they never go through memory. The nested blend is of another
// type, so that both inline into the pass's kernel, compiled for its processor level.
struct NoNestedBlend {};

template <typename Nested = NoNestedBlend> class LevelBlend {
public:
    static constexpr int kSlots = 4; // row r reads rows (r - 2) / 2 ... (r + 2) / 2 of the level above

    static std::size_t scratchFloats(std::size_t inputs, int cols, std::size_t aboveCount, int aboveCols)
    {
        return FullRows::scratchFloats(inputs, cols) + LineRing::floats(kSlots, aboveCount, cols) + std::size_t(cols)
            + 3 * std::size_t(aboveCols);
    }

    static std::size_t scratchColours(std::size_t inputs, int cols) { return FullRows::scratchColours(inputs, cols); }

    LevelBlend(std::size_t inputs, int rows, int cols, const BlendSource& source, const Plane* above,
        std::size_t aboveCount, Nested* nested, float* scratch, std::uint32_t* colourScratch)
        : inputs(inputs),
          rows(rows),
          cols(cols),
          fullWeights(source.fullWeights),
          fullColours(source.fullColours),
          own(source.own),
          above(above),
          aboveCount(aboveCount),
          nested(nested),
          h(aboveCount > 0 ? above[0].rows : 0),
          inCols(aboveCount > 0 ? above[0].cols : 0),
          full(source.clouds, inputs, rows, cols, scratch, colourScratch),
          expanded(scratch + FullRows::scratchFloats(inputs, cols), kSlots, aboveCount, cols),
          expandedLine(scratch + FullRows::scratchFloats(inputs, cols) + LineRing::floats(kSlots, aboveCount, cols)),
          nestedLines(expandedLine + cols)
    {
    }

    // The fused red, green and blue of row r into sums[0], sums[1] and sums[2].
    void row(int r, const std::array<float*, 3>& sums)
    {
        // The full size is held split, the levels above it are not.
        const bool split = own == nullptr;
        const auto fill = [&](int source, float* lines) {
            const std::size_t fusedFrom = 3 * inputs;
            if constexpr (kNested)
                nested->row(
                    source, {nestedLines, nestedLines + std::int64_t(inCols), nestedLines + 2 * std::int64_t(inCols)});
            for (std::size_t p = 0; p < aboveCount; ++p) {
                float* const out = lines + std::int64_t(p) * cols;
                const float* const in = kNested && p >= fusedFrom ? nestedLines + std::int64_t(p - fusedFrom) * inCols
                                                                  : above[p].row(source);
                if (split)
                    expandRow<true>(in, inCols, out, cols);
                else
                    expandRow<false>(in, inCols, out, cols);
            }
        };
        // Taps on odd grid rows weigh 0 and add nothing but the sign of a zero, which no
        // colour byte shows (every value here is finite): only the even ones are summed, in
        // tap order.
        int live = 0;
        std::array<float, 5> weight{};
        std::array<const float*, 5> line{};
        if (aboveCount > 0) {
            const Taps t = expandTaps(r, h);
            for (std::size_t k = 0; k < 5; ++k) {
                if (t.weight[k] != 0.0f) {
                    weight[std::size_t(live)] = t.weight[k];
                    line[std::size_t(live)] = expanded.get(t.source[k], fill);
                    ++live;
                }
            }
        }
        // Plane p of the next level expanded onto this row.
        const auto expandPlane = [&](std::size_t p) {
            const std::int64_t at = std::int64_t(p) * cols;
            float* __restrict const e = expandedLine;
            const float* __restrict const l0 = line[0] + at;
            const float w0 = weight[0];
            // Rows between two of the next level take two taps, the others three (fewer
            // only where a side has one or two samples).
            if (live == 2 || live == 3) {
                const float* __restrict const l1 = line[1] + at;
                const float w1 = weight[1];
                if (live == 2) {
                    for (int c = 0; c < cols; ++c)
                        e[c] = w0 * l0[c] + w1 * l1[c];
                } else {
                    const float* __restrict const l2 = line[2] + at;
                    const float w2 = weight[2];
                    for (int c = 0; c < cols; ++c)
                        e[c] = w0 * l0[c] + w1 * l1[c] + w2 * l2[c];
                }
                return static_cast<const float*>(e);
            }
            for (int c = 0; c < cols; ++c)
                e[c] = w0 * l0[c];
            for (int k = 1; k < live; ++k) {
                const float* __restrict const lk = line[std::size_t(k)] + at;
                const float wk = weight[std::size_t(k)];
                for (int c = 0; c < cols; ++c)
                    e[c] = e[c] + wk * lk[c];
            }
            return static_cast<const float*>(e);
        };
        if (live == 2 || live == 3) {
            // The expansions summed in the loops that take them, as expandPlane sums them.
            const std::array<float, 3> taps{weight[0], weight[1], weight[2]};
            const auto linesOf = [&](std::size_t p) {
                const std::int64_t at = std::int64_t(p) * cols;
                return std::array<const float*, 3>{line[0] + at, line[1] + at, live == 3 ? line[2] + at : nullptr};
            };
            const float* const* const level = own || fullWeights ? nullptr : full.row(r);
            for (std::size_t ch = 0; ch < 3; ++ch) {
                float* const sum = sums[ch];
                for (std::size_t k = 0; k < inputs; ++k) {
                    const std::array<const float*, 3> lines = linesOf(3 * k + ch);
                    const bool firstInput = k == 0;
                    if (own) {
                        const float* const gi = own[4 * k + ch].row(r);
                        blendInput(
                            sum, firstInput, own[4 * k + 3].row(r), [gi](int c) { return gi[c]; }, lines, taps, live,
                            cols);
                    } else if (fullWeights) {
                        const std::int64_t at = (std::int64_t(k) * rows + r) * cols;
                        const std::uint32_t* const kept = fullColours + at;
                        const int shift = 16 - 8 * int(ch);
                        blendInput(
                            sum, firstInput, fullWeights + at, [kept, shift](int c) { return channel(kept[c], shift); },
                            lines, taps, live, cols);
                    } else {
                        const float* const gi = level[4 * k + ch];
                        blendInput(
                            sum, firstInput, level[4 * k + 3], [gi](int c) { return gi[c]; }, lines, taps, live, cols);
                    }
                }
                // The collapse of the levels above, expanded onto this one.
                addExpanded(sum, linesOf(3 * inputs + ch), taps, live, cols);
            }
        } else {
            const float* const* const level = own ? nullptr : fullWeights ? full.colours(r, fullColours) : full.row(r);
            const auto plane = [&](std::size_t p) { return own ? static_cast<const float*>(own[p].row(r)) : level[p]; };
            for (std::size_t ch = 0; ch < 3; ++ch) {
                float* __restrict const sum = sums[ch];
                for (std::size_t k = 0; k < inputs; ++k) {
                    const float* __restrict const gi = plane(4 * k + ch);
                    const float* __restrict const gw
                        = !own && fullWeights ? fullWeights + (std::int64_t(k) * rows + r) * cols : plane(4 * k + 3);
                    const bool firstInput = k == 0;
                    if (aboveCount == 0) {
                        for (int c = 0; c < cols; ++c)
                            sum[c] = (firstInput ? 0.0f : sum[c]) + gw[c] * gi[c];
                        continue;
                    }
                    const float* __restrict const e = expandPlane(3 * k + ch);
                    for (int c = 0; c < cols; ++c)
                        sum[c] = (firstInput ? 0.0f : sum[c]) + gw[c] * (gi[c] - e[c]);
                }
                if (aboveCount == 0)
                    continue;
                const float* __restrict const e = expandPlane(3 * inputs + ch);
                for (int c = 0; c < cols; ++c)
                    sum[c] += e[c];
            }
        }
    }

private:
    std::size_t inputs;
    int rows;
    int cols;
    const float* fullWeights;
    const std::uint32_t* fullColours;
    const Plane* own;
    const Plane* above;
    std::size_t aboveCount;
    static constexpr bool kNested = !std::is_same_v<Nested, NoNestedBlend>;
    Nested* nested;
    int h;
    int inCols;
    FullRows full;
    LineRing expanded;
    float* expandedLine;
    float* nestedLines;
};

// The next level's blend run inside a blend pass: its rows and columns, its own planes and the
// planes above it, as blendLevel takes them.
struct NestedLevel {
    int rows = 0;
    int cols = 0;
    const Plane* own = nullptr;
    const Plane* above = nullptr;
    std::size_t aboveCount = 0;
};

// One level of the fused pyramid, collapsed, from the top down, into the fused planes of its
// level or the result's colours (see LevelBlend). With `nested`, the level above is blended in
// the same pass instead of read.
void blendLevel(const Parallel::AcceleratorView& view, std::size_t inputs, int rows, int cols,
    const BlendSource& source, const Plane* above, std::size_t aboveCount, const BlendTarget& target,
    const NestedLevel* nested = nullptr)
{
    Point* const result = target.result;
    const RowFinish* const finish = target.finish;
    const bool wholePoints = target.wholePoints;
    const Plane* const fused = target.fused;
    const int aboveCols = aboveCount > 0 ? above[0].cols : 0;
    const NestedLevel inner = nested ? *nested : NestedLevel();
    forBands(view, rows, [=](int first, int last) {
        const std::size_t innerAboveCols = inner.aboveCount > 0 ? std::size_t(inner.above[0].cols) : 0;
        const std::size_t innerFloats
            = nested ? LevelBlend<>::scratchFloats(inputs, inner.cols, inner.aboveCount, int(innerAboveCols)) : 0;
        const std::size_t innerColours = nested ? LevelBlend<>::scratchColours(inputs, inner.cols) : 0;
        const std::size_t ownFloats = LevelBlend<>::scratchFloats(inputs, cols, aboveCount, aboveCols);
        const std::size_t ownColours = LevelBlend<>::scratchColours(inputs, cols);
        float* const scratch = window(ownFloats + innerFloats + 3 * std::size_t(cols));
        std::uint32_t* const colourScratch = window<std::uint32_t>(ownColours + innerColours + std::size_t(cols));
        float* const fusedLines = scratch + ownFloats + innerFloats;
        std::uint32_t* const colours = colourScratch + ownColours + innerColours;
        const auto run = [&](auto& blend) {
            for (int r = first; r < last; ++r) {
                if (fused) {
                    blend.row(r, {fused[0].row(r), fused[1].row(r), fused[2].row(r)});
                    continue;
                }
                blend.row(r, {fusedLines, fusedLines + cols, fusedLines + 2 * std::int64_t(cols)});
                if (!result)
                    continue;
                {
                    const float* __restrict const red = fusedLines;
                    const float* __restrict const green = red + cols;
                    const float* __restrict const blue = green + cols;
                    std::uint32_t* __restrict const out = colours;
                    // A local count: a store of unsigned ints could otherwise change `cols`.
                    const int n = cols;
                    for (int c = 0; c < n; ++c)
                        out[c]
                            = 0xff000000u | colourByte(red[c]) << 16 | colourByte(green[c]) << 8 | colourByte(blue[c]);
                }
                Point* const points = result + std::int64_t(r) * cols;
                // A row that a finish reads next is kept in cache.
                if (wholePoints)
                    storeColours<true>(colours, cols, points, finish == nullptr);
                else
                    storeColours<false>(colours, cols, points, false);
                if (finish)
                    (*finish)(r, points);
            }
        };
        if (nested) {
            BlendSource innerSource;
            innerSource.own = inner.own;
            LevelBlend<> innerBlend(inputs, inner.rows, inner.cols, innerSource, inner.above, inner.aboveCount, nullptr,
                scratch + ownFloats, colourScratch + ownColours);
            LevelBlend<LevelBlend<>> blend(
                inputs, rows, cols, source, above, aboveCount, &innerBlend, scratch, colourScratch);
            run(blend);
        } else {
            LevelBlend<> blend(inputs, rows, cols, source, above, aboveCount, nullptr, scratch, colourScratch);
            run(blend);
        }
        if (result)
            streamed();
    });
}

// The pyramids of a fusion, from level 1 up. They are kept for the next fusion of the same
// size, so that repeated HDR captures do not fault in and clear tens of megabytes of fresh
// pages each time; a fusion running while another holds them gets its own.
struct Workspace {
    Workspace(int rows, int cols, std::size_t inputs, const Parallel::AcceleratorView& view)
        : rows(rows), cols(cols), view(view), geometry(pyramidGeometry(rows, cols)), fused(geometry, view)
    {
        for (std::size_t k = 0; k < inputs; ++k) {
            images.emplace_back(geometry, view);
            weights.emplace_back(geometry, view);
        }
        if (geometry.top >= 1) {
            fullWeights = Parallel::Array<float, 2>(int(inputs) * rows, cols, view);
            fullColours = Parallel::Array<std::uint32_t, 2>(int(inputs) * rows, cols, view);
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
    // Every input's full-size weights and packed colours, input by input.
    Parallel::Array<float, 2> fullWeights;
    Parallel::Array<std::uint32_t, 2> fullColours;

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

template <Parallel::CpuLevel>
Parallel::Array<Point, 2> combineAt(const std::vector<Parallel::ArrayView<Point, 2>>& clouds, const RowFinish& finish)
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
    const Parallel::ArrayView<Point, 2>* const input = clouds.data();

    // Every point is written below: its colour by the last pass, its other fields by `finish`
    // on a row of the first pass (of the last at a pyramid of one level), or with the colour.
    Parallel::Array<Point, 2> result(extent, view, Parallel::uninitialized);
    const RowFinish* const finishing = finish ? &finish : nullptr;
    if (top >= 1) {
        // The Gaussian pyramids from level 1 up.
        const std::vector<Plane> first = planesAt(1, true);
        reduceFullSize(view, input, inputs, rows, cols, first.data(), work.fullWeights.data(), work.fullColours.data(),
            result.data(), finishing);
        for (int l = 1; l < top; ++l) {
            const std::vector<Plane> from = planesAt(l, true), to = planesAt(l + 1, true);
            reduce(view, PlaneList{from.data(), to.data(), from.size()});
        }
    }
    // The fused pyramid from the top down: the top level is the weighted average of the
    // inputs' top levels, each level below it its Laplacian blend plus the collapse above it.
    if (top >= 1) {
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
    const auto aboveOf = [&](int l) {
        std::vector<Plane> planes = planesAt(l + 1, false);
        for (const Plane& plane : fusedAt(l + 1))
            planes.push_back(plane);
        return planes;
    };
    // Level 1, when it is not the top, is blended in the pass of the full size, row by row
    // where that pass needs it.
    const int nestedLevel = top >= 2 ? 1 : 0;
    for (int l = top - 1; l > nestedLevel; --l) {
        const std::vector<Plane> own = planesAt(l, true), above = aboveOf(l);
        const std::array<Plane, 3> out = fusedAt(l);
        BlendSource source;
        source.own = own.data();
        BlendTarget target;
        target.fused = out.data();
        blendLevel(view, inputs, own[0].rows, own[0].cols, source, above.data(), above.size(), target);
    }

    BlendSource source;
    source.clouds = input;
    source.fullWeights = top >= 1 ? work.fullWeights.data() : nullptr;
    source.fullColours = work.fullColours.data();
    BlendTarget target;
    target.result = result.data();
    target.finish = top >= 1 ? nullptr : finishing;
    target.wholePoints = finishing == nullptr || top == 0;
    const std::vector<Plane> above = top >= 1 ? aboveOf(0) : std::vector<Plane>();
    if (nestedLevel == 0) {
        blendLevel(view, inputs, rows, cols, source, above.data(), above.size(), target);
        return result;
    }
    const std::vector<Plane> nestedOwn = planesAt(1, true), nestedAbove = aboveOf(1);
    const NestedLevel nested{
        nestedOwn[0].rows, nestedOwn[0].cols, nestedOwn.data(), nestedAbove.data(), nestedAbove.size()};
    blendLevel(view, inputs, rows, cols, source, above.data(), above.size(), target, &nested);
    return result;
}

static_assert(TALVO_PARALLEL_UNIT_LEVEL == int(Parallel::CpuLevel::TALVO_KERNEL_LEVEL),
    "TALVO_KERNEL_LEVEL must be defined before the first include");
TALVO_HDR_FUSION(, Parallel::CpuLevel::TALVO_KERNEL_LEVEL)

} // namespace Talvo::HDR::Detail

TALVO_KERNEL_CODE_END

#ifdef TALVO_KERNEL_BASELINE_COPY
namespace Talvo::HDR::Detail {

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
    return combinePointClouds(clouds, RowFinish());
}

Parallel::Array<Point, 2> combinePointClouds(
    const std::vector<Parallel::ArrayView<Point, 2>>& clouds, const RowFinish& finish)
{
    return Parallel::atActiveLevel([&]<Parallel::CpuLevel L>() { return combineAt<L>(clouds, finish); });
}

} // namespace Talvo::HDR::Detail
#endif
