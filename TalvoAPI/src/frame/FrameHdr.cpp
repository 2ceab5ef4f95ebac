// The host side of HDR: the fused colours from the compute device, the geometry of the
// best-contrast input, the settings and state of the last frame.

#include <TalvoAPI/FrameHdr.h>

#include "hdr/HdrFusion.h"

#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/CpuLevel.h>
#include <TalvoParallel/ParallelForEach.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace Talvo::HDR::Detail {

namespace {

// The geometry of one point of a combination of `count` inputs, the inputs' points `at` in.
// x, y, z and contrast lie side by side at the front of a point: the tests pick the winning
// input without branches, and its four floats are copied as they are; a point no input measured
// takes them from `none`.
inline void pickPoint(const Point* const* in, std::size_t count, std::int64_t at, Point* out)
{
    static_assert(offsetof(Point, x) == 0 && offsetof(Point, contrast) == 3 * sizeof(float));
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    float none[4] = {nan, nan, nan, lowest};
    const Point* best = nullptr;
    float bestContrast = lowest;
    for (std::size_t k = 0; k < count; ++k) {
        const Point* const p = in[k] + at;
        const float z = p->z, contrast = p->contrast;
        const bool measured = z == z;
        const bool wins = measured && bestContrast < contrast;
        best = wins ? p : best;
        bestContrast = wins ? contrast : bestContrast;
        none[3] = !measured && none[3] < contrast ? contrast : none[3];
    }
    // Nothing measured: NaN coordinates and the highest contrast of all.
    const void* const from = best ? static_cast<const void*>(best) : static_cast<const void*>(none);
    std::memcpy(static_cast<void*>(out), from, 4 * sizeof(float));
}

using Words = std::uint32_t __attribute__((vector_size(32)));
using Floats = float __attribute__((vector_size(32)));
using Mask = std::int32_t __attribute__((vector_size(32)));

// Eight points are five vectors of eight words, word f of point p being word 5 p + f. Per vector,
// each word's point (spread) and whether it is a contrast or a colour.
// (Vectors pass by reference: passed by value they would take another calling convention at
// each processor level.)
template <int j> inline void spread(const Mask& perPoint, Mask& words)
{
    if constexpr (j == 0)
        words = __builtin_shufflevector(perPoint, perPoint, 0, 0, 0, 0, 0, 1, 1, 1);
    else if constexpr (j == 1)
        words = __builtin_shufflevector(perPoint, perPoint, 1, 1, 2, 2, 2, 2, 2, 3);
    else if constexpr (j == 2)
        words = __builtin_shufflevector(perPoint, perPoint, 3, 3, 3, 3, 4, 4, 4, 4);
    else if constexpr (j == 3)
        words = __builtin_shufflevector(perPoint, perPoint, 4, 5, 5, 5, 5, 5, 6, 6);
    else
        words = __builtin_shufflevector(perPoint, perPoint, 6, 6, 6, 7, 7, 7, 7, 7);
}
constexpr Mask kContrastWords[5] = {{0, 0, 0, -1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, -1, 0, 0}, {0, 0, -1, 0, 0, 0, 0, -1},
    {0, 0, 0, 0, -1, 0, 0, 0}, {0, -1, 0, 0, 0, 0, -1, 0}};
constexpr Mask kColourWords[5] = {{0, 0, 0, 0, -1, 0, 0, 0}, {0, -1, 0, 0, 0, 0, -1, 0}, {0, 0, 0, -1, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, -1, 0, 0}, {0, 0, -1, 0, 0, 0, 0, -1}};

// As pickPoint for the eight points `at` in, of `inputs` inputs, by vector selects: each input
// that wins a point replaces the whole point, and the colours already in `out` stay.
template <std::size_t inputs> inline void pickEight(const Point* const* in, std::int64_t at, Point* out)
{
    Words v[inputs][5];
    Mask wins[inputs];
    Floats best = Floats{} - std::numeric_limits<float>::infinity();
    Floats none = best;
    for (std::size_t k = 0; k < inputs; ++k) {
        std::memcpy(v[k], in[k] + at, sizeof v[k]);
        const Words* const w = v[k];
        // z is word 5 p + 2 of the run and the contrast word 5 p + 3.
        const Words zLow = __builtin_shufflevector(w[0], w[1], 2, 7, 12, 0, 0, 0, 0, 0);
        const Words zMiddle = __builtin_shufflevector(w[2], w[3], 1, 6, 11, 0, 0, 0, 0, 0);
        const Words zFront = __builtin_shufflevector(zLow, zMiddle, 0, 1, 2, 8, 9, 10, 0, 0);
        const Words zWords = __builtin_shufflevector(zFront, w[4], 0, 1, 2, 3, 4, 5, 8, 13);
        const Words cLow = __builtin_shufflevector(w[0], w[1], 3, 8, 13, 0, 0, 0, 0, 0);
        const Words cMiddle = __builtin_shufflevector(w[2], w[3], 2, 7, 12, 0, 0, 0, 0, 0);
        const Words cFront = __builtin_shufflevector(cLow, cMiddle, 0, 1, 2, 8, 9, 10, 0, 0);
        const Words cWords = __builtin_shufflevector(cFront, w[4], 0, 1, 2, 3, 4, 5, 9, 14);
        Floats z, contrast;
        std::memcpy(&z, &zWords, sizeof z);
        std::memcpy(&contrast, &cWords, sizeof contrast);
        const Mask measured = z == z;
        const Mask win = measured & (best < contrast);
        best = win ? contrast : best;
        none = (~measured & (none < contrast)) ? contrast : none;
        wins[k] = win;
    }
    Mask noneWords;
    std::memcpy(&noneWords, &none, sizeof noneWords);
    const std::uint32_t nanBits = 0x7fc00000u;
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    Words old[5];
    std::memcpy(old, out, sizeof old);
    Words o[5];
    const auto vector = [&]<int j>(std::integral_constant<int, j>) {
        Mask spreadNone;
        spread<j>(noneWords, spreadNone);
        Words word = kContrastWords[j] ? Words(spreadNone) : Words{} + nanBits;
        for (std::size_t k = 0; k < inputs; ++k) {
            Mask spreadWin;
            spread<j>(wins[k], spreadWin);
            word = spreadWin ? v[k][j] : word;
        }
        o[j] = kColourWords[j] ? old[j] : word;
    };
    vector(std::integral_constant<int, 0>());
    vector(std::integral_constant<int, 1>());
    vector(std::integral_constant<int, 2>());
    vector(std::integral_constant<int, 3>());
    vector(std::integral_constant<int, 4>());
    std::memcpy(out, o, sizeof o);
}

// The geometry of one row of a combination of `count` inputs, the inputs' row starting `first`
// points in. With `eights`, two and three inputs take vector selects eight points at a time:
// only AVX-512 has the two-vector shuffles they need in one instruction each, so below it the
// points go one at a time.
template <std::size_t fixed>
void pickGeometry(
    const Point* const* in, std::size_t count, std::int64_t first, std::int64_t cols, bool eights, Point* out)
{
    std::int64_t c = 0;
    if constexpr (fixed != 0)
        if (eights)
            for (; c + 8 <= cols; c += 8)
                pickEight<fixed>(in, first + c, out + c);
    for (; c < cols; ++c)
        pickPoint(in, count, first + c, out + c);
}

} // namespace

