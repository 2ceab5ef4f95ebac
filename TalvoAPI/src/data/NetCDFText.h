#pragma once

// Text attributes and checked sizes, shared by the frame files and the replay driver.

#include "NetCDFBasics.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <ncCheck.h>
#include <ncDim.h>
#include <ncGroup.h>
#include <ncVar.h>
#include <netcdf.h>

#include <TalvoCommon/ClassicFormat.h>
#include <TalvoCommon/Log.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Talvo::Data {

// The levels of LoggerInterface::addMessage as Data::Debug and so on.
using namespace Log::Level;

using Text::format;

// The largest point grid or image taken from a file: 2^25 points or pixels (8192 x 4096),
// far above any camera's, so that a file that claims more is refused before anything of that
// size is allocated.
inline constexpr std::uint64_t maxGridSize = std::uint64_t(1) << 25;

// The most points one frame file may claim in all, its own cloud and its HDR children's
// together: 2^26 (29 clouds of 1200 x 1920, or two of 8192 x 4096).
inline constexpr std::uint64_t maxFramePoints = std::uint64_t(1) << 26;

// A length from a file as a 32-bit count; ArgumentOutOfRangeException naming the item and
// the file above INT32_MAX.
inline std::int32_t checkedLength(std::uint64_t length, const std::string& item, const std::string& path)
{
    constexpr auto limit = std::uint64_t(std::numeric_limits<std::int32_t>::max());
    if (length > limit)
        throw ArgumentOutOfRangeException(item + " in " + path, length, std::uint64_t(0), limit);
    return std::int32_t(length);
}

// A grid of rows x cols from a file; ArgumentOutOfRangeException above maxGridSize.
inline void checkGridSize(std::uint64_t rows, std::uint64_t cols, const std::string& item, const std::string& path)
{
    const std::uint64_t size = rows * cols; // both below 2^31: no overflow
    if (size > maxGridSize)
        throw ArgumentOutOfRangeException(item + " size in " + path, size, std::uint64_t(0), maxGridSize);
}

// `clouds` clouds of `points` points each; ArgumentOutOfRangeException above maxFramePoints.
inline void checkFrameSize(std::uint64_t points, std::uint64_t clouds, const std::string& path)
{
    const std::uint64_t total = points * clouds; // points below 2^26, clouds below 2^32
    if (clouds > std::numeric_limits<std::uint32_t>::max() || total > maxFramePoints)
        throw ArgumentOutOfRangeException("points of all clouds in " + path, total, std::uint64_t(0), maxFramePoints);
}

// "variable 'x' in NetCDF group '/data' of file: <path>"
inline std::string describe(const netCDF::NcVar& variable, const std::string& path)
{
    return "variable '" + variable.getName() + "' in NetCDF group '"
        + NetCDFBasics::groupPath(variable.getParentGroup()).value_or("") + "' of file: " + path;
}

// IOException naming the variable and the file unless it holds numbers.
inline void checkVariableType(const netCDF::NcVar& variable, const std::string& path)
{
    if (!NetCDFBasics::isNumber(variable.getType().getId()))
        throw IOException("Unexpected type of " + describe(variable, path) + " (a number type is expected)");
}

// "2 x 3 x 4", or "scalar" for no dimensions.
inline std::string shapeText(const std::vector<std::uint64_t>& shape)
{
    std::string text;
    for (auto length : shape)
        text += (text.empty() ? "" : " x ") + std::to_string(length);
    return text.empty() ? "scalar" : text;
}

// IOException naming the variable and the file when its chunks are larger than the variable
// along a dimension of fixed length, which HDF5 never writes: reading such a chunk, HDF5 copies
// past its buffers. Asks the file that netCDF has open, before anything is read.
inline void checkChunks(const netCDF::NcVar& variable, const std::string& path)
{
    const std::vector<netCDF::NcDim> dims = variable.getDims();
    if (dims.empty())
        return;
    std::vector<std::size_t> chunk(dims.size(), 0);
    int storage = 0;
    netCDF::ncCheck(nc_inq_var_chunking(variable.getParentGroup().getId(), variable.getId(), &storage, chunk.data()),
        __FILE__, __LINE__);
    if (storage != NC_CHUNKED)
        return;
    std::vector<std::uint64_t> lengths;
    bool larger = false;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        lengths.push_back(dims[i].getSize());
        larger = larger || (!dims[i].isUnlimited() && chunk[i] > std::max<std::uint64_t>(lengths.back(), 1));
    }
    if (larger)
        throw IOException("The chunks of " + describe(variable, path) + " are larger than the variable ("
            + shapeText({chunk.begin(), chunk.end()}) + " for " + shapeText(lengths) + "): the file is damaged");
}

// The text of the NC_CHAR attribute `name` of a group, or nothing when the group has no such
// attribute. An attribute of another type fails as the library fails to convert numbers to text
// (NcChar). The binding's own text reader is not used: it overruns its buffer for attributes of
// user-defined types.
inline std::optional<std::string> findText(const netCDF::NcGroup& group, const std::string& name)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    int status = nc_inq_att(group.getId(), NC_GLOBAL, name.c_str(), &type, &length);
    if (status == NC_ENOTATT)
        return std::nullopt;
    if (status == NC_NOERR && type != NC_CHAR)
        status = NC_ECHAR;
    std::string text;
    if (status == NC_NOERR) {
        text.resize(length);
        status = nc_get_att_text(group.getId(), NC_GLOBAL, name.c_str(), text.data());
    }
    netCDF::ncCheck(status, __FILE__, __LINE__);
    return text;
}

} // namespace Talvo::Data
