#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Talvo::Projector {

// One pattern of a sequence: a flash image, its bit depth, the LEDs to light and the bit plane
// (1-bit) or 8-bit group inside the image.
struct PatternLutEntry {
    std::uint8_t imageIndex;
    int bitDepth;
    int ledSelect;
    std::uint8_t patternNumber;

    bool operator==(const PatternLutEntry&) const = default;
};

// The ids 0 to 38.
constexpr int firstPatternSequence = 0;
constexpr int lastPatternSequence = 38;
// What a projector reports before any set-up.
constexpr int noPatternSequence = 39;

// The entries of a sequence, with ledSelection wherever the catalogue leaves the LEDs open.
// LogicException "Illegal pattern sequence given: %d" for an unknown id.
std::vector<PatternLutEntry> patternLutFor(int sequence, std::uint32_t ledSelection);

struct ImageList {
    std::vector<std::uint8_t> images; // each image once, in order of first use
    std::vector<bool> bufferSwap; // per entry: the first one and every change of image
};
ImageList buildImageList(const std::vector<PatternLutEntry>& entries);

// The controller's validation status in words.
std::string patternLutStatusText(int status);

} // namespace Talvo::Projector
