/*
 * Reads named entries from the projector board's EEPROM over I2C. The first lookup loads the
 * master table, parses its records and indexes them by upper-cased name; later lookups use that
 * copy. Reading an entry goes from name to record, from the record's block number to an address,
 * and then through chunked I2C reads into the caller's buffer, where an MD5 digest is checked. An
 * unknown name gives false, while a bad record, failed read or wrong digest throws.
 */
#include "EepromRecordStore.h"

#include "DLPC350Commands.h"

#include <TalvoCommon/InternalExceptions.h>

#include <botan/hash.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <vector>

namespace Talvo::Projector {

namespace {

constexpr std::uint32_t bankSize = 0x10000;
constexpr std::uint32_t eepromClock = 100000;

// Address bits 16 and 17 choose the device: 0x00000 gives 0xA8 and 0x20000 gives 0xAC.
std::uint16_t deviceOf(std::uint32_t address) { return static_cast<std::uint16_t>(0xA8 + 2 * ((address >> 16) & 3)); }

std::string upperCase(const char* text, std::size_t length)
{
    std::string key(text, length);
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

bool readEeprom(DLPC350CommandContext& context, std::uint32_t address, std::uint8_t* buffer, std::size_t count)
{
    if (count == 0)
        return true;
    // Subtracting from the size, rather than adding count to address, keeps a huge count from
    // wrapping past the check.
    if (address >= eepromSize || count > eepromSize - address)
        return false;
    // Waited once per call, not per chunk.
    if (const auto pause = context.device.timing().eepromPause; pause.count() > 0)
        std::this_thread::sleep_for(pause);
    std::size_t done = 0;
    while (done < count) {
        // For 100 bytes from 0xFFF0 the chunks are 16 bytes up to the bank's end, then 60 from
        // 0x10000, then 24.
        const std::uint32_t at = address + std::uint32_t(done);
        // A bank's device wraps inside itself, so a chunk ends at the bank's end.
        const std::size_t chunk = std::min<std::size_t>(
            {std::size_t(DLPC350::maxI2cReadCount), count - done, std::size_t(bankSize - (at & (bankSize - 1)))});
        // Only the low 16 bits go here, high byte first; the bank is in the device address.
        const std::uint8_t memoryAddress[2] = {static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)};
        if (DLPC350::i2cRead(context, true, eepromClock, deviceOf(at), 2, static_cast<std::uint16_t>(chunk),
                memoryAddress, buffer + done)
            < 0)
            return false;
        done += chunk;
    }
    return true;
}

EepromRecord EepromRecord::parse(const std::uint8_t* b)
{
    // The caller must supply 64 bytes: marker 4, name 40, length 1, block 1, size 2, digest 16.
    // Numbers are little-endian whatever the host's order, and nothing is checked here.
    EepromRecord r;
    r.marker = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    std::copy_n(b + 4, maxNameLength, reinterpret_cast<std::uint8_t*>(r.name.data()));
    r.nameLength = b[44];
    r.block = b[45];
    r.size = static_cast<std::uint16_t>(b[46] | b[47] << 8);
    std::copy_n(b + 48, r.digest.size(), r.digest.begin());
    return r;
}

bool EepromRecord::isValid() const
{
    return marker == inUse && nameLength <= maxNameLength && block < EepromRecordStore::blockCount;
}

std::int64_t EepromRecordStore::blockAddress(int block)
{
    // The blocks follow each other without gaps behind the 4 KiB master table: 0 and 1 are 0x8000
    // apart from 0x1000, 2 to 9 are 0x2000 apart from 0x11000, 10 to 25 are 0x1000 apart from
    // 0x21000, and 26 to 55 are 0x800 apart from 0x31000. Block 55 starts at 0x3F800 and so ends
    // with the EEPROM at 0x40000.
    if (block < 0 || block >= blockCount)
        return -1;
    if (block < 2)
        return 0x1000 + std::int64_t(block) * 0x8000;
    if (block < 10)
        return 0xD000 + std::int64_t(block) * 0x2000;
    if (block < 26)
        return (std::int64_t(block) + 23) * 0x1000;
    return (std::int64_t(block) + 72) * 0x800;
}

void EepromRecordStore::loadMasterTable()
{
    // The 56 records fill 3584 of the 4096 bytes read; the rest is not parsed.
    std::vector<std::uint8_t> table(masterTableSize);
    if (!readEeprom(context, 0, table.data(), table.size()))
        throw RuntimeException("Failed to read the eeprom master table.");
    index.clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = EepromRecord::parse(table.data() + i * recordSize);
        const auto& r = records[i];
        if (r.marker != EepromRecord::inUse)
            continue;
        // A longer name is cut to the field; such a record never reads.
        const std::size_t length = std::min<std::size_t>(r.nameLength, EepromRecord::maxNameLength);
        index.emplace(upperCase(r.name.data(), length), i); // the first record of a name wins
    }
    // Set last, so a failed read leaves the next lookup to try again.
    loaded = true;
}

const EepromRecord* EepromRecordStore::find(const std::string& name)
{
    if (!loaded)
        loadMasterTable();
    const auto found = index.find(upperCase(name.data(), name.size()));
    // The pointer leads into the store's own records and must not outlive it.
    return found == index.end() ? nullptr : &records[found->second];
}

bool EepromRecordStore::hasEntry(const std::string& name) { return find(name) != nullptr; }

bool EepromRecordStore::readEntry(
    const std::string& name, std::uint8_t* buffer, std::size_t bufferSize, std::size_t& size)
{
    const EepromRecord* record = find(name);
    if (!record)
        return false;
    if (!record->isValid())
        throw RuntimeException("Found a record for the specified entry, but the state of the record was invalid.");
    // Checked before any bus traffic for the data; a buffer of exactly the record's size is
    // enough.
    if (bufferSize < record->size)
        throw ArgumentInvalidException(
            "The supplied buffer isn't large enough to hold the data content of entry.", "readBuffer", bufferSize);
    const std::int64_t address = blockAddress(record->block);
    if (address < 0)
        throw RuntimeException("Failed to resolve the correct eeprom address for the entry.");
    if (!readEeprom(context, std::uint32_t(address), buffer, record->size))
        throw RuntimeException("Failed to read the specified entry from the eeprom.");
    // The digest covers the size bytes just read. On a mismatch the buffer already holds them, but
    // the caller's size is untouched.
    const auto md5 = Botan::HashFunction::create_or_throw("MD5");
    md5->update(buffer, record->size);
    const auto digest = md5->final();
    if (digest.size() != record->digest.size() || !std::equal(digest.begin(), digest.end(), record->digest.begin()))
        throw RuntimeException("Failure when verifying integrity of entry data - checksum mismatch detected.");
    size = record->size;
    return true;
}

bool EepromRecordStore::readEntryText(const std::string& name, std::string& text)
{
    const EepromRecord* record = find(name);
    if (!record)
        return false;
    // Sized from the record, so the buffer check in readEntry passes. An empty entry reads nothing
    // from the bus, yet its digest is still compared.
    std::vector<std::uint8_t> data(record->size);
    std::size_t size = 0;
    const bool read = readEntry(name, data.data(), data.size(), size);
    text.assign(data.begin(), data.begin() + std::ptrdiff_t(read ? size : 0));
    return read;
}

} // namespace Talvo::Projector
