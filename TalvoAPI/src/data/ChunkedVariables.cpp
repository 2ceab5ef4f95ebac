#include "ChunkedVariables.h"

#include "ChunkFilters.h"
#include "Hdf5Error.h"
#include "NetCDFLock.h"

#include <TalvoCommon/Exception.h>
#include <TalvoParallel/ParallelForEach.h>

#include <hdf5.h>
#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

namespace Talvo::Data {
namespace {

hid_t memoryType(ElementType type) { return type == ElementType::Float32 ? H5T_NATIVE_FLOAT : H5T_NATIVE_UCHAR; }

std::string datasetPath(const VariableShape& shape)
{
    return (shape.group == "/" ? std::string() : shape.group) + "/" + shape.name;
}

// The chunks of one dataset: how many along each dimension, where each starts, and the runs
// of elements along the last dimension that a chunk shares with the whole array.
struct Grid {
    std::vector<std::uint64_t> dims;
    std::vector<std::uint64_t> chunk;
    std::size_t elementSize = 1;

    std::uint64_t count() const
    {
        std::uint64_t n = 1;
        for (std::size_t i = 0; i < dims.size(); ++i)
            n *= (dims[i] + chunk[i] - 1) / chunk[i];
        return n;
    }
    std::uint64_t chunkElements() const
    {
        return std::accumulate(chunk.begin(), chunk.end(), std::uint64_t(1), std::multiplies<>());
    }
    std::size_t chunkBytes() const { return std::size_t(chunkElements()) * elementSize; }

    // The first element of chunk `index` (chunks in C order) along each dimension.
    std::vector<hsize_t> offset(std::uint64_t index) const
    {
        std::vector<hsize_t> start(dims.size());
        for (std::size_t i = dims.size(); i-- > 0;) {
            const std::uint64_t along = (dims[i] + chunk[i] - 1) / chunk[i];
            start[i] = hsize_t(index % along * chunk[i]);
            index /= along;
        }
        return start;
    }

    bool partial(const std::vector<hsize_t>& start) const
    {
        for (std::size_t i = 0; i < dims.size(); ++i)
            if (start[i] + chunk[i] > dims[i])
                return true;
        return false;
    }

    // run(byte in the whole array, byte in the chunk, bytes) for each run of the chunk inside
    // the array.
    template <class Run> void forEachRun(const std::vector<hsize_t>& start, Run run) const
    {
        const std::size_t rank = dims.size();
        if (rank == 0) {
            run(std::size_t(0), std::size_t(0), elementSize);
            return;
        }
        std::vector<std::uint64_t> extent(rank);
        for (std::size_t i = 0; i < rank; ++i)
            extent[i] = std::min<std::uint64_t>(chunk[i], dims[i] - start[i]);
        const std::size_t runBytes = std::size_t(extent[rank - 1]) * elementSize;
        // The runs along the last but one dimension lie a fixed stride apart, in the array and in
        // the chunk: stepped there without working the position out again, as a chunk of a
        // few values across can hold millions of runs.
        const std::size_t outer = rank >= 2 ? rank - 2 : 0; // the dimensions before those two
        const std::uint64_t rows = rank >= 2 ? extent[rank - 2] : 1;
        const std::size_t wholeStride = std::size_t(dims[rank - 1]) * elementSize;
        const std::size_t chunkStride = std::size_t(chunk[rank - 1]) * elementSize;
        std::vector<std::uint64_t> at(rank, 0); // position inside the chunk, the last two dimensions kept 0
        for (;;) {
            std::uint64_t whole = 0;
            std::uint64_t inChunk = 0;
            for (std::size_t i = 0; i < rank; ++i) {
                whole = whole * dims[i] + start[i] + at[i];
                inChunk = inChunk * chunk[i] + at[i];
            }
            std::size_t wholeByte = std::size_t(whole) * elementSize;
            std::size_t chunkByte = std::size_t(inChunk) * elementSize;
            for (std::uint64_t row = 0; row < rows; ++row, wholeByte += wholeStride, chunkByte += chunkStride)
                run(wholeByte, chunkByte, runBytes);
            std::size_t i = outer;
            while (i-- > 0) {
                if (++at[i] < extent[i])
                    break;
                at[i] = 0;
            }
            if (i == std::size_t(-1))
                return;
        }
    }
};

std::vector<std::uint64_t> datasetDims(hid_t dataset, const std::string& what)
{
    const Hdf5Id space(checkId(H5Dget_space(dataset), what), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0)
        throw Hdf5Error(what);
    std::vector<hsize_t> dims(std::size_t(rank), 0);
    if (rank > 0)
        checkStatus(H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr), what);
    return {dims.begin(), dims.end()};
}

// How the chunks of one dataset are filtered, taken from the dataset itself.
struct Plan {
    Grid grid;
    Pipeline pipeline;
    Bytes fill; // one element
};

} // namespace

// A variable's stored chunks as readVariables found them, in the order of Grid::offset, with
// its chunk sizes and filters (Filter values and the deflate level).
struct KeptChunks::Variable {
    VariableShape shape;
    std::vector<std::uint64_t> chunk;
    std::vector<int> filters;
    int level = 0;
    std::vector<Bytes> chunks;
};

KeptChunks::KeptChunks() = default;
KeptChunks::~KeptChunks() = default;

