/*
 * Reads the 8-bit images of a recording through HDF5 and tells which stored chunks are damaged.
 * The constructor opens and checks the file and, for chunked images, walks the chunk index into a
 * list sorted by grid place. intactImages answers from that list without touching the file; read
 * and visitChunks take their chunks from it and let readChunk fetch and decode them. HDF5 calls
 * run under NetCDFLock, while chunks are decoded outside it. A failed decode is noted in the list,
 * so later calls report it without reading the chunk again.
 */
#include "RecordedImages.h"

#include "ChunkFilters.h"
#include "Hdf5Error.h"
#include "NetCDFFailure.h"
#include "NetCDFLock.h"
#include "NetCDFText.h"

#include <TalvoCommon/CheckedReads.h>
#include <TalvoCommon/Exception.h>

#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace Talvo::Data {
namespace {

constexpr const char* datasetName = "/data/images";

// `first` counts from 0 and the text from 1: first 2 and count 2 give "images 3 to 4".
std::string imagesText(std::uint64_t first, std::uint64_t count)
{
    return format("images %d to %d", first + 1, first + count);
}

} // namespace

// All that open() learns about the file. Afterwards only the `damage` of an entry changes, which
// readChunk sets through a const reference.
struct RecordedImages::State {
    // A chunk as the index holds it.
    struct Entry {
        std::uint64_t grid = 0; // its place among the chunks, in C order
        std::uint64_t size = 0;
        // HDF5's filter mask: a set bit i means that filter i was skipped when this chunk was
        // written.
        std::uint32_t mask = 0;
        // Why it cannot be what the images stored, from the index or from a decode that failed;
        // empty when it can.
        mutable std::string damage;
    };

    std::string path;
    Hdf5Id file{-1, H5Fclose};
    Hdf5Id dataset{-1, H5Dclose};
    std::array<std::uint64_t, 3> dims{};
    Layout layout;
    // Filled in for chunked images only, as are `along`, `chunkBytes` and `entries`.
    Pipeline pipeline;
    std::array<std::uint64_t, 3> chunk{}; // of the images, 1 x rows x cols where not chunked
    std::array<std::uint64_t, 3> along{}; // chunks along each dimension
    // Decoded size of one chunk. Chunks at the edge of the images have this size too, padding
    // included.
    std::uint64_t chunkBytes = 0;
    std::vector<Entry> entries; // the stored chunks, by `grid`
    std::string damage; // of all the images where they are not chunked

    ~State()
    {
        // Closing is an HDF5 call as well. The members would be destroyed after this guard is
        // gone, so both handles are closed here by assigning empty ones, the dataset before the
        // file that holds it.
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        dataset = Hdf5Id(-1, H5Dclose);
        file = Hdf5Id(-1, H5Fclose);
    }

    std::uint64_t plane() const { return dims[1] * dims[2]; }

    // Binary search, so `entries` must be sorted by `grid`. Null means that the file stores no
    // chunk at this place, and its pixels read as the fill value.
    const Entry* find(std::uint64_t grid) const
    {
        const auto at = std::lower_bound(
            entries.begin(), entries.end(), grid, [](const Entry& e, std::uint64_t g) { return e.grid < g; });
        return at != entries.end() && at->grid == grid ? &*at : nullptr;
    }

    // Turns a place in the grid into the chunk's first image, row and column, the last dimension
    // running fastest. With 2 x 240 x 256 chunks, 2 along the rows and 3 along the columns, place
    // 10 gives column 10 % 3 * 256 = 256, row 3 % 2 * 240 = 240 and image 2.
    std::array<hsize_t, 3> offsetOf(std::uint64_t grid) const
    {
        std::array<hsize_t, 3> offset{};
        for (std::size_t i = 3; i-- > 0;) {
            offset[i] = hsize_t(grid % along[i] * chunk[i]);
            grid /= along[i];
        }
        return offset;
    }

    // "the chunk of images 3 to 4 holds ..."
    std::string chunkText(std::uint64_t grid) const
    {
        const std::uint64_t first = offsetOf(grid)[0];
        // The last chunk may reach past the recording: of 5 images in chunks of 2, the chunk from
        // image 4 holds just one.
        return "the chunk of " + imagesText(first, std::min(chunk[0], dims[0] - first));
    }

