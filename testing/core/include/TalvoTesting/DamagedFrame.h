#pragma once

// Frame files and recordings damaged as HDF5 1.10.8 and netCDF 4.9 do not survive, each in one
// object header whose checksum is made right again, so that the file is valid up to that header:
// - writeDamagedFrame: the chunk's second dimension of the first chunked dataset is made far
//   larger than the data; HDF5 copies past its buffer inside H5Dread (SIGSEGV).
// - writeFrameWithDamagedDimensionId: the precision of the first dimension's "_Netcdf4Dimid"
//   attribute is damaged; netCDF reads a huge id and sets its dimension list to that length,
//   clearing memory by the gigabyte until the allocation fails or the reader is stopped.
// - writeFrameWithWideDimensionIds: the integers of the first "_Netcdf4Coordinates" attribute are
//   made 5 bytes wide. netCDF reads that attribute in its own type into the variable's list of
//   dimension ids, 4 bytes each, and so writes a byte per dimension past the list's heap block.
//   glibc's blocks have room to spare, so a reader goes on as if the file were sound; glibc's
//   checking allocator (glibc.malloc.check=3) aborts when the list is freed, AddressSanitizer
//   at the write.
// - writeFrameWithLargeDimensionId: the first "_Netcdf4Dimid" holds a large id (400 million
//   unless told): netCDF sets its dimension list to that length, 8 bytes an entry (3.2 GB) that it
//   clears, and then reads the file as if nothing were wrong.
// - writeFrameWithLongDimension: the first dimension scale `length` long (the dataspace of one
//   dimension that no variable's data fills) is made `longer`: netCDF declares every variable
//   over that dimension as long, while their chunks hold what they did.
// - writeRecordingWithTallImages: the recording's dimension of image rows, `rows` long, is made
//   `taller`, and so are the heights of the cameras its calibrations are for: the recording is
//   sound but for images that tall, which its chunks do not hold.
// - writeFrameWithDamagedContinuation: one bit changed in the first continuation block of an
//   object header, its checksum left as it was, as a changed bit leaves a file: HDF5 opens the
//   file, netCDF's open fails on that block and leaves the HDF5 file open behind it.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvo::Testing {

