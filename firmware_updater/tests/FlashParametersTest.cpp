/*
 * Tests the reading of flash parameters from the smallest part up: single numbers, whole lines,
 * the fields kept from a line, the search by two chip ids and the sector lookup by address.
 * Strings and string streams stand for the file, so no controller is needed. In the table tests a
 * failing row prints its input and the remaining rows still run.
 */
#include "FlashParameters.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using dlp::parseFlashDeviceLine;
using dlp::parseFlashNumber;

TEST(FlashParameters, NumbersFollowTheFileRules)
{
    struct Case {
        const char* field;
        bool hexadecimal;
        std::uint64_t value;
    };
    // The flag decides the base only for a field without an x: "12" gives 12 or 0x12, while "0x20"
    // gives 32 even when decimal is asked for. A number too long for 64 bits stops at the maximum
    // instead of wrapping round to a small value.
    const Case cases[] = {
        {" 0x00AA ", true, 0xAA},
        {"\t22BA", true, 0x22BA},
        {"0x20", false, 0x20}, // "0x" makes a decimal field hexadecimal
        {"x10", false, 0x10}, // and so does a lone "x"
        {"ab0x1F", false, 0x1F}, // digits after the "0x", wherever it is
        {"12", false, 12},
        {"12", true, 0x12},
        {"", true, 0},
        {"\"SimCo\"", false, 0}, // no number
        {"7 Mbit", false, 7}, // digits up to the first other character
        {"99999999999999999999999", false, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFlashNumber(c.field, c.hexadecimal), c.value) << "field '" << c.field << "'";
}

TEST(FlashParameters, LinesMatchOnlyWhenComplete)
{
    struct Case {
        const char* line;
        bool matches;
    };
    // Eight fixed fields come first, and the eighth counts the sector starts that follow: 2 needs
    // ten fields and 5 needs thirteen, so twelve are refused. A start at 0x20000 is required
    // because erasing begins there and the bootloader lies below it.
    const Case cases[] = {
        {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 2, 0x0, 0x20000", true},
        {"  \t\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 2, 0x0, 0x20000 \t\r", true},
        {"/\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 2, 0x0, 0x20000", false}, // comment
        {"  // \"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 2, 0x0, 0x20000", false}, {"", false},
        {"   \r", false}, {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 1, 0x20000", false}, // 9 fields
        {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 5, 0x0, 0x20000, 0x40000, 0x60000",
            false}, // N=5, 12 fields
        {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 99999999999999999999, 0x0, 0x20000", false},
        // Tables the procedure could not use safely.
        {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 3, 0x0, 0x40000, 0x20000", false}, // not ascending
        {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 3, 0x100000, 2, 0x0, 0x40000", false}, // no sector at 0x20000
        {"\"SimCo\", 0xAA, \"SIM\", 0x1234, 8, 300, 0x100000, 2, 0x0, 0x20000", false}, // type beyond 8 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFlashDeviceLine(c.line).has_value(), c.matches) << "line '" << c.line << "'";
}

TEST(FlashParameters, EntryKeepsItsFields)
{
    // The count of 3 ends the sector list, so the 0x100000 and the word after it are ignored.
    // Fields are cut at the commas and not trimmed, which is why the device name keeps its quotes
    // and leading space.
    const auto entry = parseFlashDeviceLine(
        "\"SimCo\", 0x100AA, \"SIM8M\", 0x1234, 8, 3, 0x100000, 3, 0x0, 0x20000, 0x40000, 0x100000, extra");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->manufacturer, "\"SimCo\"");
    EXPECT_EQ(entry->manufacturerId, 0x00AA); // kept as 16 bits
    EXPECT_EQ(entry->device, " \"SIM8M\"");
    EXPECT_EQ(entry->deviceId, 0x1234);
    EXPECT_EQ(entry->megabits, 8u);
    EXPECT_EQ(entry->type, 3);
    EXPECT_EQ(entry->size, 0x100000u);
    EXPECT_EQ(entry->sectorStarts, (std::vector<std::uint32_t>{0x0, 0x20000, 0x40000}));
}

TEST(FlashParameters, FirstMatchingLineWinsAndComparesSixteenBits)
{
    // The types 1 to 4 tell which line was taken. The third matches because 0x10022 cut to 16 bits
    // is 0x22; the fourth would match too but is not reached. The comment line is counted as read.
    std::istringstream file("// \"SimCo\", 0xAA, \"C\", 0x22, 1, 1, 0, 2, 0x0, 0x20000\n"
                            "\"Other\", 0xAB, \"O\", 0x22, 1, 2, 0, 2, 0x0, 0x20000\r\n"
                            "\"SimCo\", 0xAA, \"A\", 0x10022, 1, 3, 0, 2, 0x0, 0x20000\r\n"
                            "\"SimCo\", 0xAA, \"B\", 0x22, 1, 4, 0, 2, 0x0, 0x20000\n");
    int lines = 0;
    const auto entry = dlp::findFlashDevice(file, 0xAA, 0x22, [&](const std::string&) { ++lines; });
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->type, 3);
    EXPECT_EQ(lines, 3); // the file is not read beyond the match

    std::istringstream onlyComment("/\"SimCo\", 0xAA, \"C\", 0x22, 1, 1, 0, 2, 0x0, 0x20000\n");
    EXPECT_FALSE(dlp::findFlashDevice(onlyComment, 0xAA, 0x22, [](const std::string&) {}));
}

TEST(FlashParameters, SectorIndexCountsStartsAtMostTheAddress)
{
    // The result is the last start not above the address: three starts are at most 0x50000, so the
    // index is 2. Below the first start it is -1, and past the last start it stays at the last
    // sector.
    const std::vector<std::uint32_t> starts{0x0, 0x20000, 0x40000, 0x60000};
    EXPECT_EQ(dlp::sectorIndex(starts, 0x20000), 1);
    EXPECT_EQ(dlp::sectorIndex(starts, 0x50000), 2);
    EXPECT_EQ(dlp::sectorIndex(starts, 0x60000), 3);
    EXPECT_EQ(dlp::sectorIndex(starts, 0x7FFFFFFF), 3);
    EXPECT_EQ(dlp::sectorIndex({0x20000, 0x40000}, 0x10000), -1);
}

} // namespace