    [[noreturn]] void fail(std::uint64_t first, std::uint64_t count, const std::string& cause) const
    {
        throw IOException("Cannot read " + imagesText(first, count) + " of " + path + ": " + cause);
    }

    void open(const std::optional<Filesystem::FileIdentity>& identity);
    void walkChunks(hid_t dcpl, std::uint64_t fileSize);
    void check(Entry& entry, haddr_t address, std::uint64_t fileSize) const;
    // Reads stored chunk `entry` into `stored` and decodes it into `out`; false, after the failure,
    // where it does not decode. Holds the lock for the read alone.
    void readChunk(const Entry& entry, Bytes& stored, std::uint8_t* out, Bytes& scratch, std::uint64_t first,
        std::uint64_t count) const;
};

void RecordedImages::State::open(const std::optional<Filesystem::FileIdentity>& identity)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    takeHdf5Cause(); // a failure of another call is no cause of this one
    const std::string where = std::string(datasetName) + " in " + path;
    {
        // `opened` provides the name that H5Fopen gets, so it lives until the file is open.
        const CheckedReads::Opened opened = CheckedReads::open(path);
        if (!opened.refusal().empty())
            throw IOException("Cannot open " + path + ": " + opened.refusal());
        const hid_t id = H5Fopen(opened.name().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        // Told as a netCDF open that fails is told: missing, empty, no netCDF-4 file, truncated.
        if (id < 0)
            throw IOException(
                "Cannot open " + path + ": " + NetCDFFailure::openCause(path, NC_EHDFERR, takeHdf5Cause()));
        file = Hdf5Id(id, H5Fclose);
    }
    // The file HDF5 opened, whose bytes every check below is about.
    std::uint64_t fileSize = 0;
    {
        const Hdf5Id access(checkId(H5Fget_access_plist(file.get()), "Cannot open " + path), H5Pclose);
        void* handle = nullptr;
        struct stat info {};
        // The driver is tested first because only the handle of the SEC2 driver is known to point
        // to a file descriptor, which the casts to int* rely on.
        if (H5Pget_driver(access.get()) != H5FD_SEC2 || H5Fget_vfd_handle(file.get(), access.get(), &handle) < 0
            || handle == nullptr || ::fstat(*static_cast<int*>(handle), &info) != 0)
            throw Hdf5Error("Cannot open " + path);
        fileSize = std::uint64_t(info.st_size);
        // Compares the open descriptor, not the path, so a file put in its place before H5Fopen is
        // noticed. Without an `identity` nothing is compared.
        if (identity && Filesystem::identityOfOpen(*static_cast<int*>(handle)) != identity)
            throw IOException("Cannot open " + path + ": the file changed while it was opened");
    }
    // Each step of the path is asked for in turn, since H5Lexists fails with an error when a group
    // on the way is missing.
    if (H5Lexists(file.get(), "/data", H5P_DEFAULT) <= 0 || H5Lexists(file.get(), datasetName, H5P_DEFAULT) <= 0)
        throw IOException("Could not find variable 'images' in the 'data' group in the NetCDF file " + path
            + ": the file holds no recorded images");
    dataset = Hdf5Id(checkId(H5Dopen2(file.get(), datasetName, H5P_DEFAULT), "Cannot open " + where), H5Dclose);
    const std::string variable = "variable 'images' in NetCDF group '/data' of file: " + path;

    const Hdf5Id type(checkId(H5Dget_type(dataset.get()), "Cannot read the type of " + where), H5Tclose);
    if (H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != 1
        || H5Tget_sign(type.get()) != H5T_SGN_NONE)
        throw IOException("Unexpected type of " + variable + " (8-bit unsigned images are expected)");
    const Hdf5Id space(checkId(H5Dget_space(dataset.get()), "Cannot read the shape of " + where), H5Sclose);
    // Must come before the extents are read: HDF5 writes one value for each dimension, and the
    // arrays below have room for three.
    if (H5Sget_simple_extent_ndims(space.get()) != 3)
        throw IOException(format("Unexpected shape of %s: %d dimensions (expected 3: images, rows, cols)", variable,
            H5Sget_simple_extent_ndims(space.get())));
    std::array<hsize_t, 3> extent{};
    std::array<hsize_t, 3> most{};
    checkStatus(
        H5Sget_simple_extent_dims(space.get(), extent.data(), most.data()), "Cannot read the shape of " + where);
    std::copy(extent.begin(), extent.end(), dims.begin());
    // Only rows and columns are checked; the number of images may be 0.
    checkedLength(dims[1], "image rows", path);
    checkedLength(dims[2], "image columns", path);
    checkGridSize(dims[1], dims[2], "image", path);

    const Hdf5Id dcpl(checkId(H5Dget_create_plist(dataset.get()), "Cannot read the layout of " + where), H5Pclose);
    // Kept for pixels that were not written: read() fills the places of absent chunks with it.
    checkStatus(
        H5Pget_fill_value(dcpl.get(), H5T_NATIVE_UCHAR, &layout.fill), "Cannot read the fill value of " + where);
    const H5D_layout_t kind = H5Pget_layout(dcpl.get());
    const int filters = H5Pget_nfilters(dcpl.get());
    if (filters < 0)
        throw Hdf5Error("Cannot read the filters of " + where);
    for (int i = 0; i < filters; ++i) {
        Filter& filter = layout.filters.emplace_back();
        std::array<unsigned, 16> values{};
        // Goes in as the room in `values` and comes back as the number of values the filter has,
        // which can be more than 16. The copy below is therefore cut to the smaller of the two.
        std::size_t count = values.size();
        std::array<char, 256> name{};
        unsigned config = 0;
        filter.id = H5Pget_filter2(
            dcpl.get(), unsigned(i), &filter.flags, &count, values.data(), name.size(), name.data(), &config);
        if (filter.id < 0)
            throw Hdf5Error("Cannot read the filters of " + where);
        filter.values.assign(values.begin(), values.begin() + std::ptrdiff_t(std::min(count, values.size())));
        filter.name = name.data();
    }
    if (kind == H5D_CONTIGUOUS || kind == H5D_COMPACT) {
        chunk = {1, dims[1], dims[2]};
        // Unwritten, the images read as the fill value; written, they take all their bytes.
        const std::uint64_t bytes = dims[0] * plane();
        const hsize_t stored = H5Dget_storage_size(dataset.get());
        // Compact data lies in the object header and has no address of its own, so only its size
        // is checked.
        const haddr_t address = kind == H5D_CONTIGUOUS ? H5Dget_offset(dataset.get()) : HADDR_UNDEF;
        // Damage is noted, not thrown: the file still opens and tells its dimensions, and read()
        // fails with this text. The end is tested by subtraction once the address is known to be
        // inside the file, so no sum can wrap. In a file of 1000 bytes, 200 bytes at address 900
        // are more than the 100 left.
        if (stored != 0 && stored != bytes)
            damage = format("the images are stored in %d bytes where they take %d", stored, bytes);
        else if (address != HADDR_UNDEF && (address > fileSize || stored > fileSize - address))
            damage = "the images lie past the end of the file";
        return;
    }
    if (kind != H5D_CHUNKED)
        throw IOException("Unexpected layout of " + variable + " (contiguous or chunked images are expected)");
    pipeline = pipelineOf(dcpl.get());
    if (!pipeline.direct) {
        // Names the first filter that is neither shuffle nor deflate, or the first of all when
        // there is none.
        const auto unknown = std::find_if(layout.filters.begin(), layout.filters.end(),
            [](const Filter& f) { return f.id != H5Z_FILTER_SHUFFLE && f.id != H5Z_FILTER_DEFLATE; });
        const Filter& named = unknown != layout.filters.end() ? *unknown : layout.filters.front();
        throw IOException(format("The images of %s are compressed with the filter '%s' (%d), which recordings do not "
                                 "use: shuffle and deflate are read",
            variable, named.name, named.id));
    }
    std::array<hsize_t, 3> chunkDims{};
    if (H5Pget_chunk(dcpl.get(), 3, chunkDims.data()) != 3)
        throw Hdf5Error("Cannot read the chunks of " + where);
    bool larger = false;
    // A chunk may exceed the current extent only along an unlimited dimension: chunks of 16 images
    // are fine for 3 images that can still grow, but not for a fixed 3. A length of 0 is refused
    // here too, as walkChunks divides by it.
    for (std::size_t i = 0; i < 3; ++i) {
        chunk[i] = chunkDims[i];
        larger
            = larger || chunk[i] == 0 || (most[i] != H5S_UNLIMITED && chunk[i] > std::max<std::uint64_t>(dims[i], 1));
    }
    if (larger)
        throw IOException("The chunks of " + variable + " are larger than the variable ("
            + shapeText({chunk.begin(), chunk.end()}) + " for " + shapeText({dims.begin(), dims.end()})
            + "): the file is damaged");
    layout.chunked = true;
    layout.chunk.assign(chunk.begin(), chunk.end());
    chunkBytes = chunk[0] * chunk[1] * chunk[2]; // below 2^32 x 2^25
    if (chunkBytes > (std::uint64_t(1) << 32))
        throw IOException("The chunks of " + variable + " are larger than HDF5 writes: the file is damaged");
    walkChunks(dcpl.get(), fileSize);
}

