#include "RecordingRewrite.h"

#include "Hdf5Error.h"
#include "RecordedImages.h"

#include "CalibrationData.h"
#include "NetCDFLock.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoCommon/Exception.h>

#include <ncException.h>
#include <ncGroup.h>
#include <netcdf.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include <unistd.h>

namespace Talvo::Data {
namespace {

constexpr int shuffleFilter = 2;  // H5Z_FILTER_SHUFFLE
constexpr int deflateFilter = 1;  // H5Z_FILTER_DEFLATE
// Pixels written anew go in batches of about this size, whole chunks each.
constexpr std::uint64_t batchBytes = std::uint64_t(32) << 20;

std::string cannotWrite(const std::string& path) { return "Cannot write " + path; }

void checkWritten(int status, const std::string& path)
{
    if (status != NC_NOERR)
        throw IOException(cannotWrite(path) + ": " + nc_strerror(status));
}

// Closes the netCDF file when writing fails half-way.
struct NetCDFFile {
    int id = -1;
    ~NetCDFFile()
    {
        if (id >= 0)
            nc_close(id);
    }
    void close(const std::string& path)
    {
        const int closing = id;
        id = -1;
        checkWritten(nc_close(closing), path);
    }
};

// The group "calibration" of `calibration` under the group `parent`; the library's failures in
// words, naming the file.
void writeCalibrationGroup(const GcpsCalibration& calibration, int parent, const std::string& path)
{
    try {
        calibration.writeToNetCDF(netCDF::NcGroup(parent));
    } catch (const netCDF::exceptions::NcException& e) {
        throw IOException(cannotWrite(path) + ": " + e.what());
    }
}

// Told every tenth of a second at most, and once at the end.
class Progress {
public:
    explicit Progress(const std::function<void(std::uint64_t)>& report) : report(report) {}
    void add(std::uint64_t images)
    {
        done += images;
        const auto now = std::chrono::steady_clock::now();
        if (report && now - last >= std::chrono::milliseconds(100)) {
            last = now;
            report(done);
        }
    }
    void end(std::uint64_t total)
    {
        if (report)
            report(total);
    }

private:
    const std::function<void(std::uint64_t)>& report;
    std::uint64_t done = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

// What the new variable's definition takes from the stored one.
struct Definition {
    bool chunked = false;
    std::vector<std::size_t> chunk;
    bool shuffle = false;
    int deflateLevel = 0; // 0: no deflate
    // Whether the stored chunks can be copied as they are: the pipeline is one netCDF makes.
    bool copyChunks = false;
};

Definition definitionOf(const RecordedImages& images)
{
    const RecordedImages::Layout& layout = images.layout();
    Definition definition;
    if (!layout.chunked || layout.chunk.size() != 3)
        return definition;
    definition.chunked = true;
    const std::uint64_t dims[3] = {images.count(), images.rows(), images.cols()};
    bool fits = true;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint64_t extent = std::max<std::uint64_t>(1, dims[i]);
        // A chunk deeper than the images (an extendible dataset's) is taken down to them: its
        // pixels are written anew.
        fits = fits && layout.chunk[i] <= extent;
        definition.chunk.push_back(std::size_t(std::clamp<std::uint64_t>(layout.chunk[i], 1, extent)));
    }
    // Shuffle before deflate, each at most once, as netCDF defines them.
    std::size_t next = 0;
    const auto& filters = layout.filters;
    if (next < filters.size() && filters[next].id == shuffleFilter) {
        definition.shuffle = true;
        ++next;
    }
    if (next < filters.size() && filters[next].id == deflateFilter && !filters[next].values.empty()
        && filters[next].values[0] >= 1 && filters[next].values[0] <= 9) {
        definition.deflateLevel = int(filters[next].values[0]);
        ++next;
    }
    definition.copyChunks = fits && next == filters.size();
    if (!definition.copyChunks) {
        // Written anew without filters: a pipeline netCDF cannot make, and no inflate again.
        definition.shuffle = false;
        definition.deflateLevel = 0;
    }
    return definition;
}

// Whether the dataset netCDF made has the pipeline of the stored images, filter by filter, so
// that a stored chunk and its filter mask mean the same in both.
bool samePipeline(hid_t dataset, const RecordedImages::Layout& layout)
{
    const Hdf5Id plist(checkId(H5Dget_create_plist(dataset), "Cannot read the layout of the new images"), H5Pclose);
    const int count = H5Pget_nfilters(plist.get());
    if (count < 0 || std::size_t(count) != layout.filters.size())
        return false;
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0;
        std::size_t values = 8;
        unsigned value[8] = {};
        unsigned config = 0;
        const H5Z_filter_t id = H5Pget_filter2(plist.get(), unsigned(i), &flags, &values, value, 0, nullptr, &config);
        const RecordedImages::Filter& stored = layout.filters[std::size_t(i)];
        if (id != stored.id)
            return false;
        if (id == deflateFilter && (values < 1 || stored.values.empty() || value[0] != stored.values[0]))
            return false;
    }
    return true;
}

// The images read and written into the variable, batch by batch; the reads, which decode on the
// compute threads, without the caller's `lock`.
void writePixels(const RecordedImages& images, int group, int variable, const Definition& definition,
    Progress& progress, const std::string& path, NetCDFLock::Guard& lock)
{
    const std::uint64_t plane = images.rows() * images.cols();
    const std::uint64_t depth = definition.chunked ? definition.chunk[0] : 1;
    const std::uint64_t batch = std::max<std::uint64_t>(1, batchBytes / std::max<std::uint64_t>(1, plane * depth)) * depth;
    std::vector<std::uint8_t> pixels;
    for (std::uint64_t first = 0; first < images.count(); first += batch) {
        const std::uint64_t count = std::min(batch, images.count() - first);
        pixels.resize(std::size_t(count * plane));
        lock.unlock();
        try {
            images.read(first, count, pixels.data());
        } catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
        const std::size_t start[3] = {std::size_t(first), 0, 0};
        const std::size_t extent[3] = {std::size_t(count), std::size_t(images.rows()), std::size_t(images.cols())};
        checkWritten(nc_put_vara_uchar(group, variable, start, extent, pixels.data()), path);
        progress.add(count);
    }
}

// The stored chunks, each as it is, into the dataset of the file netCDF closed. The chunks are
// decoded on the compute threads, without the lock; each write takes it.
void copyChunks(const RecordedImages& images, Progress& progress, const std::string& path)
{
    NetCDFLock::Guard lock = NetCDFLock::hold();
    try {
        Hdf5Id file(checkId(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), cannotWrite(path)), H5Fclose);
        Hdf5Id dataset(checkId(H5Dopen2(file.get(), "/data/images", H5P_DEFAULT), cannotWrite(path)), H5Dclose);
        if (!samePipeline(dataset.get(), images.layout()))
            throw IOException(cannotWrite(path) + ": the new images' filters differ from the recording's");
        const std::uint64_t depth = images.layout().chunk[0];
        lock.unlock();
        try {
            images.visitChunks([&](const RecordedImages::StoredChunk& chunk) {
                const NetCDFLock::Guard held = NetCDFLock::hold();
                const hsize_t offset[3] = {chunk.offset[0], chunk.offset[1], chunk.offset[2]};
                checkStatus(H5Dwrite_chunk(dataset.get(), H5P_DEFAULT, chunk.filterMask, offset, chunk.bytes.size(),
                                chunk.bytes.data()),
                    cannotWrite(path));
                // The images of the chunks across the first rows and columns.
                if (chunk.offset[1] == 0 && chunk.offset[2] == 0)
                    progress.add(std::min(depth, images.count() - chunk.offset[0]));
            });
        } catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
        dataset.close(cannotWrite(path));
        file.close(cannotWrite(path));
    } catch (const Hdf5Error& e) {
        throw IOException(e.what());
    }
}

} // namespace

