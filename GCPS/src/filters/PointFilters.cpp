// Point-cloud filter kernels. Per-point kernels are noexcept callables over plain pointers so
// that g++ vectorises them; a removed point is written branch-free.

#include "filters/PointFilters.h"
#include "filters/PointTests.h"

#include <TalvoParallel/ParallelForEach.h>
#include <TalvoParallel/RuntimeError.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace Talvo::Filters {
namespace {

using Parallel::Extent;
using Parallel::Index;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The kernels address whole arrays row-major.
Point* pointsOf(const Parallel::ArrayView<Point, 2>& cloud)
{
    if (!cloud.isContiguous())
        throw Parallel::RuntimeError("Invalid - the filters need a whole cloud");
    return cloud.data();
}

inline void removeUnless(Point& p, bool keep)
{
    p.x = keep ? p.x : kNaN;
    p.y = keep ? p.y : kNaN;
    p.z = keep ? p.z : kNaN;
}

inline void remove(Point& p)
{
    p.x = kNaN;
    p.y = kNaN;
    p.z = kNaN;
}

// Flattening of a line: a value equal to, or less than 0.0001 below, the highest so far
// raises itself and the rest of the line by this step. The running maximum starts after the
// first point.
constexpr float kFlatStep = 0.0001f * 1.01f;

struct Flattening {
    float offset = 0.0f;
    float highest = -std::numeric_limits<float>::infinity();

    // The flattened value of v, a point after the first.
    float next(float v) noexcept
    {
        const float delta = v - highest;
        // Adding zero keeps the offset as it is: it starts at +0 and only grows.
        offset += ((-0.0001f < delta) & (delta <= 0.0f)) ? kFlatStep : 0.0f;
        highest = v > highest ? v : highest;
        return offset + v;
    }
};

// Keeps the longest strictly increasing subsequence of the values value(0) ... value(length - 1),
// asked for in that order, by patience sorting, and calls keep(k) for each of its indices.
// tailValues (length elements) holds the value of tails[n] at n - 1.
//
// Each value goes to the first tail the bisection finds not below it, and a NaN on either side
// of the comparison counts as below. So a NaN value always lengthens the sequence and then stays
// among the tails for good. While every NaN tail lies before every other tail (NaNs at the start
// of a line), "not below v" holds from some tail on and never before it: any search finds the
// same tail, so the common case of a value near the last tail is found from the end. A NaN after
// a number breaks that for the rest of the line, and the search then probes exactly where the
// bisection over all tails probes.
template <typename Value, typename Keep>
void keepLongestIncreasing(
    std::int32_t length, Value value, std::int32_t* predecessor, std::int32_t* tails, float* tailValues, Keep keep)
{
    const auto notBelow = [](float tail, float v) { return tail >= v; };
    tails[0] = 0;
    std::int32_t longest = 0;
    bool ordered = true;
    bool numbers = false;
    for (std::int32_t i = 0; i < length; ++i) {
        const float v = value(i);
        std::int32_t n;
        if (longest == 0 || std::isnan(v) || (ordered && !notBelow(tailValues[longest - 1], v))) {
            n = longest + 1;
        } else if (ordered) {
            // The last tail is not below v: gallop towards the front for one that is, then
            // bisect between the two.
            std::int32_t above = longest - 1, below = longest - 2;
            for (std::int32_t step = 1; below >= 0 && notBelow(tailValues[below], v); step *= 2) {
                above = below;
                below = above - 2 * step;
            }
            below = std::max(below, std::int32_t(-1));
            while (above - below > 1) {
                const std::int32_t mid = (below + above) / 2;
                const bool up = notBelow(tailValues[mid], v);
                above = up ? mid : above;
                below = up ? below : mid;
            }
            n = above + 1;
        } else {
            std::int32_t lo = 1, hi = longest;
            do {
                const std::int32_t mid = (lo + hi + 1) / 2;
                const bool up = notBelow(tailValues[mid - 1], v);
                hi = up ? mid - 1 : hi;
                lo = up ? lo : mid + 1;
            } while (hi >= lo);
            n = lo;
        }
        predecessor[i] = tails[n - 1];
        tails[n] = i;
        tailValues[n - 1] = v;
        longest = std::max(longest, n);
        const bool number = !std::isnan(v);
        ordered = ordered && (number || !numbers);
        numbers = numbers || number;
    }
    std::int32_t k = tails[longest];
    for (std::int32_t j = longest; j > 0; --j) {
        keep(k);
        k = predecessor[k];
    }
}

// Columns are analysed in tiles of this many: the flattening walks down the rows once per tile,
// using whole cache lines of points and running the tile's columns side by side.
constexpr std::int32_t kColumnTile = 16;

// Flattens columns [first, first + width) of the cloud, width at most Width, writing the values
// of column c to values[c * rows ...] as bit patterns, and clears their mask. The rows of the
// tile lie a whole row of points apart, too far for the hardware to guess: each is fetched a few
// rows ahead.
template <std::int32_t Width>
void flattenColumns(const Point* points, std::int32_t* mask, std::int64_t cols, std::int32_t rows, std::int32_t first,
    std::int32_t width, float sign, std::int32_t* values) noexcept
{
    constexpr std::int64_t ahead = 8;
    constexpr std::int64_t tileBytes = Width * std::int64_t(sizeof(Point));
    Flattening flattening[Width];
    std::int32_t* line[Width];
    for (std::int32_t j = 0; j < width; ++j) {
        line[j] = values + std::int64_t(first + j) * rows;
        line[j][0] = std::bit_cast<std::int32_t>(sign * points[first + j].y);
        mask[first + j] = 0;
    }
    for (std::int64_t r = 1; r < rows; ++r) {
        const Point* row = points + r * cols + first;
        if (r + ahead < rows) {
            const char* later = reinterpret_cast<const char*>(row + ahead * cols);
            for (std::int64_t byte = 0; byte < tileBytes + 64; byte += 64)
                __builtin_prefetch(later + byte);
        }
        std::int32_t flat[Width];
        if (width == Width) {
            for (std::int32_t j = 0; j < Width; ++j)
                flat[j] = std::bit_cast<std::int32_t>(flattening[j].next(sign * row[j].y));
        } else {
            for (std::int32_t j = 0; j < width; ++j)
                flat[j] = std::bit_cast<std::int32_t>(flattening[j].next(sign * row[j].y));
        }
        for (std::int32_t j = 0; j < width; ++j) {
            line[j][r] = flat[j];
            mask[r * cols + first + j] = 0;
        }
    }
}

} // namespace