// Notes a problem in the entry and does not throw, so the images outside a damaged chunk stay
// readable.
void RecordedImages::State::check(Entry& entry, haddr_t address, std::uint64_t fileSize) const
{
    std::string problem = storedChunkProblem(entry.size, entry.mask, pipeline, chunkBytes);
    if (problem.empty() && (address > fileSize || entry.size > fileSize - address))
        problem = format(
            "lies past the end of the file (bytes %d to %d of a file of %d)", address, address + entry.size, fileSize);
    if (!problem.empty())
        entry.damage = "the file is damaged (" + chunkText(entry.grid) + " " + problem + ")";
}

void RecordedImages::State::walkChunks(hid_t, std::uint64_t fileSize)
{
    // Rounded up, so a partly filled chunk at the edge counts: 480 rows in chunks of 256 need 2.
    for (std::size_t i = 0; i < 3; ++i)
        along[i] = (dims[i] + chunk[i] - 1) / chunk[i];
    const std::uint64_t grid = along[0] * along[1] * along[2];
    if (grid == 0)
        return;
    const std::string where = std::string(datasetName) + " in " + path;
    // HDF5 1.10 has no walk of the index: H5Dget_chunk_info finds entry i by counting from the
    // first, and a lookup by coordinates searches the index. Whichever costs less.
    const Hdf5Id space(checkId(H5Dget_space(dataset.get()), "Cannot read the shape of " + where), H5Sclose);
    hsize_t stored = 0;
    checkStatus(H5Dget_num_chunks(dataset.get(), space.get(), &stored), "Cannot read the chunk index of " + where);
    // Going by index takes about stored² / 2 steps; a lookup by coordinates is counted as 50 for
    // each place. With every chunk stored the two are equal at 100 chunks. For 1000 of 1000,
    // 500,000 steps exceed 50,000 and coordinates win; for 50 stored of 1000 places, 1250 steps
    // favour the index. Doubles keep the square from overflowing.
    const bool byIndex = double(stored) * double(stored) / 2 <= double(grid) * 50;
    if (byIndex) {
        for (hsize_t i = 0; i < stored; ++i) {
            std::array<hsize_t, 3> offset{};
            unsigned mask = 0;
            haddr_t address = HADDR_UNDEF;
            hsize_t size = 0;
            checkStatus(H5Dget_chunk_info(dataset.get(), space.get(), i, offset.data(), &mask, &address, &size),
                "Cannot read the chunk index of " + where);
            // An entry at no chunk's place is never read.
            std::uint64_t at = 0;
            bool placed = address != HADDR_UNDEF;
            for (std::size_t d = 0; d < 3 && placed; ++d) {
                // A chunk's place starts at a multiple of the chunk length and inside the images.
                // Line by line `at` undoes offsetOf: image 2, row 240, column 256 of its example
                // give (1 * 2 + 1) * 3 + 1 = 10.
                placed = offset[d] % chunk[d] == 0 && offset[d] < dims[d];
                at = at * along[d] + offset[d] / chunk[d];
            }
            if (!placed)
                continue;
            Entry entry{at, size, mask, {}};
            check(entry, address, fileSize);
            entries.push_back(std::move(entry));
        }
        // The index need not list chunks in grid order, and find() and intactImages() search by
        // it. The sort is stable, so of two entries for one place the one listed first survives
        // the erase.
        std::stable_sort(
            entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.grid < b.grid; });
        entries.erase(std::unique(entries.begin(), entries.end(),
                          [](const Entry& a, const Entry& b) { return a.grid == b.grid; }),
            entries.end());
        return;
    }
    // Places are visited in ascending order, once each, so `entries` needs no sorting here.
    for (std::uint64_t g = 0; g < grid; ++g) {
        const std::array<hsize_t, 3> offset = offsetOf(g);
        unsigned mask = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        checkStatus(H5Dget_chunk_info_by_coord(dataset.get(), offset.data(), &mask, &address, &size),
            "Cannot read the chunk index of " + where);
        // No address means that the chunk was not stored. It gets no entry, which is different
        // from a damaged one.
        if (address == HADDR_UNDEF)
            continue;
        Entry entry{g, size, mask, {}};
        check(entry, address, fileSize);
        entries.push_back(std::move(entry));
    }
}

