#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Talvo {

// One measured point. The 20-byte layout is shared with device arrays, the viewer's vertices
// and the point files: field order, widths and colour packing never change.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float contrast = 0.0f;
    // (alpha << 24) | (red << 16) | (green << 8) | blue: in memory blue, green, red, alpha.
    std::uint32_t rgba = 0xff000000u;

    void setRgba(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
    {
        rgba = (std::uint32_t(alpha) << 24) | (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8)
            | std::uint32_t(blue);
    }
    void setRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) { setRgba(red, green, blue, 255); }
    void setContrast(float value) { contrast = value; }
    std::uint8_t red() const { return std::uint8_t(rgba >> 16); }
    std::uint8_t green() const { return std::uint8_t(rgba >> 8); }
    std::uint8_t blue() const { return std::uint8_t(rgba); }
};

static_assert(sizeof(Point) == 20);
static_assert(std::is_standard_layout_v<Point> && std::is_trivially_copyable_v<Point>);
static_assert(offsetof(Point, x) == 0 && offsetof(Point, y) == 4 && offsetof(Point, z) == 8
    && offsetof(Point, contrast) == 12 && offsetof(Point, rgba) == 16);

} // namespace Talvo