namespace {

// A row is decided and changed in runs of this many points, whose decisions stay in the first
// level cache between the two loops.
constexpr std::int64_t kRun = 256;

// The coordinates of a run of points and of the point after it, one array each, so that the
// tests run as plain vector loops.
struct Staged {
    alignas(64) float x[kRun + 1];
    alignas(64) float y[kRun + 1];
    alignas(64) float z[kRun + 1];
    alignas(64) float contrast[kRun + 1];
};

using Lanes = float __attribute__((vector_size(32)));

// Stores field Q (0 x ... 3 contrast) of eight points of five floats each, held in v[0] ...
// v[4], to out[0 ... 7]: float k of the points lies at lane k % 8 of v[k / 8]. Data moves
// only, so the bits stay as they are.
template <int Q> inline void storeField(const Lanes (&v)[5], float* out) noexcept
{
    // Lane p takes float 5p + Q: from v[0] and v[1] below 16, from v[2] and v[3] below 32,
    // from v[4] above.
    constexpr auto low = [](int p) { return 5 * p + Q < 16 ? 5 * p + Q : 0; };
    constexpr auto middle = [](int p) { return 5 * p + Q >= 16 && 5 * p + Q < 32 ? 5 * p + Q - 16 : 0; };
    constexpr auto both = [](int p) { return 5 * p + Q < 16 ? p : 8 + p; };
    constexpr auto all = [](int p) { return 5 * p + Q < 32 ? p : 8 + 5 * p + Q - 32; };
    const Lanes a = __builtin_shufflevector(v[0], v[1], low(0), low(1), low(2), low(3), low(4), low(5), low(6), low(7));
    const Lanes b = __builtin_shufflevector(
        v[2], v[3], middle(0), middle(1), middle(2), middle(3), middle(4), middle(5), middle(6), middle(7));
    const Lanes ab
        = __builtin_shufflevector(a, b, both(0), both(1), both(2), both(3), both(4), both(5), both(6), both(7));
    const Lanes field
        = __builtin_shufflevector(ab, v[4], all(0), all(1), all(2), all(3), all(4), all(5), all(6), all(7));
    std::memcpy(out, &field, sizeof(field));
}

// Splits the fields of the points into their arrays, eight points at a time by vector
// shuffles, since the points' five-float stride is not one a vector loop splits; their contrast
// too with Contrast.
template <bool Contrast> inline void stage(const Point* points, std::int64_t count, Staged& s) noexcept
{
    static_assert(sizeof(Point) == 5 * sizeof(float) && offsetof(Point, x) == 0 && offsetof(Point, y) == 4
        && offsetof(Point, z) == 8 && offsetof(Point, contrast) == 12);
    const auto* const bytes = reinterpret_cast<const char*>(points);
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Lanes v[5];
        std::memcpy(v, bytes + i * std::int64_t(sizeof(Point)), sizeof(v));
        storeField<0>(v, s.x + i);
        storeField<1>(v, s.y + i);
        storeField<2>(v, s.z + i);
        if constexpr (Contrast)
            storeField<3>(v, s.contrast + i);
    }
    for (; i < count; ++i) {
        s.x[i] = points[i].x;
        s.y[i] = points[i].y;
        s.z[i] = points[i].z;
        if constexpr (Contrast)
            s.contrast[i] = points[i].contrast;
    }
}