std::size_t KeptChunks::count() const
{
    return std::size_t(std::count_if(variables.begin(), variables.end(), [](const auto& v) { return v != nullptr; }));
}

namespace {

std::vector<int> filterValues(const Pipeline& pipeline)
{
    std::vector<int> values;
    for (const Filter filter : pipeline.filters)
        values.push_back(int(filter));
    return values;
}

// Whether the kept chunks can be written as they are into the dataset of `plan`, which holds the
// values of `shape`: the same values, chunks and filters.
bool fits(const KeptChunks::Variable& kept, const VariableShape& shape, const Plan& plan)
{
    return plan.pipeline.direct && kept.shape.type == shape.type && kept.shape.dims == shape.dims
        && kept.chunk == plan.grid.chunk && kept.filters == filterValues(plan.pipeline)
        && kept.level == plan.pipeline.level && kept.chunks.size() == plan.grid.count();
}

// The memory of a file that HDF5 holds in memory, from HDF5's own allocations: kept, not
// freed, when HDF5 closes the file, so that the bytes of the closed file reach the disk without
// being copied once more.
class ImageMemory {
public:
    ImageMemory() = default;
    ImageMemory(const ImageMemory&) = delete;
    ImageMemory& operator=(const ImageMemory&) = delete;
    ~ImageMemory() { std::free(kept); }

    // For H5Pset_file_image_callbacks.
    H5FD_file_image_callbacks_t callbacks()
    {
        return {&allocate, &copy, &resize, &release, &sameMemory, &keepMemory, this};
    }

    // The bytes of the file after HDF5 closed it: as many as its superblock says the file holds,
    // or `size` where it says nothing that fits.
    HeapBytes take(std::size_t size)
    {
        if (kept == nullptr || size > capacity)
            return {};
        HeapBytes bytes;
        bytes.data.reset(static_cast<std::uint8_t*>(kept));
        bytes.size = std::min(fileEnd(bytes.data.get(), capacity).value_or(size), capacity);
        kept = nullptr;
        return bytes;
    }

private:
    // Where a version 2 or 3 superblock says the file ends: its base address plus its end of
    // file address.
    static std::optional<std::size_t> fileEnd(const std::uint8_t* image, std::size_t size)
    {
        static constexpr std::uint8_t signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
        if (size < 12 || std::memcmp(image, signature, 8) != 0 || (image[8] != 2 && image[8] != 3))
            return std::nullopt;
        const std::size_t width = image[9];
        if ((width != 4 && width != 8) || size < 12 + 3 * width)
            return std::nullopt;
        const auto address = [&](std::size_t at) {
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < width; ++i)
                value |= std::uint64_t(image[at + i]) << (8 * i);
            return value;
        };
        const std::uint64_t base = address(12);
        const std::uint64_t end = address(12 + 2 * width);
        if (base > size || end > size - base)
            return std::nullopt;
        return std::size_t(base + end);
    }

    static void* allocate(std::size_t size, H5FD_file_image_op_t op, void* self)
    {
        void* memory = std::malloc(size);
        if (op == H5FD_FILE_IMAGE_OP_FILE_OPEN && memory != nullptr)
            static_cast<ImageMemory*>(self)->capacity = size;
        return memory;
    }
    static void* copy(void* to, const void* from, std::size_t size, H5FD_file_image_op_t, void*)
    {
        return std::memcpy(to, from, size);
    }
    static void* resize(void* memory, std::size_t size, H5FD_file_image_op_t op, void* self)
    {
        void* moved = std::realloc(memory, size);
        if (op == H5FD_FILE_IMAGE_OP_FILE_RESIZE && moved != nullptr)
            static_cast<ImageMemory*>(self)->capacity = size;
        return moved;
    }
    static herr_t release(void* memory, H5FD_file_image_op_t op, void* self)
    {
        auto& image = *static_cast<ImageMemory*>(self);
        if (op == H5FD_FILE_IMAGE_OP_FILE_CLOSE) { // the file's memory: that of its last close
            std::free(image.kept);
            image.kept = memory;
        } else {
            std::free(memory);
        }
        return 0;
    }
    static void* sameMemory(void* self) { return self; }
    static herr_t keepMemory(void*) { return 0; }

    void* kept = nullptr;
    std::size_t capacity = 0;
};

// The open file and its datasets, closed under the lock whichever way the work ends.
struct OpenFile {
    ImageMemory memory; // outlives the file
    Hdf5Id file{-1, H5Fclose};
    std::vector<Hdf5Id> datasets;

    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        datasets.clear();
        file = Hdf5Id(-1, H5Fclose);
    }

    void open(const std::string& path, unsigned flags)
    {
        file = Hdf5Id(checkId(H5Fopen(path.c_str(), flags, H5P_DEFAULT), "Cannot open " + path), H5Fclose);
    }
    // A file held in memory only, from a copy of `image`, its memory in `memory`.
    void openImage(const std::string& name, const Bytes& image)
    {
        const Hdf5Id access(checkId(H5Pcreate(H5P_FILE_ACCESS), "Cannot open " + name), H5Pclose);
        checkStatus(H5Pset_fapl_core(access.get(), 1 << 20, false), "Cannot open " + name);
        H5FD_file_image_callbacks_t callbacks = memory.callbacks();
        checkStatus(H5Pset_file_image_callbacks(access.get(), &callbacks), "Cannot open " + name);
        checkStatus(H5Pset_file_image(access.get(), const_cast<std::uint8_t*>(image.data()), image.size()),
            "Cannot open " + name);
        file = Hdf5Id(checkId(H5Fopen(name.c_str(), H5F_ACC_RDWR, access.get()), "Cannot open " + name), H5Fclose);
    }
    // The datasets first: the file's last writes happen when its last object closes.
    void close(const std::string& path)
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        datasets.clear();
        file.close("Cannot close " + path);
    }
};

