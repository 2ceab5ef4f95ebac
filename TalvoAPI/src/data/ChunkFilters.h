#pragma once

// The filters of the chunks of the frame files and the recordings, run here rather than by
// HDF5: shuffle and deflate as HDF5's own filters apply them, and their inverse, which never
// writes past the chunk it decodes (a deflate stream that would inflate further fails). Pure
// functions but pipelineOf, whose caller holds the netCDF lock.

#include "Buffer.h"

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Talvo::Data {

// The pipeline of a dataset when it holds only the filters run here, in the order HDF5 applies
// them on writing.
enum class Filter { Shuffle, Deflate };
struct Pipeline {
    bool direct = false; // false: not chunked, or a filter that is not run here
    std::vector<Filter> filters;
    int level = 0;
    unsigned mandatory = 0; // bit i: filter i may not be skipped for a chunk (H5Z_FLAG_MANDATORY)
};

// The pipeline of the dataset whose creation properties are `dcpl`. Hdf5Error when HDF5 cannot
// tell its filters.
Pipeline pipelineOf(hid_t dcpl);

// HDF5's shuffle filter: byte k of every element together, for k = 0, 1, ...; what does not
// fill a whole element stays at the end as it was.
void shuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t elementSize);
void unshuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t elementSize);

// What HDF5's deflate filter stores: one zlib stream of the chunk, by compress2.
Bytes deflateChunk(const Bytes& in, int level);

// Runs the pipeline over one chunk as HDF5 would on writing it.
Bytes encode(Bytes bytes, const Pipeline& pipeline, std::size_t elementSize);

// Undoes the pipeline on the stored bytes of a chunk into `out`, `chunkBytes` bytes, except the
// filters that its filter mask skipped; false when they do not give exactly `chunkBytes` bytes,
// nothing written past them. `scratch` holds what lies between two filters, when one does.
bool decodeInto(std::span<const std::uint8_t> stored, unsigned mask, const Pipeline& pipeline, std::size_t elementSize,
    std::uint8_t* out, std::size_t chunkBytes, Bytes& scratch);

// decodeInto in place: `bytes` become the chunk.
bool decode(Bytes& bytes, unsigned mask, const Pipeline& pipeline, std::size_t elementSize, std::size_t chunkBytes);

// deflate turns at most 1032 bytes into one (the longest match takes under two bits): a stream
// shorter than this cannot hold `chunkBytes`.
inline bool deflateCanHold(std::uint64_t storedBytes, std::uint64_t chunkBytes)
{
    return storedBytes * 1032 + 64 >= chunkBytes;
}

// Why a chunk of `chunkBytes` stored in `storedBytes` under `mask` cannot be what the pipeline
// wrote, in words after "the chunk ..." ("holds 812 bytes where its 2400 bytes are stored
// uncompressed"); empty when it can.
std::string storedChunkProblem(std::uint64_t storedBytes, unsigned mask, const Pipeline& pipeline, std::uint64_t chunkBytes);

} // namespace Talvo::Data
