/*
 * Turns a sequence id into the ordered patterns a projector shows, and derives from them what an
 * upload needs. patternLutFor checks the id and asks catalogue, which joins simpler sequences from
 * basic or hands the id on to it; basic builds its entries from runs, single patterns and phase
 * images. LEDs left open carry a marker through all of this, and patternLutFor replaces it last.
 * buildImageList then works on the finished entries, since it depends on their order.
 * patternLutStatusText stands apart and only words a status value.
 */
#include "PatternSequences.h"

#include "ProjectorLog.h"

#include <TalvoCommon/Exception.h>

#include <algorithm>
#include <initializer_list>

namespace Talvo::Projector {

namespace {

// Marks an entry whose LEDs are the projector's LED selection.
constexpr int selectedLeds = -1;

using Entries = std::vector<PatternLutEntry>;

// Bit planes or groups first..last of one image.
Entries run(int image, int depth, int led, int first, int last)
{
    // Both ends are included: run(1, 1, L, 16, 23) gives eight entries, and first equal to last
    // gives one.
    Entries entries;
    for (int p = first; p <= last; ++p)
        entries.push_back({std::uint8_t(image), depth, led, std::uint8_t(p)});
    return entries;
}

Entries list(std::initializer_list<PatternLutEntry> entries) { return entries; }

// The three 8-bit phase images that follow the Gray codes: two groups of one image, three of
// the next.
Entries phases(int first)
{
    // phases(1) yields image 1 with groups 0 and 1, then image 2 with groups 2, 0 and 1. Keeping
    // the entries of an image together means a single change of image inside the block.
    return list({{std::uint8_t(first), 8, selectedLeds, 0}, {std::uint8_t(first), 8, selectedLeds, 1},
        {std::uint8_t(first + 1), 8, selectedLeds, 2}, {std::uint8_t(first + 1), 8, selectedLeds, 0},
        {std::uint8_t(first + 1), 8, selectedLeds, 1}});
}

Entries joined(std::initializer_list<Entries> parts)
{
    // Order and repeats are kept, because the position in the result is the order of display.
    Entries all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Entries single(int image, int depth, int pattern, int led = selectedLeds)
{
    return run(image, depth, led, pattern, pattern);
}

// The ids built directly. An id that catalogue composes falls to the default here and gives an
// empty list, so a new id belongs in exactly one of the two switches.
Entries basic(int id)
{
    const int L = selectedLeds;
    switch (id) {
    case 0:
        return run(1, 1, L, 16, 23);
    case 1:
        return phases(1);
    case 2:
        return run(3, 1, L, 16, 23);
    case 3:
        return phases(3);
    case 7:
        // Seventeen entries: thirteen bit planes of image 11, then one 8-bit group of that image
        // and three of image 12. The buffer therefore swaps at entries 0 and 14 only.
        return joined({run(11, 1, L, 16, 23), run(11, 1, L, 0, 4),
            list({{11, 8, L, 1}, {12, 8, L, 2}, {12, 8, L, 0}, {12, 8, L, 1}})});
    case 8:
        return joined({run(6, 1, L, 16, 22), phases(6)});
    case 9:
        // The first plane comes from image 6 and the other six from image 8, so this sequence uses
        // three images (6, 8, 9) and swaps at entries 0, 1 and 9.
        return joined({single(6, 1, 16), run(8, 1, L, 17, 22), phases(8)});
    case 10:
        return run(14, 1, L, 16, 21);
    case 11:
        return phases(14);
    case 12:
        return run(16, 1, L, 16, 21);
    case 13:
        return phases(16);
    case 17:
        return single(1, 1, 16);
    case 18:
        return single(1, 1, 17);
    case 19:
        return single(1, 8, 0);
    case 20:
        // The same plane three times, with LED values 1, 2 and 4 in turn. These are fixed, so the
        // caller's LED selection has no effect here.
        return joined({single(1, 1, 16, 1), single(1, 1, 16, 2), single(1, 1, 16, 4)});
    case 24:
        return single(5, 1, 22);
    case 25:
        return single(5, 1, 20);
    case 26:
        return single(5, 1, 0);
    case 28:
        return list({{10, 1, 7, 0}, {10, 1, 7, 15}, {10, 1, 7, 23}});
    case 29:
        return list({{10, 1, 1, 0}, {10, 1, 1, 15}, {10, 1, 1, 23}});
    case 30:
        return list({{10, 1, 2, 0}, {10, 1, 2, 15}, {10, 1, 2, 23}});
    case 31:
        return list({{10, 1, 4, 0}, {10, 1, 4, 15}, {10, 1, 4, 23}});
    case 34:
        return single(13, 1, 16);
    case 35:
        return single(13, 1, 17);
    case 36:
        return single(13, 1, 18);
    case 37:
        return single(13, 1, 19);
    case 38:
        return single(13, 1, 20);
    default:
        return {};
    }
}

// The composed ids, built from basic alone and never from each other, so there is no recursion.
// With basic it covers each id from 0 to 38.
Entries catalogue(int id)
{
    switch (id) {
    case 4:
        return joined({basic(0), basic(1)});
    case 5:
        return joined({basic(2), basic(3)});
    case 6:
        return joined({basic(0), basic(1), basic(2), basic(3)});
    case 14:
        return joined({basic(10), basic(11)});
    case 15:
        return joined({basic(12), basic(13)});
    case 16:
        return joined({basic(10), basic(11), basic(12), basic(13)});
    case 21:
        return joined({basic(17), basic(18), single(5, 1, 16)});
    case 22:
        // Image 1 returns after image 5: the image list is 1, 5, while the swaps fall on entries
        // 0, 2 and 3.
        return joined({basic(17), basic(18), single(5, 1, 16), basic(17)});
    case 23:
        return joined({basic(17), basic(18), single(5, 1, 18)});
    case 27:
        return joined({basic(28), basic(29), basic(30), basic(31)});
    case 32:
        // The three appended entries of image 10 keep LED value 7, while those before them follow
        // the selection.
        return joined({basic(0), basic(1), basic(2), basic(3), basic(28)});
    case 33:
        return joined({basic(10), basic(11), basic(12), basic(13), basic(28)});
    default:
        return basic(id);
    }
}

} // namespace

std::vector<PatternLutEntry> patternLutFor(int sequence, std::uint32_t ledSelection)
{
    // Checked first because the switches answer an unknown id with an empty list instead of an
    // error. noPatternSequence (39) is refused too.
    if (sequence < firstPatternSequence || sequence > lastPatternSequence)
        throw LogicException(format("Illegal pattern sequence given: %d", sequence));
    auto entries = catalogue(sequence);
    for (auto& entry : entries) {
        if (entry.ledSelect == selectedLeds)
            entry.ledSelect = static_cast<int>(ledSelection);
    }
    return entries;
}

ImageList buildImageList(const std::vector<PatternLutEntry>& entries)
{
    ImageList list;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto image = entries[i].imageIndex;
        if (std::find(list.images.begin(), list.images.end(), image) == list.images.end())
            list.images.push_back(image);
        // Compared with the previous entry only, not with the list of images: going back to an
        // image already listed still needs a swap. One flag is added per entry, so both vectors
        // line up by index.
        list.bufferSwap.push_back(i == 0 || image != entries[i - 1].imageIndex);
    }
    return list;
}

std::string patternLutStatusText(int status)
{
    if (status == 0)
        return "The pattern LUT was valid.";
    // The time-out outranks the other bits: 0x101 reports only the time-out.
    if (status & 0x100)
        return "Timeout while validating pattern LUT";
    static const std::pair<int, const char*> lines[] = {
        {0x01, "Selected exposure or frame period settings are invalid"},
        {0x02, "Selected pattern numbers in LUT are invalid"},
        {0x04, "Warning, continuous Trigger Out1 request or overlapping black sectors"},
        {0x08, "Warning, post vector was not inserted prior to external triggered vector"},
        {0x10, "Warning, frame period or exposure difference is less than 230usec"},
        {0x80, "Projector is busy validating LUT data"},
    };
    // Several bits may be set at once, and each adds its own line: 0x14 gives the lines for 0x04
    // and 0x10, each ending in a newline.
    std::string text;
    for (const auto& [bit, line] : lines) {
        if (status & bit)
            text += std::string(line) + "\n";
    }
    // Reached with no text when only bits outside the table are set, for example 0x20.
    return text.empty() ? "An unknown error occured when validating pattern LUT." : text;
}

} // namespace Talvo::Projector
