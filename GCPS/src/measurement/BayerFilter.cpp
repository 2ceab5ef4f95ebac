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

namespace {

// Every sum of sixteenths lies within -3060 ... 7140: 16-bit lanes hold it exactly, twice as many
// to a vector as 32-bit ones.
using S = std::int16_t;

// Pairs of pixels of a row that a block handles: the row's stretch of the block split into its
// even and odd pixels, element k + 1 holding pair k, with the pair before and the pair after.
constexpr int kPairs = 128;

struct Split {
    S even[kPairs + 2];
    S odd[kPairs + 2];
};

inline void split(const std::uint8_t* row, int pairs, Split& s) noexcept
{
    for (int k = 0; k < pairs + 2; ++k) {
        s.even[k] = row[2 * k - 2];
        s.odd[k] = row[2 * k - 1];
    }
}

// The taps of the pixel of pair k of the given parity: rows two up, one up, the pixel's own,
// one down and two down.
struct Taps {
    S centre, left1, right1, left2, right2, up1, down1, up2, down2, diagonal;
};

template <bool Odd>
inline Taps tapsOf(const Split& u2, const Split& u1, const Split& m, const Split& d1, const Split& d2, int k) noexcept
{
    // Own parity at k + 1; the other parity's neighbours at k, k + 1 (even pixel) or k + 1,
    // k + 2 (odd pixel).
    const S* const own = Odd ? m.odd : m.even;
    const S* const other = Odd ? m.even : m.odd;
    const int before = Odd ? k + 1 : k;
    Taps t;
    t.centre = own[k + 1];
    t.left1 = other[before];
    t.right1 = other[before + 1];
    t.left2 = own[k];
    t.right2 = own[k + 2];
    t.up1 = (Odd ? u1.odd : u1.even)[k + 1];
    t.down1 = (Odd ? d1.odd : d1.even)[k + 1];
    t.up2 = (Odd ? u2.odd : u2.even)[k + 1];
    t.down2 = (Odd ? d2.odd : d2.even)[k + 1];
    const S* const u1Other = Odd ? u1.even : u1.odd;
    const S* const d1Other = Odd ? d1.even : d1.odd;
    t.diagonal = S(u1Other[before] + u1Other[before + 1] + d1Other[before] + d1Other[before + 1]);
    return t;
}

inline std::uint8_t clampSixteenths(S sixteenths) noexcept
{
    return std::uint8_t(std::clamp<S>(sixteenths, 0, 255 * 16 + 15) >> 4);
}

// A block of `pairs` pairs of one row: the red or blue site of each pair has parity RbOdd,
// the green site the other. A red or blue site keeps its own channel and takes green from the
// cross and the other of red and blue from the diagonals; a green site takes the channel of
// its row's red or blue sites from the row and the other from the column.
template <bool RbOdd, bool SecondRow>
void colourBlock(const Split& u2, const Split& u1, const Split& m, const Split& d1, const Split& d2, int pairs,
    std::uint8_t* __restrict red, std::uint8_t* __restrict green, std::uint8_t* __restrict blue) noexcept
{
    constexpr int rb = RbOdd ? 1 : 0, g = 1 - rb;
    for (int k = 0; k < pairs; ++k) {
        const Taps t = tapsOf<RbOdd>(u2, u1, m, d1, d2, k);
        const S far = S(t.up2 + t.down2 + t.left2 + t.right2);
        const S own = S(16 * t.centre);
        const S f1 = S(8 * t.centre + 4 * (t.left1 + t.right1 + t.up1 + t.down1) - 2 * far);
        const S f2 = S(12 * t.centre + 4 * t.diagonal - 3 * far);
        red[2 * k + rb] = clampSixteenths(SecondRow ? own : f2);
        green[2 * k + rb] = clampSixteenths(f1);
        blue[2 * k + rb] = clampSixteenths(SecondRow ? f2 : own);

        const Taps v = tapsOf<!RbOdd>(u2, u1, m, d1, d2, k);
        const S common = S(10 * v.centre - 2 * v.diagonal);
        const S f3 = S(common + 8 * (v.left1 + v.right1) - 2 * (v.left2 + v.right2) + (v.up2 + v.down2));
        const S f3t = S(common + 8 * (v.up1 + v.down1) - 2 * (v.up2 + v.down2) + (v.left2 + v.right2));
        red[2 * k + g] = clampSixteenths(SecondRow ? f3 : f3t);
        green[2 * k + g] = clampSixteenths(S(16 * v.centre));
        blue[2 * k + g] = clampSixteenths(SecondRow ? f3t : f3);
    }
}

} // namespace

void BayerFilter::apply(const std::uint8_t* in, DeviceImage& colour) const
{
    const Cells c = cells;
    if (colour.rows != c.imageRows || colour.cols != c.imageCols || colour.channels != 3)
        throw LogicException("The Bayer filter was prepared for another image size");
    std::uint8_t* const out = PackedBytes(*colour.data).bytes();
    const std::int64_t stride = c.imageCols;
    // One work item per image row of the cells, in blocks of pixel pairs: each pixel evaluates
    // only the two filters of its site. Each weight is a multiple of 1/16, so sums of sixteenths
    // in integers are the exact sums of the taps, and clamping to [0, 255] with truncation is a
    // shift.
    const int width = 2 * c.cols;
    Parallel::parallelForEach(view, Parallel::Extent<1>(2 * c.rows), [=](Parallel::Index<1> line) {
        const std::int64_t y = 2 + std::int64_t(line[0]);
        const bool secondRow = ((y - 2) & 1) == c.secondRow;
        // The first columns hold the red or blue sites of the second rows and the green sites
        // of the others.
        const bool rbOdd = secondRow ? c.firstCol == 1 : c.firstCol == 0;
        const std::uint8_t* const m = in + y * stride + 2;
        std::uint8_t* const target = out + 3 * (y * stride + 2);
        for (int x0 = 0; x0 < width; x0 += 2 * kPairs) {
            const int pairs = std::min(kPairs, (width - x0) / 2);
            Split u2, u1, centre, d1, d2;
            split(m + x0 - 2 * stride, pairs, u2);
            split(m + x0 - stride, pairs, u1);
            split(m + x0, pairs, centre);
            split(m + x0 + stride, pairs, d1);
            split(m + x0 + 2 * stride, pairs, d2);
            std::uint8_t red[2 * kPairs], green[2 * kPairs], blue[2 * kPairs];
            if (rbOdd && secondRow)
                colourBlock<true, true>(u2, u1, centre, d1, d2, pairs, red, green, blue);
            else if (rbOdd)
                colourBlock<true, false>(u2, u1, centre, d1, d2, pairs, red, green, blue);
            else if (secondRow)
                colourBlock<false, true>(u2, u1, centre, d1, d2, pairs, red, green, blue);
            else
                colourBlock<false, false>(u2, u1, centre, d1, d2, pairs, red, green, blue);
            std::uint8_t* const rgb = target + 3 * x0;
            for (int j = 0; j < 2 * pairs; ++j) {
                rgb[3 * j] = red[j];
                rgb[3 * j + 1] = green[j];
                rgb[3 * j + 2] = blue[j];
            }
        }
    });
}

} // namespace Talvo