void RecordedImages::State::readChunk(const Entry& entry, Bytes& stored, std::uint8_t* out, Bytes& scratch,
    std::uint64_t first, std::uint64_t count) const
{
    const std::array<hsize_t, 3> offset = offsetOf(entry.grid);
    // Both callers turn away entries with known damage first, so this size has been found to lie
    // within the file.
    stored.resize(std::size_t(entry.size));
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        takeHdf5Cause();
        // The index as it was walked: HDF5 reads as many bytes as it holds now.
        hsize_t size = 0;
        // Asked for again just before the read because H5Dread_chunk is not told how large the
        // buffer is: a chunk that has grown since the walk would be written past the end of
        // `stored`.
        if (H5Dget_chunk_storage_size(dataset.get(), offset.data(), &size) < 0 || size != entry.size) {
            takeHdf5Cause();
            fail(first, count, "the file is damaged (" + chunkText(entry.grid) + " changed in the chunk index)");
        }
        std::uint32_t mask = 0;
        if (H5Dread_chunk(dataset.get(), H5P_DEFAULT, offset.data(), &mask, stored.data()) < 0) {
            const std::string cause = takeHdf5Cause();
            fail(first, count, cause.empty() ? std::string("HDF5 cannot read them") : cause);
        }
        // The mask decides which filters decodeInto undoes, so one that differs from the walked
        // index cannot be used with this entry.
        if (mask != entry.mask)
            fail(first, count, "the file is damaged (" + chunkText(entry.grid) + " changed in the chunk index)");
    }
    // The lock is released by now, so other threads can use HDF5 while this chunk is inflated.
    // `out` must have room for chunkBytes bytes, even when fewer are wanted.
    if (!decodeInto(stored, entry.mask, pipeline, 1, out, std::size_t(chunkBytes), scratch)) {
        // Remembered in the entry: from now on intactImages stops before this chunk.
        entry.damage = "the file is damaged (" + chunkText(entry.grid) + " does not decode to its "
            + std::to_string(chunkBytes) + " bytes)";
        fail(first, count, entry.damage);
    }
}

