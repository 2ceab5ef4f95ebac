#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Point.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Talvo {

struct PointCloudImpl {
    std::vector<Point> points;
    std::int32_t height = 0;
    std::int32_t width = 0;
};

// An organised grid of points, row-major: the point of row r and column c is r * width + c.
// Copies share the points; clone() makes an independent copy. Element access is unchecked.
class TALVO_COMMON_API PointCloud {
public:
    PointCloud();
    // ArgumentOutOfRangeException when height, width or their product exceeds INT32_MAX.
    PointCloud(std::size_t height, std::size_t width);

    Point& operator()(std::size_t row, std::size_t col) { return impl->points.data()[index(row, col)]; }
    const Point& operator()(std::size_t row, std::size_t col) const { return impl->points.data()[index(row, col)]; }
    Point& operator()(std::size_t i) { return impl->points.data()[std::int32_t(i)]; }
    const Point& operator()(std::size_t i) const { return impl->points.data()[std::int32_t(i)]; }

    // Null for a cloud that never held points.
    Point* dataPtr() { return impl->points.data(); }
    const Point* dataPtr() const { return impl->points.data(); }

    std::size_t height() const { return std::size_t(std::int64_t(impl->height)); }
    std::size_t width() const { return std::size_t(std::int64_t(impl->width)); }
    std::size_t size() const { return std::size_t(std::int64_t(impl->height) * impl->width); }
    bool isEmpty() const { return size() == 0; }

    // Keeps the points in storage order; the dimensions always agree with the points kept,
    // also when the allocation fails.
    void resize(std::size_t height, std::size_t width);
    PointCloud clone() const;

private:
    std::ptrdiff_t index(std::size_t row, std::size_t col) const
    {
        return std::int32_t(std::uint32_t(impl->width) * std::uint32_t(row) + std::uint32_t(col));
    }

    std::shared_ptr<PointCloudImpl> impl;
};

} // namespace Talvo
