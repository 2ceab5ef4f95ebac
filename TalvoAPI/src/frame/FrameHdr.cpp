// The host side of HDR: the fused colours from the compute device, the geometry of the
// best-contrast input, the settings and state of the last frame.

#include <TalvoAPI/FrameHdr.h>

#include "hdr/HdrFusion.h"

#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/ParallelForEach.h>

#include <cmath>
#include <limits>
#include <memory>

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
    Parallel::Array<Point, 2> result = combinePointClouds(views);

    // One pass in place of a contrast reset and one copy per input: inputs in order, a strictly
    // higher contrast wins, so the earliest of equals does and a NaN contrast never does. A
    // measured point (z not NaN) wins over every unmeasured one, so that a point a filter removed
    // from one exposure never hides the measurement of another; a point no input measured keeps
    // the highest contrast with NaN coordinates.
    const int count = int(views.size());
    std::vector<const Point*> inputs;
    for (const auto& view : views)
        inputs.push_back(view.data());
    const Point* const* const in = inputs.data();
    Point* const out = result.data();
    const std::int64_t cols = result.getExtent()[1];
    Parallel::parallelForEach(result.getAcceleratorView(), result.getExtent(), [=](Parallel::Index<2> i) noexcept {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        const std::int64_t at = std::int64_t(i[0]) * cols + i[1];
        float best = -std::numeric_limits<float>::infinity();
        float unmeasured = best;
        const Point* winner = nullptr;
        for (int k = 0; k < count; ++k) {
            const Point& p = in[k][at];
            if (std::isnan(p.z)) {
                unmeasured = unmeasured < p.contrast ? p.contrast : unmeasured;
            } else if (best < p.contrast) {
                best = p.contrast;
                winner = &p;
            }
        }
        Point& q = out[at];
        q.x = winner ? winner->x : nan;
        q.y = winner ? winner->y : nan;
        q.z = winner ? winner->z : nan;
        q.contrast = winner ? best : unmeasured;
    });

    Frame combined;
    combined.getImpl().setDeviceCloud(DeviceCloud(std::make_shared<DeviceCloudImpl>(std::move(result))));
    const Frame& last = frames.back();
    combined.getImpl().setState(last.state());
    combined.getImpl().setSettings(last.settings());
    return combined;
}

} // namespace Talvo::HDR::Detail
