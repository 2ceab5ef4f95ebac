#pragma once

#include "DLPC350MultiUSB.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace Talvo::Projector {

constexpr std::uint32_t eepromSize = 0x40000;

// Reads count bytes of the board's EEPROM from address; false when a transaction fails or the
// range runs past the EEPROM's end (then without bus traffic). No transaction crosses one of
// the four 64 KiB banks, which are separate devices on the bus.
bool readEeprom(DLPC350CommandContext& context, std::uint32_t address, std::uint8_t* buffer, std::size_t count);

// One record of the master table, as stored.
struct EepromRecord {
    static constexpr std::uint32_t inUse = 0xAACCEEAA;
    static constexpr std::size_t maxNameLength = 40;

    std::uint32_t marker = 0;
    std::array<char, maxNameLength> name{};
    std::uint8_t nameLength = 0;
    std::uint8_t block = 0;
    std::uint16_t size = 0;
    std::array<std::uint8_t, 16> digest{};

    static EepromRecord parse(const std::uint8_t* bytes);
    bool isValid() const;
};

// The named, checksummed entries of the board's EEPROM. The master table is read at the first
// lookup and kept; entry data is read anew on every request.
class EepromRecordStore {
public:
    static constexpr int blockCount = 56;
    static constexpr std::size_t recordSize = 64;
    static constexpr std::size_t masterTableSize = 4096;

    explicit EepromRecordStore(DLPC350CommandContext& context) : context(context) {}

    // The first address of a block, -1 past the last one.
    static std::int64_t blockAddress(int block);

    bool hasEntry(const std::string& name);
    bool readEntry(const std::string& name, std::uint8_t* buffer, std::size_t bufferSize, std::size_t& size);
    bool readEntryText(const std::string& name, std::string& text);

private:
    void loadMasterTable();
    const EepromRecord* find(const std::string& name);

    DLPC350CommandContext& context;
    bool loaded = false;
    std::array<EepromRecord, blockCount> records{};
    std::unordered_map<std::string, std::size_t> index; // upper-cased name -> record
};

} // namespace Talvo::Projector
