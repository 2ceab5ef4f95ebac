// Point-cloud filter kernels. Per-point kernels are noexcept callables over plain pointers so
// that g++ vectorises them; a removed point is written branch-free.

#include "filters/PointFilters.h"

#include <TalvoParallel/ParallelForEach.h>
#include <TalvoParallel/RuntimeError.h>

#include <algorithm>
#include <cmath>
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

// The analysis of one line: `length` points `stride` points apart, the coordinate read by
// `coordinate`. Scratch lines are contiguous; the mask is addressed like the points.
template <typename Coordinate>
void analyzeLine(const Point* line, std::int64_t stride, std::int32_t length, float sign, Coordinate coordinate,
    float* values, std::int32_t* predecessor, std::int32_t* tails, std::int32_t* sequence, std::int32_t* mask) noexcept
{
    // Flattening: the running maximum starts after the first point.
    constexpr float step = 0.0001f * 1.01f;
    values[0] = sign * coordinate(line[0]);
    float offset = 0.0f;
    float highest = -std::numeric_limits<float>::infinity();
    for (std::int32_t y = 1; y < length; ++y) {
        const float v = sign * coordinate(line[y * stride]);
        const float delta = v - highest;
        if (-0.0001f < delta && delta <= 0.0f)
            offset += step;
        if (v > highest)
            highest = v;
        values[y] = offset + v;
    }
    // Longest strictly increasing subsequence by patience sorting with binary search. A NaN on
    // either side of the comparison makes it false.
    std::fill_n(tails, length + 1, 0);
    std::fill_n(predecessor, length, 0);
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        std::int32_t n = 1;
        if (longest > 0) {
            std::int32_t lo = 1, hi = longest;
            do {
                const std::int32_t mid = (lo + hi + 1) / 2;
                if (values[tails[mid]] >= values[i])
                    hi = mid - 1;
                else
                    lo = mid + 1;
            } while (hi >= lo);
            n = lo;
        }
        predecessor[i] = tails[n - 1];
        tails[n] = i;
        longest = std::max(longest, n);
    }
    std::int32_t k = tails[longest];
    for (std::int32_t j = longest - 1; j >= 0; --j) {
        sequence[j] = k;
        k = predecessor[k];
    }
    for (std::int32_t j = 0; j < longest; ++j)
        mask[sequence[j] * stride] += 1;
}

} // namespace

void removeOutliers(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const Parallel::ArrayView<std::uint8_t, 2>& keep, float threshold)
{
    Point* const points = pointsOf(cloud);
    const int rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    if (rows < 2 || cols < 2)
        return;
    if (!keep.isContiguous() || keep.getExtent() != cloud.getExtent())
        throw Parallel::RuntimeError("Invalid - the outlier scratch differs from the cloud in extent");
    std::uint8_t* const decision = keep.data();
    const std::int64_t width = cols;
    const Extent<2> tested(rows - 1, cols - 1);
    // First every decision from the unchanged cloud, then the removals.
    Parallel::parallelForEach(view, tested, [=](Index<2> i) noexcept {
        const std::int64_t at = std::int64_t(i[0]) * width + i[1];
        const Point& p = points[at];
        const Point& down = points[at + width];
        const Point& right = points[at + 1];
        const float dx = down.x - p.x, dy = down.y - p.y, dz = down.z - p.z;
        const float rx = right.x - p.x, ry = right.y - p.y, rz = right.z - p.z;
        const float dD = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float dR = std::sqrt(rx * rx + ry * ry + rz * rz);
        // False for a NaN distance or threshold.
        decision[at] = std::uint8_t((dD <= threshold) & (dR <= threshold));
    });
    Parallel::parallelForEach(view, tested, [=](Index<2> i) noexcept {
        const std::int64_t at = std::int64_t(i[0]) * width + i[1];
        removeUnless(points[at], decision[at] != 0);
    });
}

void invalidateBorders(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right)
{
    Point* const points = pointsOf(cloud);
    const std::int64_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    // The bands, each limited to the cloud: whole rows above topEnd and from bottomStart on;
    // columns below leftEnd and from rightStart on in the rows between.
    const std::int64_t topEnd = std::clamp<std::int64_t>(top, 0, rows);
    const std::int64_t bottomStart = std::clamp<std::int64_t>(rows - std::int64_t(bottom), 0, rows);
    const std::int64_t leftEnd = std::clamp<std::int64_t>(left, 0, cols);
    const std::int64_t rightStart = std::clamp<std::int64_t>(cols - std::int64_t(right), 0, cols);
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

void removeByDepthAndContrast(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    float minZ, float maxZ, float contrastThreshold)
{
    Point* const points = pointsOf(cloud);
    const std::int64_t cols = cloud.getExtent()[1];
    Parallel::parallelForEach(view, cloud.getExtent(), [=](Index<2> i) noexcept {
        Point& p = points[std::int64_t(i[0]) * cols + i[1]];
        removeUnless(p, (p.contrast >= contrastThreshold) & (p.z >= minZ) & !(p.z > maxZ));
    });
}

void clearReflectionMask(
    const Parallel::AcceleratorView& view, std::int32_t* mask, std::int32_t rows, std::int32_t cols)
{
    const std::int64_t width = cols;
    Parallel::parallelForEach(
        view, Extent<2>(rows, cols), [=](Index<2> i) noexcept { mask[std::int64_t(i[0]) * width + i[1]] = 0; });
}

// The line kernels are not declared noexcept, so that the layer runs lines in a plain loop
// instead of a SIMD loop across lines, which the data-dependent search would only slow down.
void analyzeRowReflections(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const ReflectionScratch& s, bool descending)
{
    const Point* const points = pointsOf(cloud);
    const std::int32_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    const float sign = descending ? -1.0f : 1.0f;
    Parallel::parallelForEach(view, Extent<1>(rows), [=](Index<1> line) {
        const std::int64_t r = line[0];
        analyzeLine(
            points + r * cols, 1, cols, sign, [](const Point& p) { return p.x; }, s.values + r * cols,
            s.predecessor + r * cols, s.tails + r * (cols + 1), s.sequence + r * cols, s.mask + r * cols);
    });
}

void analyzeColumnReflections(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const ReflectionScratch& s, bool descending)
{
    const Point* const points = pointsOf(cloud);
    const std::int32_t rows = cloud.getExtent()[0], cols = cloud.getExtent()[1];
    const float sign = descending ? -1.0f : 1.0f;
    Parallel::parallelForEach(view, Extent<1>(cols), [=](Index<1> line) {
        const std::int64_t c = line[0];
        analyzeLine(
            points + c, cols, rows, sign, [](const Point& p) { return p.y; }, s.values + c * rows,
            s.predecessor + c * rows, s.tails + c * (rows + 1), s.sequence + c * rows, s.mask + c);
    });
}

void applyReflectionMask(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const std::int32_t* mask, std::int32_t required)
{
    Point* const points = pointsOf(cloud);
    const std::int64_t cols = cloud.getExtent()[1];
    Parallel::parallelForEach(view, cloud.getExtent(), [=](Index<2> i) noexcept {
        const std::int64_t at = std::int64_t(i[0]) * cols + i[1];
        removeUnless(points[at], mask[at] >= required);
    });
}

} // namespace Talvo::Filters
