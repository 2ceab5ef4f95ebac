// Stand-in until the reader of the recorded images lands: the images read through netCDF, as
// stored contiguously (no chunk copy).

#include "RecordedImages.h"

#include "NetCDFLock.h"

#include <TalvoCommon/Exception.h>

#include <netcdf.h>

namespace Talvo::Data {

struct RecordedImages::State {
    std::string path;
    int file = -1;
    int group = -1;
    int variable = -1;
    std::uint64_t count = 0, rows = 0, cols = 0;
    Layout layout;
};

namespace {
void checkRead(int status, const std::string& what)
{
    if (status != NC_NOERR)
        throw IOException(what + ": " + nc_strerror(status));
}
} // namespace

RecordedImages::RecordedImages(const std::string& path, const std::optional<Filesystem::FileIdentity>&)
    : state(std::make_unique<State>())
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    state->path = path;
    checkRead(nc_open(path.c_str(), NC_NOWRITE, &state->file), "Cannot open " + path);
    checkRead(nc_inq_grp_ncid(state->file, "data", &state->group), "Cannot open " + path);
    checkRead(nc_inq_varid(state->group, "images", &state->variable), "Cannot open " + path);
    int dims[3] = {};
    int rank = 0;
    nc_type type = NC_NAT;
    checkRead(nc_inq_var(state->group, state->variable, nullptr, &type, &rank, nullptr, nullptr), "Cannot open " + path);
    if (rank != 3 || type != NC_UBYTE)
        throw IOException("Cannot open " + path + ": the images are not 8-bit (images, rows, cols)");
    checkRead(nc_inq_vardimid(state->group, state->variable, dims), "Cannot open " + path);
    std::size_t length[3] = {};
    for (int i = 0; i < 3; ++i)
        checkRead(nc_inq_dimlen(state->group, dims[i], &length[i]), "Cannot open " + path);
    state->count = length[0];
    state->rows = length[1];
    state->cols = length[2];
}

RecordedImages::~RecordedImages()
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    if (state->file >= 0)
        nc_close(state->file);
}

const std::string& RecordedImages::path() const { return state->path; }
std::uint64_t RecordedImages::count() const { return state->count; }
std::uint64_t RecordedImages::rows() const { return state->rows; }
std::uint64_t RecordedImages::cols() const { return state->cols; }
const RecordedImages::Layout& RecordedImages::layout() const { return state->layout; }

std::uint64_t RecordedImages::intactImages(std::uint64_t first, std::uint64_t count) const
{
    return first >= state->count ? 0 : std::min(count, state->count - first);
}

void RecordedImages::read(std::uint64_t first, std::uint64_t count, std::uint8_t* target) const
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    const std::size_t start[3] = {std::size_t(first), 0, 0};
    const std::size_t extent[3] = {std::size_t(count), std::size_t(state->rows), std::size_t(state->cols)};
    checkRead(nc_get_vara_uchar(state->group, state->variable, start, extent, target),
        "Cannot read images " + std::to_string(first + 1) + " to " + std::to_string(first + count) + " of "
            + state->path);
}

void RecordedImages::visitChunks(const std::function<void(const StoredChunk&)>&) const {}

} // namespace Talvo::Data
