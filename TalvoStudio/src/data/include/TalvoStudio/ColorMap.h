#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One linear piece of a colour map; colours 0xAARRGGBB.
struct ColorMapSegment {
    std::uint32_t lowColor;
    std::uint32_t highColor;
    float lowValue;
    float highValue;
};

// Turns a depth value into an opaque colour: linear along ascending segments inside the range,
// fixed colours below and above it (NaN takes the colour above).
class ColorMap {
public:
    enum Kind : std::uint32_t { Normal = 0, BlackToWhite = 1, BlueToRed = 2 };

    // Normal over -1000 to 1000.
    ColorMap();

    // Rebuilds the map; a kind other than the three builds the Normal map.
    void setup(float minimum, float maximum, std::uint32_t kind);
    // setup with the current kind.
    void setRange(float minimum, float maximum);

    std::uint32_t colorAt(float value) const;
    // The low and the high colour of every segment, segment by segment.
    std::vector<std::uint32_t> colors() const;

    float minimum() const { return low; }
    float maximum() const { return high; }
    float span() const { return high - low; }
    std::uint32_t kind() const { return currentKind; }
    const std::vector<ColorMapSegment>& segments() const { return pieces; }

    // "Normal", "Black to white", "Blue to red", else "Unknown".
    static std::string kindName(std::uint32_t kind);
    // The kinds in the order a user picks them.
    static std::vector<std::uint32_t> kinds();

    // Splits the segment that holds the value, or recolours a segment end that lies within
    // one float step of it.
    void addStop(float value, std::uint32_t color);
    // Whether b lies within one float step of a.
    static bool nearlyEqual(float a, float b);

private:
    std::uint32_t currentKind = Normal;
    float low = -1000.0f;
    float high = 1000.0f;
    std::uint32_t belowColor = 0;
    std::uint32_t aboveColor = 0;
    std::vector<ColorMapSegment> pieces;
};