RecordedImages::RecordedImages(const std::string& path, const std::optional<Filesystem::FileIdentity>& identity)
    : state(std::make_unique<State>())
{
    // Set before open(), whose messages name it. If open() throws, the state is destroyed and
    // closes what was already open.
    state->path = path;
    state->open(identity);
}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
RecordedImages::~RecordedImages() = default;

const std::string& RecordedImages::path() const { return state->path; }
std::uint64_t RecordedImages::count() const { return state->dims[0]; }
std::uint64_t RecordedImages::rows() const { return state->dims[1]; }
std::uint64_t RecordedImages::cols() const { return state->dims[2]; }
const RecordedImages::Layout& RecordedImages::layout() const { return state->layout; }

// Counts the images from `first` up to the first chunk with known damage. It decodes nothing, so
// damage that shows only in decoding is missing until a read has met it. Absent chunks count as
// intact.
std::uint64_t RecordedImages::intactImages(std::uint64_t first, std::uint64_t count) const
{
    const State& s = *state;
    if (first >= s.dims[0])
        return 0;
    count = std::min(count, s.dims[0] - first);
    if (!s.damage.empty())
        return 0;
    if (!s.layout.chunked || count == 0)
        return count;
    // Chunks that share the same images. Layer g0 takes the places from g0 * across up to (g0 + 1)
    // * across, and one damaged chunk spoils all images of its layer.
    const std::uint64_t across = s.along[1] * s.along[2];
    const std::uint64_t last = (first + count - 1) / s.chunk[0];
    for (std::uint64_t g0 = first / s.chunk[0]; g0 <= last; ++g0) {
        // With chunks of 4 images and `first` 6, damage in layer 2 (images 8 to 11, from 0) leaves
        // 8 - 6 = 2 images. Damage in layer 1 starts before `first`, and the maximum makes that 0.
        const auto from = std::lower_bound(s.entries.begin(), s.entries.end(), g0 * across,
            [](const State::Entry& e, std::uint64_t g) { return e.grid < g; });
        for (auto e = from; e != s.entries.end() && e->grid < (g0 + 1) * across; ++e)
            if (!e->damage.empty())
                return std::max(g0 * s.chunk[0], first) - first;
    }
    return count;
}

