// The host side of HDR: the fused colours from the compute device, the geometry of the
// best-contrast input, the settings and state of the last frame.

#include <TalvoAPI/FrameHdr.h>

#include "hdr/HdrFusion.h"

#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <cmath>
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
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        const std::int64_t first = std::int64_t(row) * cols;
        for (std::int64_t c = 0; c < cols; ++c) {
            // Selects instead of branches: which input wins varies from point to point.
            float best = -std::numeric_limits<float>::infinity();
            float unmeasured = best;
            float x = nan, y = nan, z = nan;
            bool found = false;
            for (std::size_t k = 0; k < count; ++k) {
                const Point& p = in[k][first + c];
                const bool measured = !std::isnan(p.z);
                const bool wins = measured && best < p.contrast;
                best = wins ? p.contrast : best;
                x = wins ? p.x : x;
                y = wins ? p.y : y;
                z = wins ? p.z : z;
                found = found || wins;
                unmeasured = !measured && unmeasured < p.contrast ? p.contrast : unmeasured;
            }
            Point& q = out[c];
            q.x = x;
            q.y = y;
            q.z = z;
            q.contrast = found ? best : unmeasured;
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
