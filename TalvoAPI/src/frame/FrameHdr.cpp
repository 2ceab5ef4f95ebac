// The host side of HDR: the fused colours from the compute device, the geometry of the
// best-contrast input, the settings and state of the last frame.

#include <TalvoAPI/FrameHdr.h>

#include "hdr/HdrFusion.h"

#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Talvo::HDR::Detail {

namespace {

// The geometry of one row of a combination of `count` inputs (fixed when `fixed` is not 0, so
// that the loop over the inputs unrolls), inputs' row starting `first` points in. x, y, z and
// contrast lie side by side at the front of a point: per point the tests pick the winning input
// without branches, and its four floats are copied as they are; a point no input measured
// takes them from `none`.
template <std::size_t fixed>
void pickGeometry(const Point* const* in, std::size_t count, std::int64_t first, std::int64_t cols, Point* out)
{
    static_assert(offsetof(Point, x) == 0 && offsetof(Point, contrast) == 3 * sizeof(float));
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    const std::size_t inputs = fixed != 0 ? fixed : count;
    for (std::int64_t c = 0; c < cols; ++c) {
        float none[4] = {nan, nan, nan, lowest};
        const Point* best = nullptr;
        float bestContrast = lowest;
        for (std::size_t k = 0; k < inputs; ++k) {
            const Point* const p = in[k] + first + c;
            const float z = p->z, contrast = p->contrast;
            const bool measured = z == z;
            const bool wins = measured && bestContrast < contrast;
            best = wins ? p : best;
            bestContrast = wins ? contrast : bestContrast;
            none[3] = !measured && none[3] < contrast ? contrast : none[3];
        }
        // Nothing measured: NaN coordinates and the highest contrast of all.
        const void* const from = best ? static_cast<const void*>(best) : static_cast<const void*>(none);
        std::memcpy(static_cast<void*>(out + c), from, 4 * sizeof(float));
    }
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
    const RowFinish geometry = [in = inputs.data(), count, cols](int row, Point* out) {
        const std::int64_t first = std::int64_t(row) * cols;
        switch (count) {
        case 2:
            return pickGeometry<2>(in, count, first, cols, out);
        case 3:
            return pickGeometry<3>(in, count, first, cols, out);
        default:
            return pickGeometry<0>(in, count, first, cols, out);
        }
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
