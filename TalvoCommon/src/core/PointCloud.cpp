#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/PointCloud.h>

#include <limits>

namespace Talvo {

namespace {

// Sizes come from files and drivers: refuse what a 32-bit element count cannot index.
std::size_t checkedCount(std::size_t height, std::size_t width)
{
    constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
    if (height > limit)
        throw ArgumentOutOfRangeException("height", std::uint64_t(height), std::uint64_t(0), limit);
    if (width > limit)
        throw ArgumentOutOfRangeException("width", std::uint64_t(width), std::uint64_t(0), limit);
    const std::uint64_t count = std::uint64_t(height) * std::uint64_t(width);
    if (count > limit)
        throw ArgumentOutOfRangeException("height * width", count, std::uint64_t(0), limit);
    return std::size_t(count);
}

} // namespace

PointCloud::PointCloud() : impl(std::make_shared<PointCloudImpl>()) {}

PointCloud::PointCloud(std::size_t height, std::size_t width) : impl(std::make_shared<PointCloudImpl>())
{
    impl->points.resize(checkedCount(height, width));
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

void PointCloud::resize(std::size_t height, std::size_t width)
{
    impl->points.resize(checkedCount(height, width));
    impl->height = std::int32_t(height);
    impl->width = std::int32_t(width);
}

PointCloud PointCloud::clone() const
{
    PointCloud copy;
    *copy.impl = *impl;
    return copy;
}

} // namespace Talvo
