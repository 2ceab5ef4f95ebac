// Depth colour maps: colours inside, at the ends of and outside the range, the segments each
// kind builds, and degenerate ranges.

#include <TalvoStudio/ColorMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A range, a value in it or outside it, and the colour expected as 0xAARRGGBB.
struct ColorCase {
    std::uint32_t kind;
    float minimum, maximum, value;
    std::uint32_t expected;
};

// Values below the range take the lowest colour, and values above it or NaN the highest. Between
// the ends the truncated change is added to the segment's low colour. Blue to red at 25 of 100
// changes by 63 of 255, so red is 0x3F and blue is 255 - 63 = 192, or 0xC0.
TEST(ColorMap, ColorsAcrossTheRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ColorCase cases[] = {
        // Channels are truncated: 255 x 0.5 gives 127.
        {ColorMap::BlackToWhite, 0, 100, 50, 0xFF7F7F7Fu},
        {ColorMap::BlackToWhite, 0, 100, 100, 0xFFFFFFFFu},
        {ColorMap::BlackToWhite, 0, 100, 0, 0xFF000000u},
        {ColorMap::BlackToWhite, 0, 100, -1, 0xFF000000u},
        {ColorMap::BlackToWhite, 0, 100, 101, 0xFFFFFFFFu},
        {ColorMap::BlackToWhite, 0, 100, nan, 0xFFFFFFFFu},
        {ColorMap::BlueToRed, 0, 100, 25, 0xFF3F00C0u},
        {ColorMap::BlueToRed, 0, 100, -5, 0xFF0000FFu},
        // 50 ends the cyan-to-green segment.
        {ColorMap::Normal, 0, 100, 50, 0xFF00FF00u},
        {ColorMap::Normal, 0, 100, 6.25f, 0xFF0040FFu},
        {ColorMap::Normal, 0, 100, 0, 0xFF0000FFu},
        {ColorMap::Normal, 0, 100, 100, 0xFFFF0000u},
        {ColorMap::Normal, 0, 100, 93.75f, 0xFFFF4000u},
        {ColorMap::Normal, 0, 100, -0.5f, 0xFF0000FFu},
        {ColorMap::Normal, 0, 100, nan, 0xFFFF0000u},
        {ColorMap::Normal, -1000, 1000, 0, 0xFF00FF00u},
        // Another kind number is built as Normal.
        {3, 0, 100, 6.25f, 0xFF0040FFu},
        // One degenerate segment: its high colour.
        {ColorMap::BlackToWhite, 5, 5, 5, 0xFFFFFFFFu},
        {ColorMap::Normal, 5, 5, 5, 0xFFFF0000u},
        {ColorMap::Normal, 5, 5, 4, 0xFF0000FFu},
    };
    // One map serves all cases, so each setup() has to replace the former segments completely.
    ColorMap map;
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " over " << c.minimum << ".." << c.maximum
                                          << " at " << c.value);
        map.setup(c.minimum, c.maximum, c.kind);
        EXPECT_EQ(map.colorAt(c.value), c.expected);
    }
}

// colors() lists a low and a high colour for each segment, hence twelve entries for six segments,
// with every inner colour twice: a segment starts with the colour its predecessor ended with.
TEST(ColorMap, NormalKindHasSixSegmentsFromBlueToRed)
{
    ColorMap map;
    map.setup(0.0f, 100.0f, ColorMap::Normal);
    const std::vector<std::uint32_t> expected = {0xFF0000FFu, 0xFF0080FFu, 0xFF0080FFu, 0xFF00FFFFu, 0xFF00FFFFu,
        0xFF00FF00u, 0xFF00FF00u, 0xFFFFFF00u, 0xFFFFFF00u, 0xFFFF8000u, 0xFFFF8000u, 0xFFFF0000u};
    EXPECT_EQ(map.colors(), expected);
    // Over 0 to 100 the ends read as percentages of the range. They are not evenly spaced, but
    // they mirror each other around 50.
    const float ends[] = {0.0f, 12.5f, 35.0f, 50.0f, 65.0f, 87.5f, 100.0f};
    ASSERT_EQ(map.segments().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(map.segments()[i].lowValue, ends[i]);
        EXPECT_FLOAT_EQ(map.segments()[i].highValue, ends[i + 1]);
    }
    EXPECT_EQ(map.span(), 100.0f);
}

// A new map is usable without setup(). setRange() moves the ends and builds the colours again for
// the kind already set.
TEST(ColorMap, NewMapAndRangeKeepTheKind)
{
    ColorMap map;
    EXPECT_EQ(map.minimum(), -1000.0f);
    EXPECT_EQ(map.maximum(), 1000.0f);
    EXPECT_EQ(map.kind(), std::uint32_t(ColorMap::Normal));
    map.setup(0.0f, 1.0f, ColorMap::BlueToRed);
    map.setRange(10.0f, 20.0f);
    EXPECT_EQ(map.kind(), std::uint32_t(ColorMap::BlueToRed));
    EXPECT_EQ(map.colors(), (std::vector<std::uint32_t>{0xFF0000FFu, 0xFFFF0000u}));
    // 15 is halfway from 10 to 20: the change of 127.5 is cut to 127, so red is 0x7F and blue is
    // 255 - 127 = 128, or 0x80.
    EXPECT_EQ(map.colorAt(15.0f), 0xFF7F0080u);
}

// The numbers are fixed along with the names. Kind 3 has no name of its own, although setup()
// accepts it and builds Normal.
TEST(ColorMap, KindNamesAndOrder)
{
    EXPECT_EQ(ColorMap::kinds(), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(ColorMap::kindName(0), "Normal");
    EXPECT_EQ(ColorMap::kindName(1), "Black to white");
    EXPECT_EQ(ColorMap::kindName(2), "Blue to red");
    EXPECT_EQ(ColorMap::kindName(3), "Unknown");
}

// Near 12.5 neighbouring floats are about 0.00000095 apart. The direct neighbour on either side
// counts as equal, and the second one above no longer does.
TEST(ColorMap, NearlyEqualIsOneFloatStep)
{
    const float a = 12.5f;
    EXPECT_TRUE(ColorMap::nearlyEqual(a, std::nextafter(a, 100.0f)));
    EXPECT_TRUE(ColorMap::nearlyEqual(a, std::nextafter(a, 0.0f)));
    EXPECT_FALSE(ColorMap::nearlyEqual(a, std::nextafter(std::nextafter(a, 100.0f), 100.0f)));
}

} // namespace
