#include "measurement/BayerFilter.h"

#include "GcpsText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoParallel/ParallelForEach.h>

#include <algorithm>
#include <array>

namespace Talvo {
namespace {

struct Tap {
    int row;
    int col;
    float weight;
};

// Green at a red or blue site.
constexpr std::array<Tap, 9> kF1{{{0, -2, -1.0f / 8}, {0, -1, 1.0f / 4}, {0, 0, 1.0f / 2}, {0, 1, 1.0f / 4},
    {0, 2, -1.0f / 8}, {-2, 0, -1.0f / 8}, {-1, 0, 1.0f / 4}, {1, 0, 1.0f / 4}, {2, 0, -1.0f / 8}}};
// Red at a blue site, blue at a red site.
constexpr std::array<Tap, 9> kF2{{{-2, 0, -3.0f / 16}, {-1, -1, 1.0f / 4}, {-1, 1, 1.0f / 4}, {0, -2, -3.0f / 16},
    {0, 0, 3.0f / 4}, {0, 2, -3.0f / 16}, {1, -1, 1.0f / 4}, {1, 1, 1.0f / 4}, {2, 0, -3.0f / 16}}};
// The colour of the left and right neighbours at a green site.
constexpr std::array<Tap, 11> kF3{{{-2, 0, 1.0f / 16}, {-1, -1, -1.0f / 8}, {-1, 1, -1.0f / 8}, {0, -2, -1.0f / 8},
    {0, -1, 1.0f / 2}, {0, 0, 5.0f / 8}, {0, 1, 1.0f / 2}, {0, 2, -1.0f / 8}, {1, -1, -1.0f / 8}, {1, 1, -1.0f / 8},
    {2, 0, 1.0f / 16}}};

// The same taps with rows and columns swapped: the colour of the upper and lower neighbours.
template <std::size_t N> constexpr std::array<Tap, N> transposed(const std::array<Tap, N>& taps)
{
    std::array<Tap, N> result{};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = {taps[i].col, taps[i].row, taps[i].weight};
    return result;
}
constexpr std::array<Tap, 11> kF3t = transposed(kF3);

// The filter at the pixel `centre` of a raw image with `stride` bytes a row, clamped to a
// byte and truncated.
template <std::size_t N>
inline std::uint32_t filter(
    const std::uint8_t* raw, std::int64_t centre, std::int64_t stride, const std::array<Tap, N>& taps)
{
    float sum = 0.0f;
    for (const Tap& tap : taps)
        sum += tap.weight * float(raw[centre + tap.row * stride + tap.col]);
    return std::uint32_t(std::clamp(sum, 0.0f, 255.0f));
}

} // namespace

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
    const std::uint8_t* const in = PackedBytes(*raw.data).bytes();
    const PackedBytes out(*colour.data);
    const std::int64_t stride = raw.cols;
    const Cells c = cells;
    if (raw.rows != c.imageRows || raw.cols != c.imageCols || raw.channels != 1 || colour.rows != raw.rows
        || colour.cols != raw.cols || colour.channels != 3)
        throw LogicException("The Bayer filter was prepared for another image size");
    const auto store = [out](std::int64_t pixel, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
        out.set(3 * pixel, red);
        out.set(3 * pixel + 1, green);
        out.set(3 * pixel + 2, blue);
    };
    // One work item per cell writes the four sites of the cell; the cells are disjoint.
    Parallel::parallelForEach(view, Parallel::Extent<2>(c.rows, c.cols), [=](Parallel::Index<2> i) noexcept {
        const std::int64_t top = 2 + 2 * std::int64_t(i[0]);
        const std::int64_t left = 2 + 2 * std::int64_t(i[1]);
        const std::int64_t greenRed = (top + c.secondRow) * stride + left + c.secondCol;
        const std::int64_t red = (top + c.secondRow) * stride + left + c.firstCol;
        const std::int64_t blue = (top + c.firstRow) * stride + left + c.secondCol;
        const std::int64_t greenBlue = (top + c.firstRow) * stride + left + c.firstCol;
        store(greenRed, filter(in, greenRed, stride, kF3), in[greenRed], filter(in, greenRed, stride, kF3t));
        store(red, in[red], filter(in, red, stride, kF1), filter(in, red, stride, kF2));
        store(blue, filter(in, blue, stride, kF2), filter(in, blue, stride, kF1), in[blue]);
        store(greenBlue, filter(in, greenBlue, stride, kF3t), in[greenBlue], filter(in, greenBlue, stride, kF3));
    });
}

} // namespace Talvo
