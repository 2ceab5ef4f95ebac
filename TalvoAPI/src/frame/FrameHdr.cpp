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
        // x, y, z and contrast lie side by side at the front of a point: each input's four
        // move as one vector, the tests run on every lane at once, and selects keep the
        // winner's bits as they are.
        using Lanes = float __attribute__((vector_size(16)));
        using Mask = std::int32_t __attribute__((vector_size(16)));
        static_assert(offsetof(Point, x) == 0 && offsetof(Point, contrast) == 3 * sizeof(float));
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        constexpr float lowest = -std::numeric_limits<float>::infinity();
        constexpr Mask contrastLane{0, 0, 0, -1};
        const std::int64_t first = std::int64_t(row) * cols;
        for (std::int64_t c = 0; c < cols; ++c) {
            Lanes best = {nan, nan, nan, lowest};
            Lanes bestContrast = {lowest, lowest, lowest, lowest};
            Lanes unmeasured = bestContrast;
            Mask found{};
            for (std::size_t k = 0; k < count; ++k) {
                Lanes p;
                std::memcpy(&p, &in[k][first + c], sizeof p);
                const Lanes z = __builtin_shufflevector(p, p, 2, 2, 2, 2);
                const Lanes contrast = __builtin_shufflevector(p, p, 3, 3, 3, 3);
                const Mask measured = z == z;
                const Mask wins = measured & (bestContrast < contrast);
                best = wins ? p : best;
                bestContrast = wins ? contrast : bestContrast;
                found |= wins;
                unmeasured = (~measured & (unmeasured < contrast)) ? contrast : unmeasured;
            }
            // Nothing measured: NaN coordinates and the highest contrast of all.
            best = (contrastLane & ~found) ? unmeasured : best;
            std::memcpy(static_cast<void*>(out + c), &best, sizeof best);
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