// Opens the dataset of `shape`; its pipeline is read from the dataset itself. A pipeline of
// other filters, another stored type or an unusual chunk leaves the work to HDF5.
Plan openDataset(OpenFile& open, const VariableShape& shape, const std::string& path)
{
    const std::string where = datasetPath(shape) + " in " + path;
    open.datasets.emplace_back(
        checkId(H5Dopen2(open.file.get(), datasetPath(shape).c_str(), H5P_DEFAULT), "Cannot open " + where), H5Dclose);
    const hid_t id = open.datasets.back().get();
    if (datasetDims(id, where) != shape.dims)
        throw IOException("Unexpected shape of " + shape.describe(path));
    Plan plan;
    plan.grid.dims = shape.dims;
    plan.grid.elementSize = sizeOf(shape.type);
    const Hdf5Id dcpl(checkId(H5Dget_create_plist(id), "Cannot read the layout of " + where), H5Pclose);
    plan.fill.assign(plan.grid.elementSize, 0);
    checkStatus(H5Pget_fill_value(dcpl.get(), memoryType(shape.type), plan.fill.data()),
        "Cannot read the fill value of " + where);
    const Hdf5Id type(checkId(H5Dget_type(id), "Cannot read the type of " + where), H5Tclose);
    if (H5Tequal(type.get(), memoryType(shape.type)) <= 0)
        return plan;
    Pipeline pipeline = pipelineOf(dcpl.get());
    if (!pipeline.direct)
        return plan;
    std::vector<hsize_t> chunk(shape.dims.size(), 0);
    if (H5Pget_chunk(dcpl.get(), int(chunk.size()), chunk.data()) != int(chunk.size()))
        return plan;
    std::uint64_t elements = 1;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == 0 || chunk[i] > std::max<std::uint64_t>(shape.dims[i], 1))
            return plan;
        elements *= chunk[i];
    }
    if (elements * plan.grid.elementSize > (std::uint64_t(1) << 32))
        return plan;
    plan.grid.chunk.assign(chunk.begin(), chunk.end());
    plan.pipeline = std::move(pipeline);
    return plan;
}

struct ChunkTask {
    std::size_t variable;
    std::uint64_t chunk;
    std::size_t bytes;
};

// Largest first, so that the last chunks to start are short ones.
void orderBySize(std::vector<ChunkTask>& tasks)
{
    std::stable_sort(
        tasks.begin(), tasks.end(), [](const ChunkTask& a, const ChunkTask& b) { return a.bytes > b.bytes; });
}

} // namespace

std::size_t sizeOf(ElementType type) { return type == ElementType::Float32 ? 4 : 1; }

std::uint64_t VariableShape::elements() const
{
    return std::accumulate(dims.begin(), dims.end(), std::uint64_t(1), std::multiplies<>());
}

std::string VariableShape::describe(const std::string& file) const
{
    return "variable '" + name + "' in NetCDF group '" + group + "' of file: " + file;
}

