#include "measurement/BayerFilter.h"

#include "GcpsText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoParallel/ParallelForEach.h>

#include <algorithm>
#include <array>

namespace Talvo {

void BayerFilter::prepare(std::uint32_t rows, std::uint32_t cols, const Parallel::AcceleratorView& on)
{
    // Row and column offsets within a cell by layout: first rows, first columns, second rows,
    // second columns (0 the even line of the cell, 1 the odd one).
    static constexpr std::int32_t kOffsets[4][4] = {{1, 1, 0, 0}, {1, 0, 0, 1}, {0, 1, 1, 0}, {0, 0, 1, 1}};
    if (layout_ > 3)
        throw LogicException(Gcps::format("Invalid BayerLayout = %i", layout_));
    Cells next;
    next.imageRows = rows;
    next.imageCols = cols;
    // Signed, so that images smaller than the border give no cells instead of wrapping.
    next.rows = std::int32_t(std::max<std::int64_t>(0, (std::int64_t(rows) - 4) / 2));
    next.cols = std::int32_t(std::max<std::int64_t>(0, (std::int64_t(cols) - 4) / 2));
    next.firstRow = kOffsets[layout_][0];
    next.firstCol = kOffsets[layout_][1];
    next.secondRow = kOffsets[layout_][2];
    next.secondCol = kOffsets[layout_][3];
    cells = next;
    view = on;
}

void BayerFilter::apply(const DeviceImage& raw, DeviceImage& colour) const
{
    if (raw.rows != cells.imageRows || raw.cols != cells.imageCols || raw.channels != 1)
        throw LogicException("The Bayer filter was prepared for another image size");
    apply(PackedBytes(*raw.data).bytes(), colour);
}

void BayerFilter::apply(const std::uint8_t* in, DeviceImage& colour) const
{
    const Cells c = cells;
    if (colour.rows != c.imageRows || colour.cols != c.imageCols || colour.channels != 3)
        throw LogicException("The Bayer filter was prepared for another image size");
    std::uint8_t* const out = PackedBytes(*colour.data).bytes();
    const std::int64_t stride = c.imageCols;
    // One work item per image row of the cells: every filter is evaluated at every pixel of the
    // row from contiguous loads, and each pixel keeps the filters of its site. Each weight is a
    // multiple of 1/16, so sums of sixteenths in integers are the exact sums of the taps, and
    // clamping to [0, 255] with truncation is a shift.
    const int width = 2 * c.cols;
    Parallel::parallelForEach(view, Parallel::Extent<1>(2 * c.rows), [=](Parallel::Index<1> line) {
        const std::int64_t y = 2 + std::int64_t(line[0]);
        const bool secondRow = ((y - 2) & 1) == c.secondRow;
        const std::uint8_t* const m = in + y * stride + 2;
        const std::uint8_t* const u1 = m - stride;
        const std::uint8_t* const u2 = m - 2 * stride;
        const std::uint8_t* const d1 = m + stride;
        const std::uint8_t* const d2 = m + 2 * stride;
        std::uint8_t* const target = out + 3 * (y * stride + 2);
        constexpr int block = 256;
        for (int x0 = 0; x0 < width; x0 += block) {
            const int n = std::min(block, width - x0);
            std::uint8_t red[block], green[block], blue[block];
            for (int j = x0; j < x0 + n; ++j) {
                // Every sum lies within -3060 ... 7140: 16-bit lanes hold it exactly, twice as
                // many to a vector as 32-bit ones.
                using S = std::int16_t;
                const S centre = m[j];
                const S left1 = m[j - 1], right1 = m[j + 1], left2 = m[j - 2], right2 = m[j + 2];
                const S up1 = u1[j], down1 = d1[j], up2 = u2[j], down2 = d2[j];
                const S diagonal = S(u1[j - 1] + u1[j + 1] + d1[j - 1] + d1[j + 1]);
                const S far = S(up2 + down2 + left2 + right2);
                const S f1 = S(8 * centre + 4 * (left1 + right1 + up1 + down1) - 2 * far);
                const S f2 = S(12 * centre + 4 * diagonal - 3 * far);
                const S common = S(10 * centre - 2 * diagonal);
                const S f3 = S(common + 8 * (left1 + right1) - 2 * (left2 + right2) + (up2 + down2));
                const S f3t = S(common + 8 * (up1 + down1) - 2 * (up2 + down2) + (left2 + right2));
                const auto clamp
                    = [](S sixteenths) { return std::uint8_t(std::clamp<S>(sixteenths, 0, 255 * 16 + 15) >> 4); };
                const bool firstColumn = (j & 1) == c.firstCol;
                const S own = S(16 * centre);
                S r, g, b;
                if (secondRow) {
                    r = firstColumn ? own : f3;
                    g = firstColumn ? f1 : own;
                    b = firstColumn ? f2 : f3t;
                } else {
                    r = firstColumn ? f3t : f2;
                    g = firstColumn ? own : f1;
                    b = firstColumn ? f3 : own;
                }
                red[j - x0] = clamp(r);
                green[j - x0] = clamp(g);
                blue[j - x0] = clamp(b);
            }
            std::uint8_t* const rgb = target + 3 * x0;
            for (int j = 0; j < n; ++j) {
                rgb[3 * j] = red[j];
                rgb[3 * j + 1] = green[j];
                rgb[3 * j + 2] = blue[j];
            }
        }
    });
}

} // namespace Talvo
