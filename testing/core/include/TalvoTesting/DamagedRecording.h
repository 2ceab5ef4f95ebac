#pragma once

// Recordings ("images" (count, rows, cols) of the group "data", in chunks of whole images) whose
// chunk of image `image` is damaged as HDF5 1.10's own reading does not notice, the rest of the
// file sound:
// - skipInflate: its entry in the chunk index (a version 1 B-tree, which has no checksum) says
//   that the deflate filter, the second of shuffle and deflate, was skipped (filter mask 2), so
//   that HDF5 takes the deflated bytes for the chunk itself.
// - storeSize: its entry claims `size` stored bytes; of an unfiltered recording, bytes that
//   cannot hold the chunk.
// - inflatePast: its stored bytes are a valid zlib stream of `bytes` zero bytes, far more than
//   the chunk holds; HDF5's deflate filter grows its buffer until the stream ends.
// Each copies `source` to `target` first and throws where the file has no such chunk.

#include <TalvoTesting/DamagedFrame.h>

#include <hdf5.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvo::Testing {

namespace DamagedRecordingDetail {

struct ChunkEntry {
    std::array<hsize_t, 3> offset{};
    unsigned mask = 0;
    haddr_t address = 0;
    hsize_t size = 0;
};

// The index entry of the chunk that holds image `image`.
inline ChunkEntry entryOf(const std::string& path, std::uint64_t image)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t dataset = file < 0 ? -1 : H5Dopen2(file, "/data/images", H5P_DEFAULT);
    const hid_t dcpl = dataset < 0 ? -1 : H5Dget_create_plist(dataset);
    ChunkEntry entry;
    std::array<hsize_t, 3> chunk{};
    const bool found = dcpl >= 0 && H5Pget_chunk(dcpl, 3, chunk.data()) == 3
        && (entry.offset[0] = image / chunk[0] * chunk[0],
            H5Dget_chunk_info_by_coord(dataset, entry.offset.data(), &entry.mask, &entry.address, &entry.size) >= 0)
        && entry.address != HADDR_UNDEF;
    if (dcpl >= 0)
        H5Pclose(dcpl);
    if (dataset >= 0)
        H5Dclose(dataset);
    if (file >= 0)
        H5Fclose(file);
    if (!found)
        throw std::runtime_error("no stored chunk of image " + std::to_string(image) + " in " + path);
    return entry;
}

inline void put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        bytes.at(at + i) = char((value >> (8 * i)) & 0xff);
}

// Copies `source` to `target` with the B-tree key of the chunk of `image` changed: its stored
// size (4 bytes), its filter mask (4 bytes), then one 8-byte offset per dimension and one for
// the element, followed by the chunk's address.
inline void changeEntry(
    const std::string& source, const std::string& target, std::uint64_t image, std::uint32_t size, std::uint32_t mask)
{
    const ChunkEntry entry = entryOf(source, image);
    std::string key(4 + 4 + 8 * 4 + 8, '\0');
    put(key, 0, entry.size, 4);
    put(key, 4, entry.mask, 4);
    for (std::size_t i = 0; i < 3; ++i)
        put(key, 8 + 8 * i, entry.offset[i], 8);
    put(key, 8 + 8 * 4, entry.address, 8);
    std::string bytes = DamagedFrameDetail::readBytes(source);
    const std::size_t at = bytes.find(key);
    if (at == std::string::npos || bytes.find(key, at + 1) != std::string::npos)
        throw std::runtime_error("no single index entry of image " + std::to_string(image) + " in " + source);
    put(bytes, at, size, 4);
    put(bytes, at + 4, mask, 4);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace DamagedRecordingDetail

inline void skipInflate(const std::string& source, const std::string& target, std::uint64_t image)
{
    const auto entry = DamagedRecordingDetail::entryOf(source, image);
    DamagedRecordingDetail::changeEntry(source, target, image, std::uint32_t(entry.size), 2);
}

inline void storeSize(const std::string& source, const std::string& target, std::uint64_t image, std::uint32_t size)
{
    const auto entry = DamagedRecordingDetail::entryOf(source, image);
    DamagedRecordingDetail::changeEntry(source, target, image, size, entry.mask);
}

inline void inflatePast(const std::string& source, const std::string& target, std::uint64_t image, std::size_t bytes)
{
    const auto entry = DamagedRecordingDetail::entryOf(source, image);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << DamagedFrameDetail::readBytes(source);
    const std::vector<unsigned char> zeros(bytes, 0);
    uLongf size = compressBound(uLong(bytes));
    std::vector<unsigned char> stream(size);
    if (compress2(stream.data(), &size, zeros.data(), uLong(bytes), 9) != Z_OK)
        throw std::runtime_error("zlib could not deflate");
    const hid_t file = H5Fopen(target.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t dataset = file < 0 ? -1 : H5Dopen2(file, "/data/images", H5P_DEFAULT);
    const bool written
        = dataset >= 0 && H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, entry.offset.data(), size, stream.data()) >= 0;
    if (dataset >= 0)
        H5Dclose(dataset);
    if (file >= 0)
        H5Fclose(file);
    if (!written)
        throw std::runtime_error("cannot write the chunk of image " + std::to_string(image) + " in " + target);
}

} // namespace Talvo::Testing
