#pragma once

// The bulk data of a frame file, moved chunk by chunk with HDF5's direct chunk I/O while the
// filters run on all threads: netCDF defines the variables (groups, dimensions, types, shuffle,
// deflate level 7, its default chunk sizes) and closes the file; then every chunk is shuffled
// and deflated, and written whole into the dataset netCDF made. Chunks up to a quarter megabyte
// are deflated exactly as HDF5's own filter does; larger ones (netCDF makes some variables of a
// camera frame one chunk) in pieces on several threads, joined into one zlib stream at the same
// level, which every zlib reader inflates as one. Reading takes the stored chunks and inflates
// them on all threads. Every reader reads the same data as from a file netCDF wrote itself.
//
// netCDF offers no public way to reach the HDF5 datasets behind its variables, so the file is
// opened through HDF5 after netCDF is done with it. Both work on the file in memory (netCDF's
// diskless files, HDF5's file images), so that neither library ever writes to the disk: a disk
// that fills up fails the caller's plain write of the finished file, never a library half-way
// through a file, which HDF5 can then neither close nor let go (and which it would flush again
// at exit). The netCDF lock covers every HDF5 call; the filters run outside it.

#include "Buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Talvo::Data {

enum class ElementType { Float32, UInt8 };

std::size_t sizeOf(ElementType type);

// A variable as the file holds it, whole and in C order.
struct VariableShape {
    std::string group; // full path, "/data" or "/childDataHDR/HDR1"
    std::string name;
    ElementType type = ElementType::Float32;
    std::vector<std::uint64_t> dims;

    std::uint64_t elements() const;
    // "variable 'x' in NetCDF group '/data' of file: <path>"
    std::string describe(const std::string& file) const;
};

// A variable netCDF has defined with the chunk sizes and filters it reports, and the bytes to
// write into it.
struct OutgoingVariable {
    VariableShape shape;
    std::vector<std::uint64_t> chunk;
    bool shuffle = true;
    int deflateLevel = 7;
    const void* data = nullptr;
    // The variable of KeptChunks that holds the same values, if any.
    std::optional<std::size_t> kept;
};

// The stored chunks of the variables that readVariables read, each variable's once all of them
// decoded to their size, for writeVariables to write as they are into a dataset laid out alike
// (the same chunks and filters): saving what was read anew costs a copy of the compressed bytes,
// not a second compression. Variables stored otherwise, partly or with a filter skipped on
// some chunk, keep nothing and are filtered anew.
class KeptChunks {
public:
    KeptChunks();
    ~KeptChunks();
    KeptChunks(const KeptChunks&) = delete;
    KeptChunks& operator=(const KeptChunks&) = delete;

    // How many of the variables read keep their chunks.
    std::size_t count() const;

    struct Variable;
    std::vector<std::unique_ptr<Variable>> variables; // by the index readVariables gave; null: none kept
};

// Filters and writes the variables into the file whose bytes netCDF left in `image`, and returns
// the bytes of the whole file, closed. `name` tells the file from others open at the same time.
// Where a dataset is not laid out as the workers filter, HDF5 filters it itself. Hdf5Error on
// failure; the caller holds no lock.
// A variable whose `kept` names one of `reuse` laid out alike takes its stored chunks, which are
// moved out of `reuse`.
HeapBytes writeVariables(const std::string& name, const Bytes& image, const std::vector<OutgoingVariable>& variables,
    KeptChunks* reuse = nullptr);

// The bytes of the HDF5 file that is open under `name` (a netCDF file still open, say),
// everything written to it so far. Hdf5Error when no such file is open; the caller holds the
// netCDF lock.
Bytes fileImage(const std::string& name);

// Reads the variables of the file at `path` into what `destination(i)` returns for variable i,
// elements() values of its type. Every variable is checked first: one that holds no written
// data, or another shape than expected, fails with IOException naming it before anything is
// allocated for it; a stored chunk that cannot be as large as it claims fails the same way.
// Stored types other than the wanted one are converted by HDF5. Hdf5Error for library
// failures; the caller holds no lock.
// Whether writeVariables takes the kept chunks of every variable that names one of `reuse`: the
// file whose bytes netCDF left in `image` lays them all out alike. Hdf5Error on failure.
bool takesKept(const std::string& name, const Bytes& image, const std::vector<OutgoingVariable>& variables,
    const KeptChunks& reuse);

// With `kept`, the stored chunks of each variable are kept there as well.
void readVariables(const std::string& path, const std::vector<VariableShape>& variables,
    const std::function<void*(std::size_t)>& destination, KeptChunks* kept = nullptr);

// Runs task(i) for every i in [0, count) on the compute layer's threads, the caller's among
// them, in the order of i as threads come free; returns when all have ended and rethrows the
// first exception.
void runTasks(std::size_t count, const std::function<void(std::size_t)>& task);

} // namespace Talvo::Data
