/*
 * Turns the plain bytes of a chunk into the form HDF5 stores and back. A Pipeline read from the
 * dataset's creation properties steers both ways: encode walks its filters forwards, decodeInto
 * backwards. The place of a filter in that list is also its bit number in a chunk's filter mask,
 * so the list must keep HDF5's order without gaps. storedChunkProblem judges a chunk by its stored
 * size and mask alone, before anything is decoded.
 */
#include "ChunkFilters.h"

#include "Hdf5Error.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Talvo::Data {
namespace {

// The most a deflate stream of `bytes` bytes takes: zlib's bound for one stream, and room for
// the empty blocks that join the pieces of a large chunk deflated on several threads.
std::uint64_t deflatedBound(std::uint64_t bytes) { return compressBound(uLong(bytes)) + (bytes >> 12) + 64; }

} // namespace

Pipeline pipelineOf(hid_t dcpl)
{
    Pipeline pipeline;
    if (H5Pget_layout(dcpl) != H5D_CHUNKED)
        return pipeline;
    const int count = H5Pget_nfilters(dcpl);
    if (count < 0)
        throw Hdf5Error("Cannot read the filters of a dataset");
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0;
        unsigned values[8] = {};
        // In and out: the room in `values` before the call, the number of values the filter has
        // after it.
        std::size_t valueCount = 8;
        char name[64] = {};
        unsigned config = 0;
        const H5Z_filter_t id
            = H5Pget_filter2(dcpl, unsigned(i), &flags, &valueCount, values, sizeof name, name, &config);
        if ((flags & H5Z_FLAG_OPTIONAL) == 0)
            pipeline.mandatory |= 1u << i;
        // A failed H5Pget_filter2 gives a negative id, which matches neither filter and ends in
        // the last branch.
        if (id == H5Z_FILTER_SHUFFLE) {
            pipeline.filters.push_back(Filter::Shuffle);
        } else if (id == H5Z_FILTER_DEFLATE && valueCount >= 1 && values[0] <= 9) {
            pipeline.filters.push_back(Filter::Deflate);
            pipeline.level = int(values[0]);
        } else {
            // A fresh Pipeline, so that the filters gathered so far are dropped along with
            // `direct`.
            return Pipeline();
        }
    }
    // Also reached with no filters at all: such chunks are stored as plain bytes.
    pipeline.direct = true;
    return pipeline;
}

// `in` and `out` must not overlap and `elementSize` must not be 0. With 10 bytes and elements of
// 4, n is 2: `out` receives bytes 0 4, 1 5, 2 6, 3 7 of `in`, then the leftover 8 and 9.
void shuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t elementSize)
{
    const std::size_t n = bytes / elementSize;
    for (std::size_t k = 0; k < elementSize; ++k) {
        std::uint8_t* to = out + k * n;
        const std::uint8_t* from = in + k;
        for (std::size_t i = 0; i < n; ++i)
            to[i] = from[i * elementSize];
    }
    std::memcpy(out + n * elementSize, in + n * elementSize, bytes - n * elementSize);
}

// The same walk with the strides exchanged: for n = 2, byte 4 of `in` is the first of group k = 2
// and returns to byte 2 of `out`.
void unshuffle(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes, std::size_t elementSize)
{
    const std::size_t n = bytes / elementSize;
    for (std::size_t k = 0; k < elementSize; ++k) {
        const std::uint8_t* from = in + k * n;
        std::uint8_t* to = out + k;
        for (std::size_t i = 0; i < n; ++i)
            to[i * elementSize] = from[i];
    }
    std::memcpy(out + n * elementSize, in + n * elementSize, bytes - n * elementSize);
}

Bytes deflateChunk(const Bytes& in, int level)
{
    // The worst case goes in as the room; compress2 replaces it with the length it wrote, to which
    // `out` is then cut.
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, in.data(), uLong(in.size()), level) != Z_OK)
        throw std::runtime_error("zlib could not deflate a chunk");
    out.resize(size);
    return out;
}

Bytes encode(Bytes bytes, const Pipeline& pipeline, std::size_t elementSize)
{
    for (const Filter filter : pipeline.filters) {
        if (filter == Filter::Shuffle) {
            // With one-byte elements, or no more than one element, shuffling would give the same
            // bytes back, so the copy is spared.
            if (elementSize > 1 && bytes.size() > elementSize) {
                Bytes out(bytes.size());
                shuffle(bytes.data(), out.data(), bytes.size(), elementSize);
                bytes.swap(out);
            }
        } else {
            bytes = deflateChunk(bytes, pipeline.level);
        }
    }
    return bytes;
}

