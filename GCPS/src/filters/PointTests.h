#pragma once

// The per-point tests of the point filters, inline so that every pass that runs them (the
// filters' own pass and the decode's last row pass, which filters each row before it writes
// it) gets them compiled for its processor level.

#include "filters/PointFilters.h"

#include <TalvoParallel/KernelLevel.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Talvo::Filters {

// The filters of a setting for a rows x cols cloud. Every decision is taken from the points as
// they were before the filters ran.
struct PointTests {
    std::int64_t rows, cols;
    // The border bands limited to the cloud: whole rows above topEnd and from bottomStart on;
    // columns below leftEnd and from rightStart on in the rows between.
    std::int64_t topEnd, bottomStart, leftEnd, rightStart;
    bool outliers, depthAndContrast;
    float threshold, minZ, maxZ, contrast;

    static PointTests of(const PointFilterSettings& s, std::int64_t rows, std::int64_t cols) noexcept
    {
        return {rows, cols, std::clamp<std::int64_t>(s.top, 0, rows),
            std::clamp<std::int64_t>(rows - std::int64_t(s.bottom), 0, rows), std::clamp<std::int64_t>(s.left, 0, cols),
            std::clamp<std::int64_t>(cols - std::int64_t(s.right), 0, cols), s.outliers && rows >= 2 && cols >= 2,
            s.depthAndContrast, s.outlierThreshold, s.minZ, s.maxZ, s.contrastThreshold};
    }

    // Row r's points are compared with the row below.
    bool tested(std::int64_t r) const noexcept { return outliers && r + 1 < rows; }
    // Row r lies outside the top and bottom bands.
    bool rowKept(std::int64_t r) const noexcept { return r >= topEnd && r < bottomStart; }
};

// One field array each, element 0 at the run's first column. A tested run's own arrays hold one
// point more than the run, its right neighbour; the last column's does not count, so at the end
// of a row any value may stand there.
struct PointFields {
    const float* x;
    const float* y;
    const float* z;
    const float* contrast;
};

// The bits of the quiet NaN a removed point holds in x, y and z.
inline constexpr std::uint32_t kRemovedBits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());

// The decisions for columns [first, first + count) of row `p` (with `down` the row below when
// Tested) into out[0 ...]: with Changes, 1 where the point is removed and does not hold the
// removed point's x, y and z already, else 0; without, 1 where the point is kept.
template <bool Tested, bool DepthAndContrast, bool Changes>
TALVO_KERNEL_INLINE void testRun(const PointTests& t, const PointFields& p, const PointFields& down, std::int64_t first,
    std::int32_t count, bool rowKept, std::int32_t* __restrict out) noexcept
{
    // Column tests in 32 bits, which the baseline instruction set compares in vectors; a cloud
    // holds fewer than 2^31 points.
    const auto from = std::int32_t(first), last = std::int32_t(t.cols - 1);
    const auto leftEnd = std::int32_t(t.leftEnd), rightStart = std::int32_t(t.rightStart);
    const float threshold = t.threshold, minZ = t.minZ, maxZ = t.maxZ, contrast = t.contrast;
    const float *const x = p.x, *const y = p.y, *const z = p.z, *const c = p.contrast;
    const float *const dx = down.x, *const dy = down.y, *const dz = down.z;
#pragma omp simd
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t col = from + i;
        std::int32_t keep = std::int32_t(rowKept) & std::int32_t(col >= leftEnd) & std::int32_t(col < rightStart);
        if constexpr (DepthAndContrast)
            keep = keep & std::int32_t(c[i] >= contrast) & std::int32_t(z[i] >= minZ) & std::int32_t(!(z[i] > maxZ));
        if constexpr (Tested) {
            const float ux = dx[i] - x[i], uy = dy[i] - y[i], uz = dz[i] - z[i];
            const float rx = x[i + 1] - x[i], ry = y[i + 1] - y[i], rz = z[i + 1] - z[i];
            const float dD = std::sqrt(ux * ux + uy * uy + uz * uz);
            const float dR = std::sqrt(rx * rx + ry * ry + rz * rz);
            // False for a NaN distance or threshold.
            keep = keep & (std::int32_t((dD <= threshold) & (dR <= threshold)) | std::int32_t(col == last));
        }
        if constexpr (Changes) {
            const std::int32_t removedAlready = std::int32_t(std::bit_cast<std::uint32_t>(x[i]) == kRemovedBits)
                & std::int32_t(std::bit_cast<std::uint32_t>(y[i]) == kRemovedBits)
                & std::int32_t(std::bit_cast<std::uint32_t>(z[i]) == kRemovedBits);
            out[i] = (keep | removedAlready) ^ 1;
        } else {
            out[i] = keep;
        }
    }
}

// The fields of a whole row of points, held by a pass until the row below it is known; x, y and
// z change in place. Each array has cols + 1 elements.
struct RowOfPoints {
    float* x;
    float* y;
    float* z;
    float* contrast;
};

// Removes the points of row r that the filters remove, in place: x, y and z become the quiet
// NaN. `below` is row r + 1 as it was before the filters, or null for the cloud's last row.
TALVO_KERNEL_INLINE void filterRow(const PointTests& t, std::int64_t r, const RowOfPoints& row, const RowOfPoints* below) noexcept
{
    constexpr std::int32_t run = 256;
    const bool tested = below != nullptr && t.tested(r);
    const bool rowKept = t.rowKept(r);
    const PointFields none{};
    for (std::int64_t from = 0; from < t.cols; from += run) {
        const auto count = std::int32_t(std::min<std::int64_t>(run, t.cols - from));
        const PointFields p{row.x + from, row.y + from, row.z + from, row.contrast + from};
        const PointFields down
            = tested ? PointFields{below->x + from, below->y + from, below->z + from, nullptr} : none;
        std::int32_t keep[run];
        if (tested && t.depthAndContrast)
            testRun<true, true, false>(t, p, down, from, count, rowKept, keep);
        else if (tested)
            testRun<true, false, false>(t, p, down, from, count, rowKept, keep);
        else if (t.depthAndContrast)
            testRun<false, true, false>(t, p, down, from, count, rowKept, keep);
        else
            testRun<false, false, false>(t, p, down, from, count, rowKept, keep);
        constexpr float removed = std::bit_cast<float>(kRemovedBits);
        float *const x = row.x + from, *const y = row.y + from, *const z = row.z + from;
        for (std::int32_t i = 0; i < count; ++i) {
            x[i] = keep[i] != 0 ? x[i] : removed;
            y[i] = keep[i] != 0 ? y[i] : removed;
            z[i] = keep[i] != 0 ? z[i] : removed;
        }
    }
}

} // namespace Talvo::Filters