// `target` must hold count * rows * cols bytes. Known damage is reported before anything is
// written, but a chunk that fails to read or decode later leaves `target` partly filled.
void RecordedImages::read(std::uint64_t first, std::uint64_t count, std::uint8_t* target) const
{
    const State& s = *state;
    if (count == 0)
        return;
    // Subtracting after the first test avoids first + count, which could overflow.
    if (first >= s.dims[0] || count > s.dims[0] - first)
        s.fail(first, count, format("the recording holds %d images", s.dims[0]));
    const std::uint64_t plane = s.plane();
    if (!s.layout.chunked) {
        if (!s.damage.empty())
            s.fail(first, count, "the file is damaged (" + s.damage + ")");
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        takeHdf5Cause();
        const std::array<hsize_t, 3> start{first, 0, 0};
        const std::array<hsize_t, 3> extent{count, s.dims[1], s.dims[2]};
        // Both handles are declared after the lock, so they are closed while it is still held.
        const Hdf5Id file(H5Dget_space(s.dataset.get()), H5Sclose);
        const Hdf5Id memory(H5Screate_simple(3, extent.data(), nullptr), H5Sclose);
        if (file.get() < 0 || memory.get() < 0
            || H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, start.data(), nullptr, extent.data(), nullptr) < 0
            || H5Dread(s.dataset.get(), H5T_NATIVE_UCHAR, memory.get(), file.get(), H5P_DEFAULT, target) < 0) {
            const std::string cause = takeHdf5Cause();
            s.fail(first, count, cause.empty() ? std::string("HDF5 cannot read them") : cause);
        }
        return;
    }
    if (const std::uint64_t intact = intactImages(first, count); intact < count) {
        // The image right after the intact ones lies in the damaged layer: in the example of
        // intactImages, (6 + 2) / 4 = 2. The search through that layer finds the chunk to name.
        const std::uint64_t g0 = (first + intact) / s.chunk[0];
        const std::uint64_t across = s.along[1] * s.along[2];
        for (std::uint64_t g = g0 * across; g < (g0 + 1) * across; ++g)
            if (const State::Entry* e = s.find(g); e != nullptr && !e->damage.empty())
                s.fail(first, count, e->damage);
    }

    // Shared by all chunks of this call, so their memory is reused from one to the next.
    Bytes stored;
    Bytes decoded;
    Bytes scratch;
    const std::uint64_t end = first + count;
    for (std::uint64_t g0 = first / s.chunk[0]; g0 * s.chunk[0] < end; ++g0) {
        // The images of this layer that were asked for. With chunks of 4, first 6 and count 4,
        // layer 1 gives images 6 and 7 and layer 2 gives 8 and 9.
        const std::uint64_t imageFrom = std::max(g0 * s.chunk[0], first);
        const std::uint64_t imageTo = std::min({(g0 + 1) * s.chunk[0], end, s.dims[0]});
        for (std::uint64_t g1 = 0; g1 < s.along[1]; ++g1) {
            for (std::uint64_t g2 = 0; g2 < s.along[2]; ++g2) {
                const std::uint64_t grid = (g0 * s.along[1] + g1) * s.along[2] + g2;
                const std::uint64_t row = g1 * s.chunk[1];
                const std::uint64_t col = g2 * s.chunk[2];
                // Cuts the padding off chunks at the lower and right edges: of 480 rows in chunks
                // of 256, the second chunk supplies 224.
                const std::uint64_t rows = std::min(s.chunk[1], s.dims[1] - row);
                const std::uint64_t cols = std::min(s.chunk[2], s.dims[2] - col);
                const State::Entry* entry = s.find(grid);
                if (entry == nullptr) {
                    for (std::uint64_t i = imageFrom; i < imageTo; ++i)
                        for (std::uint64_t r = 0; r < rows; ++r)
                            std::memset(target + (i - first) * plane + (row + r) * s.dims[2] + col, s.layout.fill,
                                std::size_t(cols));
                    continue;
                }
                // A chunk of whole images inside the range decodes straight into the target.
                const bool whole = s.chunk[1] == s.dims[1] && s.chunk[2] == s.dims[2] && imageFrom == g0 * s.chunk[0]
                    && imageTo == (g0 + 1) * s.chunk[0];
                // Decoding writes the full chunk, padding included. A last chunk that reaches past
                // the range or the recording must take the detour through `decoded`, or it would
                // run over the end of `target`.
                if (whole) {
                    s.readChunk(*entry, stored, target + (imageFrom - first) * plane, scratch, first, count);
                    continue;
                }
                decoded.resize(std::size_t(s.chunkBytes));
                s.readChunk(*entry, stored, decoded.data(), scratch, first, count);
                // Source and target have different strides: the chunk's own rows and columns on
                // one side, those of the whole image on the other. Image 6 in chunks of 4 is image
                // 2 of its chunk.
                for (std::uint64_t i = imageFrom; i < imageTo; ++i)
                    for (std::uint64_t r = 0; r < rows; ++r)
                        std::memcpy(target + (i - first) * plane + (row + r) * s.dims[2] + col,
                            decoded.data() + ((i - g0 * s.chunk[0]) * s.chunk[1] + r) * s.chunk[2], std::size_t(cols));
            }
        }
    }
}

