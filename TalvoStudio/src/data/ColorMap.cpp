/*
 * Maps a value to a colour through a list of linear segments that lie end to end over an ascending
 * range. setup empties the list and then either pushes a single segment or feeds stops to addStop,
 * which splits segments in place. colorAt walks the list and interpolates in the first segment
 * that holds the value. Changing the range rebuilds the list, so stops added from outside are
 * lost.
 */
#include <TalvoStudio/ColorMap.h>

#include <cmath>
#include <limits>

namespace {

constexpr std::uint32_t blue = 0xFF0000FFu;
constexpr std::uint32_t red = 0xFFFF0000u;
constexpr std::uint32_t black = 0xFF000000u;
constexpr std::uint32_t white = 0xFFFFFFFFu;

std::uint32_t channel(std::uint32_t color, int shift) { return (color >> shift) & 0xFFu; }

} // namespace

ColorMap::ColorMap() { setup(-1000.0f, 1000.0f, Normal); }

bool ColorMap::nearlyEqual(float a, float b)
{
    // The tolerance grows with the size of the value, because float steps do: about 0.00006 at
    // 1000, but about 0.0000001 at 1.
    const float below = std::nextafter(a, -std::numeric_limits<float>::infinity());
    const float above = std::nextafter(a, std::numeric_limits<float>::infinity());
    return !(b < below) && !(b > above);
}

void ColorMap::setup(float minimum, float maximum, std::uint32_t kind)
{
    currentKind = kind;
    low = minimum;
    high = maximum;
    pieces.clear();
    switch (kind) {
    case BlackToWhite:
        belowColor = black;
        aboveColor = white;
        pieces.push_back({belowColor, aboveColor, low, high});
        return;
    case BlueToRed:
        belowColor = blue;
        aboveColor = red;
        pieces.push_back({belowColor, aboveColor, low, high});
        return;
    default:
        break;
    }
    // Both colours must be set before the first addStop, which reads them for the ends of the
    // range that it does not colour itself.
    belowColor = blue;
    aboveColor = red;
    // One percent of the range. For -1000 to 1000 it is 20, which puts the inner stops at -750,
    // -300, 0, 300 and 750.
    const float d = (maximum - minimum) / 100.0f;
    // This stop finds an empty list and creates one segment over the whole range; the inner stops
    // split it, and the last one recolours its upper end.
    addStop(minimum, blue);
    addStop(minimum + 12.5f * d, 0xFF0080FFu);
    addStop(minimum + 35.0f * d, 0xFF00FFFFu);
    addStop(minimum + 50.0f * d, 0xFF00FF00u);
    addStop(minimum + 65.0f * d, 0xFFFFFF00u);
    addStop(minimum + 87.5f * d, 0xFFFF8000u);
    addStop(maximum, red);
}

void ColorMap::setRange(float minimum, float maximum) { setup(minimum, maximum, currentKind); }

void ColorMap::addStop(float value, std::uint32_t color)
{
    if (pieces.empty()) {
        if (nearlyEqual(value, low)) {
            pieces.push_back({color, aboveColor, low, high});
        } else if (nearlyEqual(value, high)) {
            pieces.push_back({belowColor, color, low, high});
        } else {
            pieces.push_back({belowColor, color, low, value});
            pieces.push_back({color, aboveColor, value, high});
        }
        return;
    }
    // Indexes, not iterators: a split inserts into the list being walked.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        ColorMapSegment& segment = pieces[i];
        // A value on an inner boundary is the high end of one segment and the low end of the next.
        // The walk therefore goes on after a match, so that both get the colour and no jump
        // appears between them.
        if (nearlyEqual(value, segment.lowValue)) {
            segment.lowColor = color;
        } else if (nearlyEqual(value, segment.highValue)) {
            segment.highColor = color;
        } else if (segment.lowValue < value && value < segment.highValue) {
            // The upper half has to be copied before the segment's high end is overwritten. The
            // insert may move the elements, so `segment` must not be used after it. The new piece
            // is visited next and merely gets the same colour again.
            const ColorMapSegment upper{color, segment.highColor, value, segment.highValue};
            segment.highColor = color;
            segment.highValue = value;
            pieces.insert(pieces.begin() + std::ptrdiff_t(i) + 1, upper);
        }
    }
}

std::uint32_t ColorMap::colorAt(float value) const
{
    for (const ColorMapSegment& segment : pieces) {
        // Both ends are inclusive, so a value on a shared boundary is handled by the lower
        // segment.
        if (!(segment.lowValue <= value && value <= segment.highValue))
            continue;
        const float width = segment.highValue - segment.lowValue;
        // With equal minimum and maximum, the division below would be zero by zero.
        if (!(width > 0.0f))
            return segment.highColor;
        float t = (value - segment.lowValue) / width;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        std::uint32_t result = 0xFF000000u;
        for (int shift : {16, 8, 0}) {
            const float from = float(channel(segment.lowColor, shift));
            const float to = float(channel(segment.highColor, shift));
            // Truncation drops the fraction of the change, so the level stays on the side of the
            // low colour: at t = 0.25, 0 to 255 gives 63 and 255 to 0 gives 255 - 63 = 192.
            const int level = int(channel(segment.lowColor, shift)) + int(std::trunc((to - from) * t));
            result |= (std::uint32_t(level) & 0xFFu) << shift;
        }
        return result;
    }
    return value < low ? belowColor : aboveColor;
}

std::vector<std::uint32_t> ColorMap::colors() const
{
    std::vector<std::uint32_t> list;
    list.reserve(pieces.size() * 2);
    for (const ColorMapSegment& segment : pieces) {
        list.push_back(segment.lowColor);
        list.push_back(segment.highColor);
    }
    return list;
}

std::string ColorMap::kindName(std::uint32_t kind)
{
    switch (kind) {
    case Normal:
        return "Normal";
    case BlackToWhite:
        return "Black to white";
    case BlueToRed:
        return "Blue to red";
    default:
        return "Unknown";
    }
}

std::vector<std::uint32_t> ColorMap::kinds() { return {Normal, BlackToWhite, BlueToRed}; }
