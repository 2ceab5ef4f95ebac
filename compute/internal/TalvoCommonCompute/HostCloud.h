#pragma once

// Host clouds the system makes from points it already has (a device cloud, a file): their
// storage is written once, on the compute device's threads, never first set to default points.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/PointCloud.h>

#include <cstddef>
#include <functional>

namespace Talvo::HostCloud {

// Sets points[begin, end) of the new cloud, each point of that share; called once per share,
// several shares at once for a large cloud. An exception from a share reaches the caller of
// write once the shares that run have ended.
using Share = std::function<void(Point* points, std::size_t begin, std::size_t end)>;

// A cloud of height x width whose every point `share` writes; the sizes are checked as by the
// PointCloud constructor.
TALVO_COMMON_API PointCloud write(std::size_t height, std::size_t width, const Share& share);

// A cloud of height x width whose points are unset but whose pages are mapped, on the compute
// threads: the caller writes every point, without page faults.
TALVO_COMMON_API PointCloud mapped(std::size_t height, std::size_t width);

} // namespace Talvo::HostCloud