bool decodeInto(std::span<const std::uint8_t> stored, unsigned mask, const Pipeline& pipeline, std::size_t elementSize,
    std::uint8_t* out, std::size_t chunkBytes, Bytes& scratch)
{
    // The filters to undo, last applied first; the last of them writes into `out`.
    std::vector<Filter> steps;
    // For Shuffle then Deflate, mask 0 gives the steps Deflate, Shuffle; mask 2 (bit 1) leaves
    // only Shuffle. A shuffle that changes nothing is left out here too.
    for (std::size_t i = pipeline.filters.size(); i-- > 0;)
        if ((mask & (1u << i)) == 0
            && (pipeline.filters[i] == Filter::Deflate || (elementSize > 1 && chunkBytes > elementSize)))
            steps.push_back(pipeline.filters[i]);
    if (steps.empty()) {
        if (stored.size() != chunkBytes)
            return false;
        std::memcpy(out, stored.data(), chunkBytes);
        return true;
    }
    Bytes between; // the output of one step when the next one reads it
    std::span<const std::uint8_t> in = stored;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const bool last = s + 1 == steps.size();
        // Alternating buffers keep a step from writing over its own input: three steps write to
        // `scratch`, `between`, `out`. With two, `between` stays empty.
        Bytes& buffer = s % 2 == 0 ? scratch : between;
        if (!last)
            buffer.resize(chunkBytes);
        std::uint8_t* const to = last ? out : buffer.data();
        if (steps[s] == Filter::Deflate) {
            // uncompress fails (Z_BUF_ERROR) where the stream holds more than the chunk.
            uLongf size = uLongf(chunkBytes);
            // A stream that ends early still returns Z_OK, so the length is compared as well. On
            // failure `out` may already be partly written.
            if (uncompress(to, &size, in.data(), uLong(in.size())) != Z_OK || size != chunkBytes)
                return false;
        } else {
            // unshuffle reads `chunkBytes` bytes whatever `in` holds; stored bytes of another
            // length would be read past their end.
            if (in.size() != chunkBytes)
                return false;
            unshuffle(in.data(), to, chunkBytes, elementSize);
        }
        in = std::span<const std::uint8_t>(to, chunkBytes);
    }
    return true;
}

// Decodes into a separate buffer, because the input is read while the output is written; `bytes`
// are unchanged when it fails.
bool decode(Bytes& bytes, unsigned mask, const Pipeline& pipeline, std::size_t elementSize, std::size_t chunkBytes)
{
    Bytes out(chunkBytes);
    Bytes scratch;
    if (!decodeInto(bytes, mask, pipeline, elementSize, out.data(), chunkBytes, scratch))
        return false;
    bytes.swap(out);
    return true;
}

std::string storedChunkProblem(std::uint64_t storedBytes, unsigned mask, const Pipeline& pipeline, std::uint64_t chunkBytes)
{
    const std::string masked = " (filter mask " + std::to_string(mask) + ")";
    const std::size_t count = pipeline.filters.size();
    // Shifting a 32-bit mask by 32 is undefined, hence the test on `count`. With two filters, mask
    // 4 leaves 1 after the shift and is refused.
    if (count < 32 && (mask >> count) != 0)
        return "skips filters the images do not have" + masked;
    if ((mask & pipeline.mandatory) != 0)
        return "skips a filter the images require" + masked;
    std::size_t deflates = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (pipeline.filters[i] == Filter::Deflate && (mask & (1u << i)) == 0)
            ++deflates;
    const std::string held = "holds " + std::to_string(storedBytes) + " bytes";
    // Shuffle keeps the length, so without a deflate the sizes must be equal.
    if (deflates == 0) {
        if (storedBytes != chunkBytes)
            return held + " where its " + std::to_string(chunkBytes) + " bytes are stored uncompressed" + masked;
        return {};
    }
    // For a chunk of 2400 bytes, 2 stored bytes are too few (2 * 1032 + 64 = 2128), 3 are enough
    // (3160).
    if (!deflateCanHold(storedBytes, chunkBytes))
        return held + ", too few to inflate to its " + std::to_string(chunkBytes) + " bytes";
    std::uint64_t most = chunkBytes;
    // Each further deflate works on the output of the one before, so its bound is taken of the
    // previous bound.
    for (std::size_t i = 0; i < deflates; ++i)
        most = deflatedBound(most);
    if (storedBytes > most)
        return held + ", more than deflate makes of its " + std::to_string(chunkBytes) + " bytes";
    return {};
}

} // namespace Talvo::Data