void runTasks(std::size_t count, const std::function<void(std::size_t)>& task)
{
    // Each thread takes the next task when it is done with one: tasks handed out in runs of
    // several would leave the others idle at the end while one thread still works through its
    // run, and a task here takes milliseconds.
    std::atomic<std::size_t> next{0};
    const auto threads = std::uint64_t(std::max(1, omp_get_max_threads()));
    Parallel::Detail::forEachChunk(
        std::min<std::uint64_t>(count, threads), 2, [&](std::uint64_t, std::uint64_t, const std::atomic<bool>& stop) {
            for (std::size_t i = 0;
                 !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                task(i);
        });
}

namespace {

// runTasks, with two buffers of each thread's own that its tasks reuse, let go at the end: a
// chunk's decoding allocates nothing once the buffers have a chunk's size, not one large block for
// each chunk, which a checking allocator clears under its one lock.
void runTasksWithScratch(std::size_t count, const std::function<void(std::size_t, Bytes&, Bytes&)>& task)
{
    std::atomic<std::size_t> next{0};
    const auto threads = std::uint64_t(std::max(1, omp_get_max_threads()));
    Parallel::Detail::forEachChunk(
        std::min<std::uint64_t>(count, threads), 2, [&](std::uint64_t, std::uint64_t, const std::atomic<bool>& stop) {
            Bytes first;
            Bytes second;
            for (std::size_t i = 0;
                 !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                task(i, first, second);
        });
}

// Bob Jenkins' lookup3 hash, byte by byte: HDF5's checksum of its metadata.
std::uint32_t lookup3(const std::uint8_t* k, std::size_t length)
{
    const auto rot = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    std::uint32_t a = 0xdeadbeef + std::uint32_t(length);
    std::uint32_t b = a;
    std::uint32_t c = a;
    const auto word = [&](std::size_t i, std::size_t available) {
        std::uint32_t w = 0;
        for (std::size_t j = 0; j < 4 && i + j < available; ++j)
            w |= std::uint32_t(k[i + j]) << (8 * j);
        return w;
    };
    while (length > 12) {
        a += word(0, 12);
        b += word(4, 12);
        c += word(8, 12);
        a -= c, a ^= rot(c, 4), c += b;
        b -= a, b ^= rot(a, 6), a += c;
        c -= b, c ^= rot(b, 8), b += a;
        a -= c, a ^= rot(c, 16), c += b;
        b -= a, b ^= rot(a, 19), a += c;
        c -= b, c ^= rot(b, 4), b += a;
        length -= 12;
        k += 12;
    }
    if (length == 0)
        return c;
    a += word(0, length);
    b += word(4, length);
    c += word(8, length);
    c ^= b, c -= rot(b, 14);
    a ^= c, a -= rot(c, 11);
    b ^= a, b -= rot(a, 25);
    c ^= b, c -= rot(b, 16);
    a ^= c, a -= rot(c, 4);
    b ^= a, b -= rot(a, 14);
    c ^= b, c -= rot(b, 24);
    return c;
}

// HDF5 1.10 hands out the image of a file open for writing with its superblock's "open for
// writing" flag cleared but the checksum still that of the flagged superblock, so that HDF5
// itself refuses the image; the checksum of a version 2 or 3 superblock is set again.
void repairSuperblock(Bytes& image)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    if (image.size() < 12 || std::memcmp(image.data(), signature, 8) != 0 || (image[8] != 2 && image[8] != 3))
        return;
    const std::size_t length = 12 + 4 * std::size_t(image[9]);
    if (image.size() < length + 4)
        return;
    const std::uint32_t sum = lookup3(image.data(), length);
    for (std::size_t i = 0; i < 4; ++i)
        image[length + i] = std::uint8_t(sum >> (8 * i));
}

} // namespace

Bytes fileImage(const std::string& name)
{
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    std::vector<hid_t> files(std::size_t(std::max<ssize_t>(count, 0)));
    if (count > 0)
        checkStatus(
            H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, files.size(), files.data()) < 0 ? -1 : 0, "Cannot find " + name);
    for (const hid_t file : files) {
        std::vector<char> text(name.size() + 2, '\0');
        if (H5Fget_name(file, text.data(), text.size()) != ssize_t(name.size()) || name != text.data())
            continue;
        const ssize_t size = H5Fget_file_image(file, nullptr, 0);
        if (size < 0)
            throw Hdf5Error("Cannot take the bytes of " + name);
        Bytes bytes(static_cast<std::size_t>(size));
        if (H5Fget_file_image(file, bytes.data(), bytes.size()) != size)
            throw Hdf5Error("Cannot take the bytes of " + name);
        repairSuperblock(bytes);
        return bytes;
    }
    throw Hdf5Error("No file open as " + name);
}

namespace {

// A chunk larger than this is deflated in pieces of this size on several threads, so that one
// large chunk does not hold up the save: netCDF makes the whole frame one chunk of some
// variables. Smaller chunks are deflated whole, exactly as HDF5 does.
constexpr std::size_t pieceBytes = std::size_t(256) << 10;
// What deflate may reach back: each piece starts with the end of the one before as its
// dictionary, so that the pieces compress nearly as well as the whole.
constexpr std::size_t windowBytes = std::size_t(32) << 10;
// The most bytes of chunks gathered out of the frame at a time.
constexpr std::size_t gatherBudget = std::size_t(256) << 20;

// The two bytes of the zlib header compress2 writes at `level`.
std::array<std::uint8_t, 2> zlibHeader(int level)
{
    std::uint8_t out[16] = {};
    uLongf size = sizeof out;
    const std::uint8_t none = 0;
    if (compress2(out, &size, &none, 0, level) != Z_OK || size < 2)
        throw std::runtime_error("zlib could not deflate a chunk");
    return {out[0], out[1]};
}

struct DeflatedPiece {
    Bytes bytes;
    uLong adler = 0;
    std::size_t length = 0;
};

// Raw deflate of `length` bytes after `dictionary`, ending on a byte boundary with an empty
// stored block (sync flush) so that the next piece follows it, or with the final block.
DeflatedPiece deflatePiece(
    const std::uint8_t* dictionary, std::size_t dictionaryLength, std::size_t length, int level, bool last)
{
    const std::uint8_t* in = dictionary + dictionaryLength;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib could not deflate a chunk");
    const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&stream, deflateEnd);
    if (dictionaryLength > 0 && deflateSetDictionary(&stream, dictionary, uInt(dictionaryLength)) != Z_OK)
        throw std::runtime_error("zlib could not deflate a chunk");
    DeflatedPiece piece;
    piece.length = length;
    piece.adler = adler32(adler32(0, nullptr, 0), in, uInt(length));
    piece.bytes.resize(deflateBound(&stream, uLong(length)) + 16);
    stream.next_in = const_cast<std::uint8_t*>(in);
    stream.avail_in = uInt(length);
    std::size_t written = 0;
    for (;;) {
        stream.next_out = piece.bytes.data() + written;
        stream.avail_out = uInt(piece.bytes.size() - written);
        const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        written = piece.bytes.size() - stream.avail_out;
        if (result == Z_STREAM_ERROR)
            throw std::runtime_error("zlib could not deflate a chunk");
        if (last ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out > 0)
            break;
        piece.bytes.resize(piece.bytes.size() * 2);
    }
    piece.bytes.resize(written);
    return piece;
}