// Hands out the stored chunks in grid order, still compressed. Absent chunks are skipped, and
// images that are not chunked give no visit.
void RecordedImages::visitChunks(const std::function<void(const StoredChunk&)>& visit) const
{
    const State& s = *state;
    if (!s.layout.chunked)
        return;
    Bytes stored;
    Bytes decoded(std::size_t(s.chunkBytes));
    Bytes scratch;
    for (const State::Entry& entry : s.entries) {
        const std::array<hsize_t, 3> offset = s.offsetOf(entry.grid);
        const std::uint64_t first = offset[0];
        const std::uint64_t count = std::min(s.chunk[0], s.dims[0] - first);
        // Damage is met chunk by chunk here, so the chunks before it have already been visited
        // when this throws.
        if (!entry.damage.empty())
            s.fail(first, count, entry.damage);
        // The decoded pixels are thrown away; decoding only proves that the stored bytes are whole
        // before they are passed on.
        s.readChunk(entry, stored, decoded.data(), scratch, first, count);
        StoredChunk chunk;
        chunk.offset.assign(offset.begin(), offset.end());
        chunk.filterMask = entry.mask;
        // A view into `stored`, which the next chunk overwrites: `visit` must copy what it wants
        // to keep.
        chunk.bytes = std::span<const std::uint8_t>(stored.data(), stored.size());
        visit(chunk);
    }
}

} // namespace Talvo::Data
