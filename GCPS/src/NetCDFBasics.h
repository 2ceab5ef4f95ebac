#pragma once

// What the calibration reader and the frame files both ask of a netCDF file, in one place.
// Header-only, so that the replay driver can use it without linking the calibrations.

#include <ncGroup.h>
#include <netcdf.h>

#include <cstddef>
#include <optional>
#include <string>

namespace Talvo::NetCDFBasics {

// The atomic number types, which the library's conversions read as numbers. Text, strings and
// user-defined types are not numbers, and reading a string variable as numbers leaks the strings.
inline bool isNumber(nc_type type)
{
    switch (type) {
    case NC_BYTE:
    case NC_UBYTE:
    case NC_SHORT:
    case NC_USHORT:
    case NC_INT:
    case NC_UINT:
    case NC_INT64:
    case NC_UINT64:
    case NC_FLOAT:
    case NC_DOUBLE:
        return true;
    default:
        return false;
    }
}

namespace Detail {

// A text that the C library writes into a buffer of the length it reports first.
template <typename Query> std::optional<std::string> queryText(Query query)
{
    std::size_t length = 0;
    if (query(&length, nullptr) != NC_NOERR)
        return std::nullopt;
    std::string text(length + 1, '\0'); // the library copies the terminating zero too
    if (query(&length, text.data()) != NC_NOERR)
        return std::nullopt;
    text.resize(length);
    return text;
}

} // namespace Detail

// The full name of a group ("/calibration/camera"); nothing when the library cannot tell.
// Through the C library: the binding's own getName(true) frees its buffer with the wrong operator.
inline std::optional<std::string> groupPath(const netCDF::NcGroup& group)
{
    const int id = group.getId();
    return Detail::queryText([id](std::size_t* length, char* name) { return nc_inq_grpname_full(id, length, name); });
}

// The path of the file a group belongs to, as it was opened; nothing when the library cannot tell.
inline std::optional<std::string> filePath(const netCDF::NcGroup& group)
{
    const int id = group.getId();
    return Detail::queryText([id](std::size_t* length, char* path) { return nc_inq_path(id, length, path); });
}

} // namespace Talvo::NetCDFBasics