// Bytes [from, to) of the shuffle of `bytes` chunk bytes at `in`.
void shuffleRange(const std::uint8_t* in, std::size_t bytes, std::size_t elementSize, std::size_t from, std::size_t to,
    std::uint8_t* out)
{
    const std::size_t n = bytes / elementSize;
    while (from < to) {
        const std::size_t k = from / n;
        const std::size_t i = from % n;
        const std::size_t count = std::min(to - from, n - i);
        const std::uint8_t* source = in + i * elementSize + k;
        for (std::size_t j = 0; j < count; ++j)
            out[j] = source[j * elementSize];
        out += count;
        from += count;
    }
}

// A chunk deflated in pieces: the chunk's bytes as they leave the frame, and the pieces as they
// come back from the threads.
struct SplitChunk {
    std::size_t variable = 0;
    std::uint64_t chunk = 0;
    const std::uint8_t* bytes = nullptr; // into the frame's buffer, or into `gathered`
    Bytes gathered;
    std::vector<DeflatedPiece> pieces;
    std::atomic<std::size_t> remaining{0};
};

bool splits(const Plan& plan)
{
    const auto& filters = plan.pipeline.filters;
    return plan.pipeline.direct && plan.grid.chunkBytes() > pieceBytes && !filters.empty()
        && filters.back() == Filter::Deflate
        && (filters.size() == 1 || (filters.size() == 2 && filters[0] == Filter::Shuffle));
}

// Whether chunk `start` is one run of the whole array, which then need not be gathered.
bool contiguous(const Grid& grid, const std::vector<hsize_t>& start)
{
    if (grid.partial(start))
        return false;
    for (std::size_t i = 1; i < grid.dims.size(); ++i)
        if (grid.chunk[i] != grid.dims[i])
            return false;
    return true;
}

// The chunk at `start` as HDF5 holds it before its filters: fill value where the chunk reaches
// past the array.
Bytes gather(const Plan& dataset, const std::uint8_t* whole, const std::vector<hsize_t>& start)
{
    const Grid& grid = dataset.grid;
    Bytes bytes(grid.chunkBytes());
    if (grid.partial(start))
        for (std::size_t i = 0; i < bytes.size(); i += grid.elementSize)
            std::memcpy(bytes.data() + i, dataset.fill.data(), grid.elementSize);
    grid.forEachRun(start,
        [&](std::size_t from, std::size_t to, std::size_t n) { std::memcpy(bytes.data() + to, whole + from, n); });
    return bytes;
}

// One zlib stream of the pieces: compress2's header, the pieces, the Adler-32 of the whole.
Bytes joinPieces(const std::vector<DeflatedPiece>& pieces, int level)
{
    const std::array<std::uint8_t, 2> header = zlibHeader(level);
    std::size_t size = header.size() + 4;
    for (const auto& piece : pieces)
        size += piece.bytes.size();
    Bytes out;
    out.reserve(size);
    out.insert(out.end(), header.begin(), header.end());
    uLong adler = adler32(0, nullptr, 0);
    for (const auto& piece : pieces) {
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
        adler = adler32_combine(adler, piece.adler, z_off_t(piece.length));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(adler >> shift));
    return out;
}

// The chunks that the workers filter, in the order they are filtered and written; none of the
// variables already `written`.
std::vector<ChunkTask> chunkOrder(
    const std::vector<Plan>& plans, const std::vector<OutgoingVariable>& variables, const std::vector<bool>& written)
{
    std::vector<ChunkTask> chunks;
    for (std::size_t v = 0; v < variables.size(); ++v) {
        const Plan& dataset = plans[v];
        if (!dataset.pipeline.direct || variables[v].shape.elements() == 0 || written[v])
            continue;
        for (std::uint64_t c = 0; c < dataset.grid.count(); ++c)
            chunks.push_back({v, c, dataset.grid.chunkBytes()});
    }
    orderBySize(chunks);
    return chunks;
}

// Writes the filtered chunks into their datasets in the order of chunkOrder, each as soon as it
// and all before it are filtered, by a worker that finds it so: the writes, which copy the
// chunks into the file, overlap the filtering of the chunks after them, and the file's layout
// does not depend on which thread was faster. The last chunks are written by finish().
class ChunkWriter {
public:
    ChunkWriter(const std::vector<ChunkTask>& order, std::vector<std::vector<Bytes>>& stored, const OpenFile& open,
        const std::vector<Plan>& plans, const std::vector<OutgoingVariable>& variables, const std::string& path)
        : order(order),
          stored(stored),
          open(open),
          plans(plans),
          variables(variables),
          path(path),
          ready(order.size()),
          position(variables.size())
    {
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto& at = position[order[i].variable];
            at.resize(std::size_t(plans[order[i].variable].grid.count()));
            at[std::size_t(order[i].chunk)] = i;
        }
    }

    // Chunk `chunk` of variable `variable` is in `stored`.
    void filtered(std::size_t variable, std::uint64_t chunk)
    {
        ready[position[variable][std::size_t(chunk)]].store(true, std::memory_order_release);
        const std::unique_lock<std::mutex> writing(mutex, std::try_to_lock);
        if (writing.owns_lock())
            writeReady();
    }

    // Writes what is left, once every chunk is filtered.
    void finish()
    {
        const std::lock_guard<std::mutex> writing(mutex);
        writeReady();
    }