// The changes for columns [from, to) of a row of `width` points into out[0 ...]: 1 where the
// point is removed and does not hold the removed point's x, y and z already, else 0. With
// Tested, each point but the row's last is compared with its lower and right neighbours, which
// must still be as they were before the pass.
template <bool Tested, bool DepthAndContrast>
void decideRun(const Point* line, std::int64_t width, std::int64_t from, std::int64_t to, bool rowKept,
    const PointTests& t, std::int32_t* __restrict out) noexcept
{
    const auto count = std::int32_t(to - from);
    Staged p, down;
    // The right neighbour of the last column is the first point of the next row, which exists
    // in a tested row; its distance does not count.
    stage<DepthAndContrast>(line + from, Tested ? count + 1 : count, p);
    if constexpr (Tested)
        stage<false>(line + from + width, count, down);
    testRun<Tested, DepthAndContrast, true>(
        t, {p.x, p.y, p.z, p.contrast}, {down.x, down.y, down.z, nullptr}, from, count, rowKept, out);
}

// Removes the points of columns [from, to) that change. Only they are written: the cache lines
// of points that stay as they are are then not written back to memory, which is most of the
// cloud, since unmeasured points were removed already.
template <typename Change> void applyRun(Point* line, std::int64_t from, std::int64_t to, const Change* change) noexcept
{
    constexpr std::int64_t group = 16;
    const auto removeChanged = [&](std::int64_t c0, std::int64_t n) {
        const Change* const g = change + (c0 - from);
        for (std::int64_t j = 0; j < n; ++j)
            if (g[j] != 0)
                remove(line[c0 + j]);
    };
    std::int64_t c0 = from;
    for (; c0 + group <= to; c0 += group) {
        const Change* const g = change + (c0 - from);
        Change any = 0;
        for (std::int64_t j = 0; j < group; ++j)
            any |= g[j];
        if (any != 0)
            removeChanged(c0, group);
    }
    removeChanged(c0, to - c0);
}

} // namespace

void filterPoints(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const Parallel::ArrayView<std::uint8_t, 2>* keep, const PointFilterSettings& settings)
{
    Point* const points = pointsOf(cloud);
    const std::int64_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    const PointTests tests = PointTests::of(settings, rows, cols);
    const bool outliers = tests.outliers;
    if (outliers && (keep == nullptr || !keep->isContiguous() || keep->getExtent() != cloud.getExtent()))
        throw Parallel::RuntimeError("Invalid - the outlier scratch differs from the cloud in extent");
    std::uint8_t* const deferred = outliers ? keep->data() : nullptr;
    const bool depthAndContrast = settings.depthAndContrast;
    // Row r, changed at once, or with its decisions left in `later` when a row above must still
    // read it.
    const auto row = [=](std::int64_t r, std::uint8_t* later) noexcept {
        Point* const line = points + r * cols;
        const bool tested = tests.tested(r);
        const bool rowKept = tests.rowKept(r);
        for (std::int64_t from = 0; from < cols; from += kRun) {
            const std::int64_t to = std::min(cols, from + kRun);
            // Fetched a row ahead: the next row reads the run two rows down as its lower
            // neighbours, and the hardware alone keeps too few of its lines on the way.
            if (r + 2 < rows) {
                const char* const later = reinterpret_cast<const char*>(line + 2 * cols + from);
                for (std::int64_t byte = 0; byte < (to - from) * std::int64_t(sizeof(Point)); byte += 64)
                    __builtin_prefetch(later + byte);
            }
            // The changes of the run, in 32 bits like the tests that make them.
            std::int32_t run[kRun];
            if (tested && depthAndContrast)
                decideRun<true, true>(line, cols, from, to, rowKept, tests, run);
            else if (tested)
                decideRun<true, false>(line, cols, from, to, rowKept, tests, run);
            else if (depthAndContrast)
                decideRun<false, true>(line, cols, from, to, rowKept, tests, run);
            else
                decideRun<false, false>(line, cols, from, to, rowKept, tests, run);
            if (later == nullptr)
                applyRun(line, from, to, run);
            else
                std::copy(run, run + (to - from), later + from);
        }
    };
    // One pass: every decision is taken from the unfiltered cloud, as long as a row is decided
    // before it and the row above it change. A band decides and changes its rows top down; its
    // first row is the last one the band above reads, so that row changes in a second, short pass.
    constexpr std::int64_t bandRows = 16;
    const auto bandCount = int((rows + bandRows - 1) / bandRows);
    Parallel::parallelForEachBand(view, bandCount, [=](Index<1> band) {
        const std::int64_t first = band[0] * bandRows;
        const std::int64_t last = std::min(rows, first + bandRows);
        row(first, outliers && first > 0 ? deferred + first * cols : nullptr);
        for (std::int64_t r = first + 1; r < last; ++r)
            row(r, nullptr);
    });
    if (outliers && bandCount > 1) {
        Parallel::parallelForEachBand(view, bandCount - 1, [=](Index<1> band) {
            const std::int64_t first = (band[0] + 1) * bandRows;
            applyRun(points + first * cols, 0, cols, deferred + first * cols);
        });
    }
}

