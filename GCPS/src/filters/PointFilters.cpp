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

// Rows [firstRow, lastRow) and columns [firstCol, lastCol) of the cloud, each limited to it;
// nothing when the rectangle is empty.
void removeBand(const Parallel::AcceleratorView& view, Point* points, std::int64_t cols, std::int64_t firstRow,
    std::int64_t lastRow, std::int64_t firstCol, std::int64_t lastCol, std::int64_t rows)
{
    firstRow = std::clamp<std::int64_t>(firstRow, 0, rows);
    lastRow = std::clamp<std::int64_t>(lastRow, 0, rows);
    firstCol = std::clamp<std::int64_t>(firstCol, 0, cols);
    lastCol = std::clamp<std::int64_t>(lastCol, 0, cols);
    if (lastRow <= firstRow || lastCol <= firstCol)
        return;
    Point* const origin = points + firstRow * cols + firstCol;
    Parallel::parallelForEach(view, Extent<2>(int(lastRow - firstRow), int(lastCol - firstCol)),
        [=](Index<2> i) noexcept { remove(origin[std::int64_t(i[0]) * cols + i[1]]); });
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
    removeBand(view, points, cols, 0, top, 0, cols, rows);
    removeBand(view, points, cols, rows - std::int64_t(bottom), rows, 0, cols, rows);
    removeBand(view, points, cols, top, rows - std::int64_t(bottom), 0, left, rows);
    removeBand(view, points, cols, top, rows - std::int64_t(bottom), cols - std::int64_t(right), cols, rows);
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
