/*
 * Checks the built-in pattern sequences and what is derived from them: the table entries behind
 * each sequence id, the list of images those entries need, and the text for a validation status.
 * The tests call free functions directly, without a projector or a simulated controller, so they
 * share no state and can run in any order.
 */
#include "PatternSequences.h"

#include <TalvoTesting/ExpectThrow.h>

#include <TalvoCommon/Exception.h>

#include <gtest/gtest.h>

namespace Talvo::Projector {
namespace {

TEST(PatternSequencesTest, EverySequenceHasItsEntryCount)
{
    const std::pair<int, std::size_t> counts[] = {
        {0, 8},
        {1, 5},
        {4, 13},
        {5, 13},
        {6, 26},
        {7, 17},
        {8, 12},
        {9, 12},
        {14, 11},
        {15, 11},
        {16, 22},
        {20, 3},
        {21, 3},
        {22, 4},
        {23, 3},
        {27, 12},
        {28, 3},
        {32, 29},
        {33, 25},
        {38, 1},
    };
    for (const auto& [id, count] : counts)
        EXPECT_EQ(patternLutFor(id, 7).size(), count) << "sequence " << id;
    // The table above names only some ids, so this loop holds every id in the range to between 1
    // and 64 entries.
    for (int id = firstPatternSequence; id <= lastPatternSequence; ++id) {
        const auto entries = patternLutFor(id, 7);
        EXPECT_GE(entries.size(), 1u) << id;
        EXPECT_LE(entries.size(), 64u) << id;
    }
}

TEST(PatternSequencesTest, UnknownIdsAreRefused)
{
    for (int id : {39, -1, 1000})
        Talvo::Testing::expectThrowWithText<LogicException>(
            [id] { patternLutFor(id, 7); }, "Illegal pattern sequence given: " + std::to_string(id));
}

TEST(PatternSequencesTest, LedSelectionFillsOnlyTheOpenEntries)
{
    // Sequence 0 leaves the LED open in each entry, so all of them take the 2 passed in. Sequence
    // 20 below names its own LEDs and ignores it.
    for (const auto& e : patternLutFor(0, 2))
        EXPECT_EQ(e.ledSelect, 2);
    std::vector<int> fixed;
    for (const auto& e : patternLutFor(20, 2))
        fixed.push_back(e.ledSelect);
    EXPECT_EQ(fixed, std::vector<int>({1, 2, 4}));
    EXPECT_EQ(patternLutFor(9, 7).front(), (PatternLutEntry{6, 1, 7, 16}));
}

TEST(PatternSequencesTest, ImageListHoldsEachImageOnceAndSwapsOnEveryChange)
{
    // Sequence 22 returns to its first image: listed once, swapped again on the return.
    const auto list = buildImageList(patternLutFor(22, 7));
    EXPECT_EQ(list.images, std::vector<std::uint8_t>({1, 5}));
    // The four entries show images 1, 1, 5, 1, so only the second, which repeats the image before
    // it, needs no swap.
    EXPECT_EQ(list.bufferSwap, std::vector<bool>({true, false, true, true}));
}

TEST(PatternSequencesTest, StatusTexts)
{
    // Bits combine, one line each: 0x14 is 0x04 with 0x10, and 0x83 gives three lines. 0x100
    // outranks the others, so 0x181 yields the timeout text alone, and 0x40 falls back to the
    // unknown error.
    const std::pair<int, std::string> cases[] = {
        {0x00, "The pattern LUT was valid."},
        {0x100, "Timeout while validating pattern LUT"},
        {0x181, "Timeout while validating pattern LUT"},
        {0x14,
            "Warning, continuous Trigger Out1 request or overlapping black sectors\n"
            "Warning, frame period or exposure difference is less than 230usec\n"},
        {0x83,
            "Selected exposure or frame period settings are invalid\n"
            "Selected pattern numbers in LUT are invalid\n"
            "Projector is busy validating LUT data\n"},
        {0x08, "Warning, post vector was not inserted prior to external triggered vector\n"},
        {0x40, "An unknown error occured when validating pattern LUT."},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(patternLutStatusText(status), text) << status;
}

} // namespace
} // namespace Talvo::Projector
