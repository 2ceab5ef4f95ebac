#pragma once

// The images of a recording, the variable "images" (image count, rows, cols) of the group "data",
// 8-bit: the one reader of their bytes, in the replay driver and wherever a recording is copied.
// The dataset is opened through HDF5 and its chunk index walked once at open; every chunk whose
// entry cannot be what the variable stores (a filter skipped that its stored size contradicts, a
// stored size that cannot hold the chunk, bytes past the file's end) is known as damaged from
// then on and nothing is ever read from it. Chunks are read as stored (H5Dread_chunk) and decoded
// here (unshuffle, an inflate that fails where the stream would pass the chunk's size), never by
// HDF5's filters, so a read needs the chunk's size and a constant beyond the caller's target.
// Contiguous and unfiltered chunked images are read as they are stored. Every HDF5 call holds the
// process's netCDF lock (taken here; callers may hold it); decoding runs outside it. One object
// is used by one thread at a time.
//
// Failures are IOException in the words of a read: "Cannot read images 45 to 55 of <path>: the
// file is damaged (...)", or "Cannot open <path>: ..." for the open.

#include <TalvoCommon/Filesystem.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Exported from the camera API for the replay driver, a plug-in of its own.
#define TALVO_RECORDED_IMAGES_EXPORT __attribute__((visibility("default")))

namespace Talvo::Data {

class TALVO_RECORDED_IMAGES_EXPORT RecordedImages {
public:
    // One filter of the dataset's pipeline as H5Pget_filter2 reports it, in the order HDF5
    // applies the filters on writing: what H5Pset_filter takes to make the same pipeline.
    struct Filter {
        int id = 0; // H5Z_filter_t: 1 deflate, 2 shuffle
        unsigned flags = 0;
        std::vector<unsigned> values;
        std::string name;
    };

    // How the images are stored. Chunked or not, the shape is (count, rows, cols).
    struct Layout {
        bool chunked = false;
        std::vector<std::uint64_t> chunk; // images, rows, cols of one chunk; empty unless chunked
        std::vector<Filter> filters;
        std::uint8_t fill = 0; // what an unwritten chunk reads as
    };

    // One stored chunk as visitChunks hands it over, ready for H5Dwrite_chunk(dataset, dxpl,
    // filterMask, offset.data(), bytes.size(), bytes.data()) into a dataset of the same layout.
    struct StoredChunk {
        std::vector<std::uint64_t> offset; // its first image, row and column
        std::uint32_t filterMask = 0;
        std::span<const std::uint8_t> bytes; // as stored; valid during the visit only
    };

    // Opens "/data/images" of the file at `path` (through the approved file where a check in
    // another process rules the path, CheckedReads.h) and walks its chunk index. When `identity`
    // is given, the file opened must be that one ("the file changed while it was opened").
    // IOException naming the file for no such dataset, another type than u8, another rank than
    // 3, a layout or filter this reader does not know, chunks larger than the images; damaged
    // chunks are not refused here but by the reads that reach them.
    explicit RecordedImages(const std::string& path, const std::optional<Filesystem::FileIdentity>& identity = {});
    // Closes the dataset and the file (under the netCDF lock).
    ~RecordedImages();
    RecordedImages(const RecordedImages&) = delete;
    RecordedImages& operator=(const RecordedImages&) = delete;

    const std::string& path() const;
    std::uint64_t count() const;
    std::uint64_t rows() const;
    std::uint64_t cols() const;
    const Layout& layout() const;

    // How many of the images [first, first + count) can be read from `first` on before the first
    // one that lies in a damaged chunk: count when none does, 0 when image `first` does. A chunk
    // found not to decode by a read counts as damaged from then on.
    std::uint64_t intactImages(std::uint64_t first, std::uint64_t count) const;

    // Images [first, first + count) into `target`, count x rows x cols bytes in C order. The
    // range is checked first: one that reaches past the recording or into a damaged chunk fails
    // before anything is read ("Cannot read images 46 to 55 of <path>: the file is damaged (...)").
    // A chunk whose bytes do not decode to exactly its size fails the same way, naming the images
    // it holds; the target then holds the chunks read before it.
    void read(std::uint64_t first, std::uint64_t count, std::uint8_t* target) const;

    // Hands every stored (allocated) chunk to `visit`, in the order of the chunk index, each only
    // after its bytes were decoded to exactly the chunk's size: a damaged chunk fails as a read of
    // its images does, before `visit` sees it. Nothing for contiguous storage (layout().chunked
    // false), whose images read() copies. Chunks never written are not visited; they read as
    // layout().fill. One chunk in memory at a time, twice its size at most.
    void visitChunks(const std::function<void(const StoredChunk&)>& visit) const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace Talvo::Data