private:
    void writeReady()
    {
        if (next == order.size() || !ready[next].load(std::memory_order_acquire))
            return;
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        for (; next < order.size() && ready[next].load(std::memory_order_acquire); ++next) {
            const ChunkTask& task = order[next];
            const std::vector<hsize_t> start = plans[task.variable].grid.offset(task.chunk);
            Bytes& chunk = stored[task.variable][std::size_t(task.chunk)];
            checkStatus(H5Dwrite_chunk(open.datasets[task.variable].get(), H5P_DEFAULT, 0, start.data(), chunk.size(),
                            chunk.data()),
                "Cannot write " + datasetPath(variables[task.variable].shape) + " in " + path);
            Bytes().swap(chunk);
        }
    }

    const std::vector<ChunkTask>& order;
    std::vector<std::vector<Bytes>>& stored;
    const OpenFile& open;
    const std::vector<Plan>& plans;
    const std::vector<OutgoingVariable>& variables;
    const std::string& path;
    std::vector<std::atomic<bool>> ready;
    std::vector<std::vector<std::size_t>> position; // of each chunk in `order`
    std::mutex mutex; // held by the one thread that writes
    std::size_t next = 0; // the first chunk not written yet, under `mutex`
};

// Filters the chunks of chunkOrder into `stored` and hands each to the writer: small chunks
// whole on one thread each, large ones in pieces that are joined into one zlib stream.
void encodeChunks(const std::vector<ChunkTask>& chunks, const std::vector<Plan>& plans,
    const std::vector<OutgoingVariable>& variables, std::vector<std::vector<Bytes>>& stored, ChunkWriter& writer)
{
    for (const ChunkTask& task : chunks)
        stored[task.variable].resize(std::size_t(plans[task.variable].grid.count()));

    // Batches that gather at most the budget, each: gather its large chunks, then deflate their
    // pieces and its small chunks.
    for (std::size_t first = 0; first < chunks.size();) {
        std::deque<SplitChunk> split;
        std::vector<ChunkTask> whole;
        std::size_t gathered = 0;
        std::size_t next = first;
        for (; next < chunks.size() && (gathered < gatherBudget || next == first); ++next) {
            const ChunkTask& task = chunks[next];
            const Plan& dataset = plans[task.variable];
            if (!splits(dataset)) {
                whole.push_back(task);
                continue;
            }
            SplitChunk& chunk = split.emplace_back();
            chunk.variable = task.variable;
            chunk.chunk = task.chunk;
            const std::vector<hsize_t> start = dataset.grid.offset(task.chunk);
            const auto* data = static_cast<const std::uint8_t*>(variables[task.variable].data);
            if (contiguous(dataset.grid, start))
                chunk.bytes = data + std::size_t(start[0]) * (task.bytes / std::size_t(dataset.grid.chunk[0]));
            else
                gathered += task.bytes;
            const std::size_t count = (task.bytes + pieceBytes - 1) / pieceBytes;
            chunk.pieces.resize(count);
            chunk.remaining.store(count, std::memory_order_relaxed);
        }
        first = next;

        std::vector<SplitChunk*> toGather;
        for (auto& chunk : split)
            if (chunk.bytes == nullptr)
                toGather.push_back(&chunk);
        runTasks(toGather.size(), [&](std::size_t t) {
            SplitChunk& chunk = *toGather[t];
            const Plan& dataset = plans[chunk.variable];
            chunk.gathered = gather(dataset, static_cast<const std::uint8_t*>(variables[chunk.variable].data),
                dataset.grid.offset(chunk.chunk));
            chunk.bytes = chunk.gathered.data();
        });

        struct PieceTask {
            SplitChunk* chunk; // null: the whole chunk `task`
            std::size_t piece;
            ChunkTask task;
        };
        std::vector<PieceTask> tasks;
        for (auto& chunk : split)
            for (std::size_t p = 0; p < chunk.pieces.size(); ++p)
                tasks.push_back({&chunk, p, {}});
        for (const auto& task : whole)
            tasks.push_back({nullptr, 0, task});
        runTasks(tasks.size(), [&](std::size_t t) {
            const PieceTask& task = tasks[t];
            if (task.chunk == nullptr) {
                const Plan& dataset = plans[task.task.variable];
                Bytes bytes = gather(dataset, static_cast<const std::uint8_t*>(variables[task.task.variable].data),
                    dataset.grid.offset(task.task.chunk));
                stored[task.task.variable][std::size_t(task.task.chunk)]
                    = encode(std::move(bytes), dataset.pipeline, dataset.grid.elementSize);
                writer.filtered(task.task.variable, task.task.chunk);
                return;
            }
            SplitChunk& chunk = *task.chunk;
            const Plan& dataset = plans[chunk.variable];
            const std::size_t size = dataset.grid.chunkBytes();
            const std::size_t elementSize = dataset.grid.elementSize;
            const std::size_t from = task.piece * pieceBytes;
            const std::size_t to = std::min(size, from + pieceBytes);
            const std::size_t dictionary = std::min(from, windowBytes);
            Bytes filtered(to - from + dictionary);
            if (dataset.pipeline.filters.size() == 2 && elementSize > 1)
                shuffleRange(chunk.bytes, size, elementSize, from - dictionary, to, filtered.data());
            else
                std::memcpy(filtered.data(), chunk.bytes + from - dictionary, filtered.size());
            chunk.pieces[task.piece]
                = deflatePiece(filtered.data(), dictionary, to - from, dataset.pipeline.level, to == size);
            if (chunk.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                stored[chunk.variable][std::size_t(chunk.chunk)] = joinPieces(chunk.pieces, dataset.pipeline.level);
                std::vector<DeflatedPiece>().swap(chunk.pieces);
                Bytes().swap(chunk.gathered);
                writer.filtered(chunk.variable, chunk.chunk);
            }
        });
    }
}

} // namespace