Frame combineFrames(const std::vector<std::reference_wrapper<const Frame>>& frames)
{
    // The handles keep the clouds alive while their views are in use.
    std::vector<DeviceCloud> clouds;
    std::vector<Parallel::ArrayView<Point, 2>> views;
    for (const Frame& frame : frames) {
        clouds.push_back(frame.deviceCloud());
        views.emplace_back(clouds.back().getImpl().cloud);
    }
    // The geometry of each row while the fusion reads that row of the inputs, in place of a
    // contrast reset and one copy per input: inputs in order, a strictly higher contrast wins, so
    // the earliest of equals does and a NaN contrast never does. A measured point (z not NaN)
    // wins over every unmeasured one, so that a point a filter removed from one exposure never
    // hides the measurement of another; a point no input measured keeps the highest contrast
    // with NaN coordinates. The clouds are whole arrays: row r starts r * cols points into each.
    std::vector<const Point*> inputs;
    for (const auto& view : views)
        inputs.push_back(view.data());
    const std::size_t count = inputs.size();
    const std::int64_t cols = views.empty() ? 0 : views.front().getExtent()[1];
    // Each row goes through the data-parallel layer, which runs it on the calling thread as
    // compiled for the processor level.
    const Parallel::AcceleratorView view
        = views.empty() ? Parallel::Accelerator().getDefaultView() : views.front().getAcceleratorView();
    const bool eights = Parallel::activeCpuLevel() == Parallel::CpuLevel::V4;
    const RowFinish geometry = [in = inputs.data(), count, cols, view, eights](int row, Point* out) {
        const std::int64_t first = std::int64_t(row) * cols;
        Parallel::parallelForEach(view, Parallel::Extent<1>(1), [=](Parallel::Index<1>) {
            switch (count) {
            case 2:
                return pickGeometry<2>(in, count, first, cols, eights, out);
            case 3:
                return pickGeometry<3>(in, count, first, cols, eights, out);
            default:
                return pickGeometry<0>(in, count, first, cols, eights, out);
            }
        });
    };
    Parallel::Array<Point, 2> result = combinePointClouds(views, geometry);

    Frame combined;
    combined.getImpl().setDeviceCloud(DeviceCloud(std::make_shared<DeviceCloudImpl>(std::move(result))));
    const Frame& last = frames.back();
    combined.getImpl().setState(last.state());
    combined.getImpl().setSettings(last.settings());
    return combined;
}

} // namespace Talvo::HDR::Detail