void invalidateBorders(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right)
{
    Point* const points = pointsOf(cloud);
    const std::int64_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    PointFilterSettings settings;
    settings.top = top;
    settings.bottom = bottom;
    settings.left = left;
    settings.right = right;
    const PointTests bands = PointTests::of(settings, rows, cols);
    const std::int64_t topEnd = bands.topEnd, bottomStart = bands.bottomStart;
    const std::int64_t leftEnd = bands.leftEnd, rightStart = bands.rightStart;
    const std::int64_t sideRows = std::max<std::int64_t>(0, bottomStart - topEnd);
    const std::int64_t removed = (rows - sideRows) * cols + sideRows * (leftEnd + cols - rightStart);
    if (removed == 0)
        return;
    // One pass over blocks of rows. Bands of a usual width hold too few points to be worth a
    // thread team (whose start and end cost more than clearing them), so they fall below the
    // layer's threshold and run on the calling thread.
    constexpr std::int64_t pointsPerBlock = 4096;
    const std::int64_t blocks = std::clamp<std::int64_t>(removed / pointsPerBlock, 1, rows);
    const std::int64_t rowsPerBlock = (rows + blocks - 1) / blocks;
    Parallel::parallelForEach(view, Extent<1>(int(blocks)), [=](Index<1> block) {
        const std::int64_t first = block[0] * rowsPerBlock;
        const std::int64_t last = std::min(rows, first + rowsPerBlock);
        for (std::int64_t r = first; r < last; ++r) {
            Point* const row = points + r * cols;
            if (r < topEnd || r >= bottomStart) {
                std::for_each(row, row + cols, remove);
            } else {
                std::for_each(row, row + leftEnd, remove);
                std::for_each(row + rightStart, row + cols, remove);
            }
        }
    });
}

// The line kernels are not declared noexcept, so that the layer runs lines in a plain loop
// instead of a SIMD loop across lines, which the data-dependent search would only slow down.
void analyzeColumnReflections(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const ReflectionScratch& s, bool descending)
{
    const Point* const points = pointsOf(cloud);
    const std::int32_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    const float sign = descending ? -1.0f : 1.0f;
    const std::int32_t tiles = (cols + kColumnTile - 1) / kColumnTile;
    Parallel::parallelForEach(view, Extent<1>(tiles), [=](Index<1> tile) {
        const std::int32_t first = tile[0] * kColumnTile;
        const std::int32_t width = std::min(kColumnTile, cols - first);
        flattenColumns<kColumnTile>(points, s.mask, cols, rows, first, width, sign, s.sequence);
        for (std::int32_t c = first; c < first + width; ++c) {
            const std::int64_t at = std::int64_t(c) * rows;
            const std::int32_t* const values = s.sequence + at;
            std::int32_t* const mask = s.mask + c;
            keepLongestIncreasing(
                rows, [values](std::int32_t r) { return std::bit_cast<float>(values[r]); }, s.predecessor + at,
                s.tails + std::int64_t(c) * (rows + 1), s.values + at,
                [mask, cols](std::int32_t r) { mask[std::int64_t(r) * cols] = 1; });
        }
    });
}

void filterRowReflections(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const ReflectionScratch& s, bool descending, bool withColumnVotes, std::int32_t required)
{
    Point* const points = pointsOf(cloud);
    const std::int32_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    const float sign = descending ? -1.0f : 1.0f;
    Parallel::parallelForEach(view, Extent<1>(rows), [=](Index<1> line) {
        const std::int64_t at = std::int64_t(line[0]) * cols;
        Point* const row = points + at;
        std::int32_t* const votes = s.mask + at;
        if (!withColumnVotes)
            std::fill_n(votes, cols, 0);
        Flattening flattening;
        keepLongestIncreasing(
            cols,
            [&](std::int32_t c) {
                const float v = sign * row[c].x;
                return c == 0 ? v : flattening.next(v);
            },
            s.predecessor + at, s.tails + std::int64_t(line[0]) * (cols + 1), s.values + at,
            [votes](std::int32_t c) { votes[c] += 1; });
        for (std::int32_t c = 0; c < cols; ++c)
            removeUnless(row[c], votes[c] >= required);
    });
}

} // namespace Talvo::Filters
