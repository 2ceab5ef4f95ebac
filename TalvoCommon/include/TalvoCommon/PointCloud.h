#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Point.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace Talvo {

// Frees the storage of a cloud's points, which PointCloud.cpp makes with this alignment.
struct PointStorageRelease {
    std::size_t alignment = alignof(Point);
    void operator()(Point* points) const noexcept { ::operator delete(points, std::align_val_t(alignment)); }
};

struct PointCloudImpl {
    // Storage of `capacity` points; the first height * width are the cloud's.
    std::unique_ptr<Point[], PointStorageRelease> points;
    std::size_t capacity = 0;
    std::int32_t height = 0;
    std::int32_t width = 0;
};

class PointCloudWriter;

// An organised grid of points, row-major: the point of row r and column c is r * width + c.
// Copies share the points; clone() makes an independent copy. Element access is unchecked.
class TALVO_COMMON_API PointCloud {
public:
    PointCloud();
    // ArgumentOutOfRangeException when height, width or their product exceeds INT32_MAX.
    PointCloud(std::size_t height, std::size_t width);

    Point& operator()(std::size_t row, std::size_t col) { return impl->points.get()[index(row, col)]; }
    const Point& operator()(std::size_t row, std::size_t col) const { return impl->points.get()[index(row, col)]; }
    Point& operator()(std::size_t i) { return impl->points.get()[std::int32_t(i)]; }
    const Point& operator()(std::size_t i) const { return impl->points.get()[std::int32_t(i)]; }

    // Null for a cloud that never held points.
    Point* dataPtr() { return impl->points.get(); }
    const Point* dataPtr() const { return impl->points.get(); }

    std::size_t height() const { return std::size_t(std::int64_t(impl->height)); }
    std::size_t width() const { return std::size_t(std::int64_t(impl->width)); }
    std::size_t size() const { return std::size_t(std::int64_t(impl->height) * impl->width); }
    bool isEmpty() const { return size() == 0; }

    // Keeps the points in storage order; the dimensions always agree with the points kept,
    // also when the allocation fails.
    void resize(std::size_t height, std::size_t width);
    PointCloud clone() const;

private:
    friend class PointCloudWriter;

    std::ptrdiff_t index(std::size_t row, std::size_t col) const
    {
        return std::int32_t(std::uint32_t(impl->width) * std::uint32_t(row) + std::uint32_t(col));
    }

    std::shared_ptr<PointCloudImpl> impl;
};

} // namespace Talvo
