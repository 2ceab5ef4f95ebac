#pragma once

// New clouds whose points come from elsewhere (a device copy, a file) are written once, by
// whoever makes them, instead of being set to default points first and then overwritten.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/PointCloud.h>

#include <cstddef>

namespace Talvo {

class TALVO_COMMON_API PointCloudWriter {
public:
    // A cloud of height x width whose points are left unset: the caller writes every point
    // through dataPtr() before the cloud is read or handed on. The storage is not touched, so
    // its pages are mapped by the caller's first writes. Sizes are checked as by the
    // PointCloud constructor.
    static PointCloud unset(std::size_t height, std::size_t width);
};

} // namespace Talvo
