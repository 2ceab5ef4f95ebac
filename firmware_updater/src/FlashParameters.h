#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dlp {

// One line of the flash-parameter file: a flash chip and its sector layout.
struct FlashDevice {
    std::string manufacturer;
    std::uint16_t manufacturerId = 0;
    std::string device;
    std::uint16_t deviceId = 0;
    std::uint64_t megabits = 0; // kept, not used
    std::uint8_t type = 0; // for the controller's set-flash-type command
    std::uint64_t size = 0; // the chip's size in bytes when the line gives one, else 0
    std::vector<std::uint32_t> sectorStarts; // ascending
};

// The first flash address the firmware takes; the bootloader lives below it.
constexpr std::uint32_t firmwareStart = 0x20000;

// A field read as a number: blanks at both ends ignored; after "0x", or else after an "x", the
// digits are hexadecimal whatever the base; a field without digits reads as 0.
std::uint64_t parseFlashNumber(std::string_view field, bool hexadecimal);

// The entry a line describes, or none for comments, empty and short lines. An entry whose
// sector table the procedure cannot use safely (not strictly ascending, no sector starting at
// the firmware address, a flash type above 255) is none too.
std::optional<FlashDevice> parseFlashDeviceLine(std::string_view line);

// The first entry of the file for the chip (ids compared as 16-bit values). Every line read is
// reported to onLine first.
template <class OnLine>
std::optional<FlashDevice> findFlashDevice(
    std::istream& file, std::uint16_t manufacturerId, std::uint16_t deviceId, OnLine&& onLine)
{
    std::string line;
    while (std::getline(file, line)) {
        onLine(line);
        auto entry = parseFlashDeviceLine(line);
        if (entry && entry->manufacturerId == manufacturerId && entry->deviceId == deviceId)
            return entry;
    }
    return std::nullopt;
}

// Every usable entry of the file.
std::vector<FlashDevice> readFlashDevices(std::istream& file);

// The index of the sector holding the address: the count of sector starts at most the address,
// minus one (-1 below the first sector).
long sectorIndex(const std::vector<std::uint32_t>& sectorStarts, std::uint64_t address);

} // namespace dlp
