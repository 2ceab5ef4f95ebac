#pragma once

// New clouds whose points come from elsewhere (a device copy, a file) are written once, on
// several threads, instead of being set to default points first and then overwritten.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/PointCloud.h>

#include <cstddef>
#include <functional>

namespace Talvo {

class TALVO_COMMON_API PointCloudWriter {
public:
    // Sets points[begin, end) of the new cloud, each point of that share; called once per share,
    // the shares on several threads at once for a large cloud. An exception from a share reaches
    // the caller of write after every share ended.
    using Share = std::function<void(Point* points, std::size_t begin, std::size_t end)>;

    // A cloud of height x width whose every point `share` writes; the sizes are checked as by
    // the PointCloud constructor.
    static PointCloud write(std::size_t height, std::size_t width, const Share& share);
};

} // namespace Talvo