bool takesKept(const std::string& name, const Bytes& image, const std::vector<OutgoingVariable>& variables,
    const KeptChunks& reuse)
{
    OpenFile open;
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    open.openImage(name, image);
    for (const auto& variable : variables) {
        const Plan plan = openDataset(open, variable.shape, name);
        if (variable.kept
            && (*variable.kept >= reuse.variables.size() || !reuse.variables[*variable.kept]
                || !fits(*reuse.variables[*variable.kept], variable.shape, plan)))
            return false;
    }
    return true;
}

HeapBytes writeVariables(
    const std::string& path, const Bytes& image, const std::vector<OutgoingVariable>& variables, KeptChunks* reuse)
{
    OpenFile open;
    std::vector<Plan> plans;
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        open.openImage(path, image);
        for (const auto& variable : variables)
            plans.push_back(openDataset(open, variable.shape, path));
    }

    // The kept chunks written first, as they are, each let go once it is in the file.
    std::vector<bool> reused(variables.size(), false);
    for (std::size_t v = 0; v < variables.size() && reuse; ++v) {
        const std::optional<std::size_t> from = variables[v].kept;
        if (!from || *from >= reuse->variables.size() || !reuse->variables[*from]
            || !fits(*reuse->variables[*from], variables[v].shape, plans[v]))
            continue;
        std::vector<Bytes> chunks = std::move(reuse->variables[*from]->chunks);
        reuse->variables[*from].reset();
        reused[v] = true;
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        for (std::uint64_t c = 0; c < chunks.size(); ++c) {
            const std::vector<hsize_t> start = plans[v].grid.offset(c);
            Bytes& chunk = chunks[std::size_t(c)];
            checkStatus(H5Dwrite_chunk(open.datasets[v].get(), H5P_DEFAULT, 0, start.data(), chunk.size(), chunk.data()),
                "Cannot write " + datasetPath(variables[v].shape) + " in " + path);
            Bytes().swap(chunk);
        }
    }

    const std::vector<ChunkTask> order = chunkOrder(plans, variables, reused);
    std::vector<std::vector<Bytes>> stored(variables.size());
    ChunkWriter writer(order, stored, open, plans, variables, path);
    encodeChunks(order, plans, variables, stored, writer);
    writer.finish();

    const NetCDFLock::Guard lock = NetCDFLock::hold();
    for (std::size_t v = 0; v < variables.size(); ++v) {
        if (plans[v].pipeline.direct || variables[v].shape.elements() == 0)
            continue;
        checkStatus(H5Dwrite(open.datasets[v].get(), memoryType(variables[v].shape.type), H5S_ALL, H5S_ALL, H5P_DEFAULT,
                        variables[v].data),
            "Cannot write " + datasetPath(variables[v].shape) + " in " + path);
    }
    open.datasets.clear();
    checkStatus(H5Fflush(open.file.get(), H5F_SCOPE_GLOBAL), "Cannot write " + path);
    const ssize_t size = H5Fget_file_image(open.file.get(), nullptr, 0);
    if (size < 0)
        throw Hdf5Error("Cannot take the bytes of " + path);
    open.file.close("Cannot close " + path);
    HeapBytes bytes = open.memory.take(std::size_t(size));
    if (!bytes.data)
        throw Hdf5Error("Cannot take the bytes of " + path);
    return bytes;
}