std::shared_ptr<const GcpsCalibration> loadCalibration(
    const std::string& path, const std::string& method, std::uint32_t rows, std::uint32_t cols)
{
    GcpsMeasurementAMP measurement;
    measurement.setCalibrationMethodName(method);
    measurement.setCalibrationFile(path);
    if (rows == 0 || cols == 0)
        measurement.loadCalibration();
    else
        measurement.initialize(rows, cols);
    auto calibration = std::dynamic_pointer_cast<const GcpsCalibration>(measurement.calibrationData());
    if (!calibration)
        throw LogicException("No calibration was loaded from " + path);
    return calibration;
}

void writeCalibration(const GcpsCalibration& calibration, const std::string& path)
{
    ::unlink(path.c_str());
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    NetCDFFile file;
    checkWritten(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file.id), path);
    writeCalibrationGroup(calibration, file.id, path);
    file.close(path);
}

void writeRecording(const RecordedImages& images, const GcpsCalibration* calibration, const std::string& path,
    const std::function<void(std::uint64_t written)>& progress)
{
    const Definition definition = definitionOf(images);
    Progress told(progress);
    ::unlink(path.c_str());
    {
        NetCDFLock::Guard lock = NetCDFLock::hold();
        NetCDFFile file;
        checkWritten(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file.id), path);
        int rowsDim = 0;
        int colsDim = 0;
        int data = 0;
        int patterns = 0;
        int variable = 0;
        checkWritten(nc_def_dim(file.id, "rows", std::size_t(images.rows()), &rowsDim), path);
        checkWritten(nc_def_dim(file.id, "cols", std::size_t(images.cols()), &colsDim), path);
        checkWritten(nc_def_grp(file.id, "data", &data), path);
        checkWritten(nc_def_dim(data, "patterns", std::size_t(images.count()), &patterns), path);
        const int dims[3] = {patterns, rowsDim, colsDim};
        checkWritten(nc_def_var(data, "images", NC_UBYTE, 3, dims, &variable), path);
        if (definition.chunked) {
            checkWritten(nc_def_var_chunking(data, variable, NC_CHUNKED, definition.chunk.data()), path);
            if (definition.shuffle || definition.deflateLevel > 0)
                checkWritten(nc_def_var_deflate(data, variable, definition.shuffle ? 1 : 0, definition.deflateLevel > 0 ? 1 : 0,
                          definition.deflateLevel),
                    path);
            // Chunks never written read as they did.
            const unsigned char fill = images.layout().fill;
            checkWritten(nc_def_var_fill(data, variable, NC_FILL, &fill), path);
        } else {
            checkWritten(nc_def_var_chunking(data, variable, NC_CONTIGUOUS, nullptr), path);
            // Every pixel is written: no fill first.
            checkWritten(nc_def_var_fill(data, variable, NC_NOFILL, nullptr), path);
        }
        if (calibration)
            writeCalibrationGroup(*calibration, file.id, path);
        checkWritten(nc_enddef(file.id), path);
        if (!definition.copyChunks)
            writePixels(images, data, variable, definition, told, path, lock);
        file.close(path);
    }
    if (definition.copyChunks)
        copyChunks(images, told, path);
    told.end(images.count());
}

} // namespace Talvo::Data
