/*
 * Reads the comma-separated table of flash chips and answers which sector holds an address. Each
 * line passes through trimming, splitting and number parsing, and becomes an entry only if its
 * sector table passes the checks; other lines are skipped without a report. The flashing procedure
 * takes its erase range from these entries, so the checks here protect the bootloader.
 */
#include "FlashParameters.h"

#include <algorithm>
#include <limits>

namespace dlp {

namespace {

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int digitValue(char c, bool hexadecimal)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hexadecimal && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hexadecimal && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Empty fields are kept, so positions stay fixed: "a,,b" gives three fields. The views point into
// the line and are valid only as long as its text is.
std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        line.remove_prefix(comma + 1);
    }
}

} // namespace

std::uint64_t parseFlashNumber(std::string_view field, bool hexadecimal)
{
    field = trim(field);
    if (const auto prefix = field.find("0x"); prefix != std::string_view::npos) {
        field.remove_prefix(prefix + 2);
        hexadecimal = true;
    } else if (const auto x = field.find('x'); x != std::string_view::npos) {
        field.remove_prefix(x + 1);
        hexadecimal = true;
    }
    const std::uint64_t base = hexadecimal ? 16 : 10;
    std::uint64_t value = 0;
    // Stops at the first character that is no digit of the base, so "32 Mbit" reads as 32.
    for (const char c : field) {
        const int digit = digitValue(c, hexadecimal);
        if (digit < 0)
            break;
        // Saturates: a number this long is no address or id of any chip.
        if (value > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(digit)) / base)
            return std::numeric_limits<std::uint64_t>::max();
        value = value * base + std::uint64_t(digit);
    }
    return value;
}

std::optional<FlashDevice> parseFlashDeviceLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '/')
        return std::nullopt;
    const auto fields = split(line);
    if (fields.size() < 10)
        return std::nullopt;
    const std::uint64_t count = parseFlashNumber(fields[7], false);
    // The first test also catches a saturated count, for which count + 8 would wrap around to a
    // small number. With 10 fields a count of 2 just fits: eight leading fields and two sector
    // starts.
    if (count > fields.size() || fields.size() < count + 8)
        return std::nullopt;

    FlashDevice entry;
    entry.manufacturer = std::string(fields[0]);
    // An overlong id saturates, and its low 16 bits are then 0xFFFF, a value the flashing
    // procedure does not accept from a chip.
    entry.manufacturerId = static_cast<std::uint16_t>(parseFlashNumber(fields[1], true));
    entry.device = std::string(fields[2]);
    entry.deviceId = static_cast<std::uint16_t>(parseFlashNumber(fields[3], true));
    entry.megabits = parseFlashNumber(fields[4], false);
    const std::uint64_t type = parseFlashNumber(fields[5], false);
    // Tested before the narrowing cast, which would turn 256 into type 0.
    if (type > 0xFF)
        return std::nullopt;
    entry.type = static_cast<std::uint8_t>(type);
    entry.size = parseFlashNumber(fields[6], true);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = parseFlashNumber(fields[8 + i], true);
        if (start > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        // A table out of order would give wrong sector indices, and so erase the wrong sectors.
        if (!entry.sectorStarts.empty() && start <= entry.sectorStarts.back())
            return std::nullopt;
        entry.sectorStarts.push_back(static_cast<std::uint32_t>(start));
    }
    // Without a sector boundary at the firmware address, erasing the firmware's first sector
    // would erase the end of the bootloader too.
    if (std::find(entry.sectorStarts.begin(), entry.sectorStarts.end(), firmwareStart) == entry.sectorStarts.end())
        return std::nullopt;
    return entry;
}

std::vector<FlashDevice> readFlashDevices(std::istream& file)
{
    std::vector<FlashDevice> entries;
    std::string line;
    while (std::getline(file, line)) {
        if (auto entry = parseFlashDeviceLine(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// With starts 0, 0x20000 and 0x40000, address 0x20000 has two starts at or below it and gives
// index 1, while 0x1FFFF gives 0. An address beyond the chip gives the last sector, as the chip's
// end is not known here.
long sectorIndex(const std::vector<std::uint32_t>& sectorStarts, std::uint64_t address)
{
    const auto count = std::count_if(
        sectorStarts.begin(), sectorStarts.end(), [&](std::uint32_t start) { return start <= address; });
    return static_cast<long>(count) - 1;
}

} // namespace dlp