namespace DamagedFrameDetail {

inline std::uint32_t rotate(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// HDF5's metadata checksum: Bob Jenkins' lookup3 hashlittle with initial value 0.
inline std::uint32_t lookup3(const unsigned char* data, std::size_t length)
{
    std::uint32_t a = 0xdeadbeef + std::uint32_t(length);
    std::uint32_t b = a;
    std::uint32_t c = a;
    const auto word = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    while (length > 12) {
        a += word(data);
        b += word(data + 4);
        c += word(data + 8);
        a -= c, a ^= rotate(c, 4), c += b;
        b -= a, b ^= rotate(a, 6), a += c;
        c -= b, c ^= rotate(b, 8), b += a;
        a -= c, a ^= rotate(c, 16), c += b;
        b -= a, b ^= rotate(a, 19), a += c;
        c -= b, c ^= rotate(b, 4), b += a;
        data += 12;
        length -= 12;
    }
    if (length == 0)
        return c;
    unsigned char tail[12] = {};
    for (std::size_t i = 0; i < length; ++i)
        tail[i] = data[i];
    a += word(tail);
    b += word(tail + 4);
    c += word(tail + 8);
    c ^= b, c -= rotate(b, 14);
    a ^= c, a -= rotate(c, 11);
    b ^= a, b -= rotate(a, 25);
    c ^= b, c -= rotate(b, 16);
    a ^= c, a -= rotate(c, 4);
    b ^= a, b -= rotate(a, 14);
    c ^= b, c -= rotate(b, 24);
    return c;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::uint64_t little(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return value;
}

} // namespace DamagedFrameDetail

// Copies `source`, a netCDF-4 file, to `target` with one message damaged: `damage` is given the file,
// the start and size of each message of each sound version-2 object header and its type, and
// returns true once it damaged one; then, where it damaged none there, those of the headers'
// continuation blocks. Throws when it damaged none.
inline void damageFrame(const std::string& source, const std::string& target,
    const std::function<bool(std::string& bytes, std::size_t message, std::size_t size, unsigned type)>& damage)
{
    using namespace DamagedFrameDetail;
    std::string bytes = readBytes(source);
    // A block of messages: where its checksum starts, where its messages start and end (its
    // checksum there), and its header's flags.
    struct Block {
        std::size_t start, messages, end;
        unsigned flags;
    };
    std::vector<Block> headers;
    for (std::size_t header = bytes.find("OHDR"); header != std::string::npos;
         header = bytes.find("OHDR", header + 1)) {
        if (header + 7 > bytes.size() || bytes[header + 4] != 2)
            continue;
        const unsigned flags = static_cast<unsigned char>(bytes[header + 5]);
        const std::size_t at = header + 6 + ((flags & 0x20) != 0 ? 16 : 0) + ((flags & 0x10) != 0 ? 4 : 0);
        const std::size_t sizeBytes = std::size_t(1) << (flags & 3);
        if (at + sizeBytes <= bytes.size())
            headers.push_back({header, at + sizeBytes, at + sizeBytes + little(bytes, at, sizeBytes), flags});
    }
    std::vector<Block> continuations;
    // Whether a message of `block` was damaged; its continuations are kept for later.
    const auto damageIn = [&](const Block& block) {
        const auto checksum = [&] {
            return lookup3(reinterpret_cast<const unsigned char*>(bytes.data() + block.start), block.end - block.start);
        };
        if (block.end + 4 > bytes.size() || checksum() != little(bytes, block.end, 4))
            return false;
        for (std::size_t at = block.messages; at + 4 <= block.end;) {
            const unsigned type = static_cast<unsigned char>(bytes[at]);
            const std::size_t size = little(bytes, at + 1, 2);
            at += 4 + ((block.flags & 0x04) != 0 ? 2 : 0);
            if (at + size > block.end)
                return false;
            // A continuation: its block's address and length; the block holds "OCHK", messages
            // and its checksum.
            if (type == 0x10 && size >= 16) {
                const std::size_t address = little(bytes, at, 8);
                const std::size_t length = little(bytes, at + 8, 8);
                if (length >= 8 && address + length <= bytes.size() && bytes.compare(address, 4, "OCHK") == 0)
                    continuations.push_back({address, address + 4, address + length - 4, block.flags});
            }
            if (damage(bytes, at, size, type)) {
                const std::uint32_t sum = checksum();
                for (int i = 0; i < 4; ++i)
                    bytes[block.end + std::size_t(i)] = char((sum >> (8 * i)) & 0xff);
                std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
                return true;
            }
            at += size;
        }
        return false;
    };
    for (const Block& header : headers)
        if (damageIn(header))
            return;
    for (std::size_t i = 0; i < continuations.size(); ++i)
        if (damageIn(Block(continuations[i])))
            return;
    throw std::runtime_error("nothing to damage in " + source);
}

inline void writeDamagedFrame(const std::string& source, const std::string& target)
{
    damageFrame(source, target, [](std::string& bytes, std::size_t at, std::size_t size, unsigned type) {
        // Layout message, version 3, chunked: dimensionality, address (8 bytes), then the
        // chunk's dimensions of 4 bytes each.
        if (type != 0x08 || size < 19 || bytes[at] != 3 || bytes[at + 1] != 2 || bytes[at + 2] < 3)
            return false;
        bytes[at + 3 + 8 + 4 + 1] = char(0xff);
        return true;
    });
}

// Damages the first attribute named `name` whose message holds at least `least` bytes after the
// name: `damage` is given the file, where the attribute's datatype starts (right after the name;
// attribute message version 3 puts the name at 9) and where its message ends.
inline void damageAttribute(const std::string& source, const std::string& target, const std::string& name,
    std::size_t least, const std::function<bool(std::string& bytes, std::size_t datatype, std::size_t end)>& damage)
{
    damageFrame(source, target, [&](std::string& bytes, std::size_t at, std::size_t size, unsigned type) {
        if (type != 0x0c || size < 9 + name.size() + least || bytes[at] != 3
            || bytes.compare(at + 9, name.size(), name) != 0)
            return false;
        return damage(bytes, at + 9 + name.size(), at + size);
    });
}

inline void writeFrameWithDamagedDimensionId(const std::string& source, const std::string& target)
{
    // The datatype's bit precision is at 10.
    damageAttribute(source, target, std::string("_Netcdf4Dimid", 14), 12,
        [](std::string& bytes, std::size_t datatype, std::size_t) {
            bytes[datatype + 10] = char(0xff);
            return true;
        });
}

inline void writeFrameWithWideDimensionIds(const std::string& source, const std::string& target)
{
    // The datatype's class is in the low bits of its first byte (0, integer), its size in bytes at 4.
    damageAttribute(source, target, std::string("_Netcdf4Coordinates", 20), 8,
        [](std::string& bytes, std::size_t datatype, std::size_t) {
            if ((bytes[datatype] & 0x0f) != 0 || DamagedFrameDetail::little(bytes, datatype + 4, 4) != 4)
                return false;
            bytes[datatype + 4] = 5;
            return true;
        });
}

inline void writeFrameWithLargeDimensionId(const std::string& source, const std::string& target, std::uint32_t id)
{
    // Its value, a 32-bit integer, ends the message.
    damageAttribute(
        source, target, std::string("_Netcdf4Dimid", 14), 12, [id](std::string& bytes, std::size_t, std::size_t end) {
            for (int i = 0; i < 4; ++i)
                bytes[end - 4 + std::size_t(i)] = char((id >> (8 * i)) & 0xff);
            return true;
        });
}

inline void writeFrameWithLargeDimensionId(const std::string& source, const std::string& target)
{
    writeFrameWithLargeDimensionId(source, target, 400000000);
}

inline void writeFrameWithLongDimension(
    const std::string& source, const std::string& target, std::uint64_t length, std::uint64_t longer)
{
    damageFrame(source, target, [&](std::string& bytes, std::size_t at, std::size_t size, unsigned type) {
        // Dataspace message, version 2, simple, of one dimension: its size at 4, then its maximum
        // where the flags have one.
        if (type != 0x01 || size < 12 || bytes[at] != 2 || bytes[at + 1] != 1 || bytes[at + 3] != 1
            || DamagedFrameDetail::little(bytes, at + 4, 8) != length)
            return false;
        const bool maximum = (bytes[at + 2] & 1) != 0 && size >= 20;
        for (const std::size_t field : {at + 4, at + 12})
            if (field == at + 4 || (maximum && DamagedFrameDetail::little(bytes, field, 8) == length))
                for (int i = 0; i < 8; ++i)
                    bytes[field + std::size_t(i)] = char((longer >> (8 * i)) & 0xff);
        return true;
    });
}

inline void writeRecordingWithTallImages(
    const std::string& source, const std::string& target, std::uint32_t rows, std::uint32_t taller)
{
    writeFrameWithLongDimension(source, target, rows, taller);
    // Each calibration's integer attribute "height", its value ending the message: one a pass,
    // until none is `rows` high.
    const auto heighten = [&] {
        damageAttribute(
            target, target, std::string("height", 7), 4, [&](std::string& bytes, std::size_t, std::size_t end) {
                if (DamagedFrameDetail::little(bytes, end - 4, 4) != rows)
                    return false;
                for (int i = 0; i < 4; ++i)
                    bytes[end - 4 + std::size_t(i)] = char((taller >> (8 * i)) & 0xff);
                return true;
            });
    };
    heighten();
    for (;;) {
        try {
            heighten();
        } catch (const std::runtime_error&) {
            return;
        }
    }
}

inline void writeFrameWithDamagedContinuation(const std::string& source, const std::string& target)
{
    std::string bytes = DamagedFrameDetail::readBytes(source);
    const std::size_t block = bytes.find("OCHK");
    if (block == std::string::npos || block + 5 > bytes.size())
        throw std::runtime_error("no continuation block in " + source);
    bytes[block + 4] = char(bytes[block + 4] ^ 1); // the type of its first message
    std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace Talvo::Testing