void readVariables(const std::string& path, const std::vector<VariableShape>& variables,
    const std::function<void*(std::size_t)>& destination, KeptChunks* kept)
{
    struct StoredChunk {
        Bytes bytes;
        unsigned mask = 0;
        bool present = false;
    };
    std::vector<std::vector<StoredChunk>> stored(variables.size());
    std::vector<std::uint8_t*> targets(variables.size(), nullptr);
    std::error_code sizeError;
    const std::uint64_t fileSize = std::filesystem::file_size(path, sizeError);
    OpenFile open;
    std::vector<Plan> plans;
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        open.open(path, H5F_ACC_RDONLY);
        for (const auto& variable : variables) {
            plans.push_back(openDataset(open, variable, path));
            H5D_space_status_t status = H5D_SPACE_STATUS_ERROR;
            checkStatus(H5Dget_space_status(open.datasets.back().get(), &status),
                "Cannot read the storage of " + datasetPath(variable) + " in " + path);
            if (status == H5D_SPACE_STATUS_NOT_ALLOCATED && variable.elements() > 0)
                throw IOException("No data was written to " + variable.describe(path));
        }

        std::uint64_t storedBytes = 0;
        for (std::size_t v = 0; v < variables.size(); ++v) {
            const Plan& dataset = plans[v];
            if (!dataset.pipeline.direct || variables[v].elements() == 0)
                continue;
            stored[v].resize(std::size_t(dataset.grid.count()));
            for (std::uint64_t c = 0; c < dataset.grid.count(); ++c) {
                const std::vector<hsize_t> start = dataset.grid.offset(c);
                hsize_t size = 0;
                if (H5Dget_chunk_storage_size(open.datasets[v].get(), start.data(), &size) < 0) {
                    takeHdf5Cause();
                    size = 0;
                }
                if (size == 0)
                    continue; // never written: the fill value
                storedBytes += size;
                if (sizeError || storedBytes > fileSize)
                    throw IOException("A stored chunk is larger than the file holds in " + variables[v].describe(path));
                // deflate turns at most 1032 bytes into one (the longest match takes under two bits)
                const bool deflated
                    = std::find(dataset.pipeline.filters.begin(), dataset.pipeline.filters.end(), Filter::Deflate)
                    != dataset.pipeline.filters.end();
                if (size * (deflated ? 1032 : 1) + 64 < dataset.grid.chunkBytes())
                    throw IOException("A stored chunk is too small for its size in " + variables[v].describe(path));
                StoredChunk& chunk = stored[v][std::size_t(c)];
                chunk.bytes.resize(std::size_t(size));
                chunk.present = true;
                std::uint32_t mask = 0;
                checkStatus(H5Dread_chunk(open.datasets[v].get(), H5P_DEFAULT, start.data(), &mask, chunk.bytes.data()),
                    "Cannot read " + datasetPath(variables[v]) + " in " + path);
                chunk.mask = mask;
            }
        }
        for (std::size_t v = 0; v < variables.size(); ++v) {
            targets[v] = static_cast<std::uint8_t*>(destination(v));
            if (!plans[v].pipeline.direct && variables[v].elements() > 0)
                checkStatus(H5Dread(open.datasets[v].get(), memoryType(variables[v].type), H5S_ALL, H5S_ALL,
                                H5P_DEFAULT, targets[v]),
                    "Cannot read " + datasetPath(variables[v]) + " in " + path);
        }
    }
    open.close(path);

    // Kept: every chunk stored, none with a filter skipped, as the writer stores them.
    std::vector<bool> keeping(variables.size(), false);
    if (kept)
        for (std::size_t v = 0; v < variables.size(); ++v)
            keeping[v] = plans[v].pipeline.direct && variables[v].elements() > 0
                && std::all_of(stored[v].begin(), stored[v].end(),
                    [](const StoredChunk& chunk) { return chunk.present && chunk.mask == 0; });

    std::vector<ChunkTask> tasks;
    for (std::size_t v = 0; v < variables.size(); ++v)
        for (std::size_t c = 0; c < stored[v].size(); ++c)
            tasks.push_back({v, c, stored[v][c].bytes.size()});
    orderBySize(tasks);
    runTasksWithScratch(tasks.size(), [&](std::size_t t, Bytes& first, Bytes& second) {
        const ChunkTask& task = tasks[t];
        const Plan& dataset = plans[task.variable];
        const Grid& grid = dataset.grid;
        StoredChunk& chunk = stored[task.variable][std::size_t(task.chunk)];
        std::uint8_t* whole = targets[task.variable];
        const std::vector<hsize_t> start = grid.offset(task.chunk);
        if (!chunk.present) {
            grid.forEachRun(start, [&](std::size_t to, std::size_t, std::size_t n) {
                for (std::size_t i = 0; i < n; i += grid.elementSize)
                    std::memcpy(whole + to + i, dataset.fill.data(), grid.elementSize);
            });
            return;
        }
        const std::string failure = "A stored chunk does not decode to its size in ";
        const std::span<const std::uint8_t> bytes(chunk.bytes.data(), chunk.bytes.size());
        if (!start.empty() && contiguous(grid, start)) {
            // One run of the whole array: decoded in its place.
            if (!decodeInto(bytes, chunk.mask, dataset.pipeline, grid.elementSize,
                    whole + std::size_t(start[0]) * (grid.chunkBytes() / std::size_t(grid.chunk[0])), grid.chunkBytes(),
                    first))
                throw IOException(failure + variables[task.variable].describe(path));
        } else {
            second.resize(grid.chunkBytes());
            if (!decodeInto(bytes, chunk.mask, dataset.pipeline, grid.elementSize, second.data(), grid.chunkBytes(), first))
                throw IOException(failure + variables[task.variable].describe(path));
            grid.forEachRun(start, [&](std::size_t to, std::size_t from, std::size_t n) {
                std::memcpy(whole + to, second.data() + from, n);
            });
        }
        if (!keeping[task.variable])
            Bytes().swap(chunk.bytes);
    });

    if (!kept)
        return;
    kept->variables.clear();
    kept->variables.resize(variables.size());
    for (std::size_t v = 0; v < variables.size(); ++v) {
        if (!keeping[v])
            continue;
        auto variable = std::make_unique<KeptChunks::Variable>();
        variable->shape = variables[v];
        variable->chunk = plans[v].grid.chunk;
        variable->filters = filterValues(plans[v].pipeline);
        variable->level = plans[v].pipeline.level;
        variable->chunks.reserve(stored[v].size());
        for (StoredChunk& chunk : stored[v])
            variable->chunks.push_back(std::move(chunk.bytes));
        kept->variables[v] = std::move(variable);
    }
}

} // namespace Talvo::Data
