/*
 * Builds netCDF-4 files item by item and reads them back, with check turning a failed netCDF
 * status into an exception. Builder works with the integer ids netCDF hands out, so a group or
 * dimension has to be defined before the variable that uses it. Reader takes paths and names
 * instead and looks the ids up again on each call. Each object owns one open file and closes it in
 * its destructor, so a Builder should be gone before its file is read.
 */
#pragma once

// Frame files made and inspected with the netCDF C library directly, independent of the
// code under test.

#include <netcdf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvo::TdfFiles {

inline void check(int status, const std::string& what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(what + ": " + nc_strerror(status));
}

// Writes a file item by item; closed when it goes.
class Builder {
public:
    // NC_NETCDF4 selects the format that has groups and deflated variables; NC_CLOBBER replaces a
    // file already at the path. When creation fails the constructor throws, so the destructor does
    // not run and closes nothing.
    explicit Builder(const std::string& path) { check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), path); }
    ~Builder() { nc_close(id); }
    // A copy would close the same id a second time.
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    int root() const { return id; }
    // A length of 0 is NC_UNLIMITED to netCDF and makes a dimension that can grow.
    int dim(int group, const std::string& name, std::size_t length)
    {
        int dimId = 0;
        check(nc_def_dim(group, name.c_str(), length, &dimId), name);
        return dimId;
    }
    int group(int parent, const std::string& name)
    {
        int groupId = 0;
        check(nc_def_grp(parent, name.c_str(), &groupId), name);
        return groupId;
    }
    // The id returned is valid only together with this group's id. Dimensions go from slowest to
    // fastest varying: {rows, cols} stores row after row.
    int var(int group, const std::string& name, nc_type type, const std::vector<int>& dims)
    {
        int varId = 0;
        check(nc_def_var(group, name.c_str(), type, int(dims.size()), dims.data(), &varId), name);
        return varId;
    }
    // Chunked with these chunk sizes, then shuffled when asked and deflated at `level` (0: not).
    void chunked(int group, int var, const std::vector<std::size_t>& chunks, bool shuffle, int level)
    {
        // netCDF reads one chunk size for each dimension of the variable through the bare pointer,
        // so chunks must have that many.
        check(nc_def_var_chunking(group, var, NC_CHUNKED, chunks.data()), "chunking");
        if (shuffle || level > 0)
            check(nc_def_var_deflate(group, var, shuffle ? 1 : 0, level > 0 ? 1 : 0, level), "deflate");
    }
    // What the frame writer asks for: shuffle, deflate 7 and the library's chunk sizes.
    void compressed(int group, int var) { check(nc_def_var_deflate(group, var, 1, 1, 7), "deflate"); }
    // Writes the whole variable, so values must hold the product of its dimensions: 4 by 5 needs
    // 20. netCDF sees only the pointer and cannot notice a shorter vector.
    void floats(int group, int var, const std::vector<float>& values)
    {
        check(nc_put_var_float(group, var, values.data()), "floats");
    }
    void bytes(int group, int var, const std::vector<std::uint8_t>& values)
    {
        check(nc_put_var_uchar(group, var, values.data()), "bytes");
    }
    void text(int group, const std::string& name, const std::string& value)
    {
        check(nc_put_att_text(group, NC_GLOBAL, name.c_str(), value.size(), value.data()), name);
    }

private:
    int id = -1;
};

// Reads a written file.
class Reader {
public:
    explicit Reader(const std::string& path) { check(nc_open(path.c_str(), NC_NOWRITE, &id), path); }
    ~Reader() { nc_close(id); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // A group by its path below the root ("data", "childDataHDR/HDR1").
    int group(const std::string& path) const
    {
        // Descends one name at a time. "childDataHDR/HDR1" gives end 12 and "childDataHDR", then
        // start 13, end 17 and "HDR1"; start 18 ends the loop. An empty path gives the root.
        int g = id;
        std::size_t start = 0;
        while (start < path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            check(nc_inq_grp_ncid(g, path.substr(start, end - start).c_str(), &g), path);
            start = end + 1;
        }
        return g;
    }
    // Names the direct children only. The first query gets the count that sizes the array for the
    // second.
    std::vector<std::string> groups(const std::string& path) const
    {
        const int g = group(path);
        int count = 0;
        check(nc_inq_grps(g, &count, nullptr), "groups");
        std::vector<int> ids(std::size_t(count), 0);
        check(nc_inq_grps(g, nullptr, ids.data()), "groups");
        std::vector<std::string> names;
        for (int child : ids) {
            char name[NC_MAX_NAME + 1] = {};
            check(nc_inq_grpname(child, name), "group name");
            names.emplace_back(name);
        }
        return names;
    }
    // A missing variable gives false, but a missing group still throws from group.
    bool hasVar(const std::string& path, const std::string& name) const
    {
        int v = 0;
        return nc_inq_varid(group(path), name.c_str(), &v) == NC_NOERR;
    }
    // The count must cover the whole variable, as netCDF fills all of it whatever the vector's
    // size.
    std::vector<float> floats(const std::string& path, const std::string& name, std::size_t count) const
    {
        std::vector<float> values(count);
        const int g = group(path);
        int v = 0;
        check(nc_inq_varid(g, name.c_str(), &v), name);
        check(nc_get_var_float(g, v, values.data()), name);
        return values;
    }
    std::vector<std::uint8_t> bytes(const std::string& path, const std::string& name, std::size_t count) const
    {
        std::vector<std::uint8_t> values(count);
        const int g = group(path);
        int v = 0;
        check(nc_inq_varid(g, name.c_str(), &v), name);
        check(nc_get_var_uchar(g, v, values.data()), name);
        return values;
    }
    std::string text(const std::string& path, const std::string& name) const
    {
        const int g = group(path);
        nc_type type = NC_NAT;
        std::size_t length = 0;
        check(nc_inq_att(g, NC_GLOBAL, name.c_str(), &type, &length), name);
        if (type != NC_CHAR)
            throw std::runtime_error(name + " is not text");
        // Sized from the stored length, since a text attribute need not end in a null character.
        std::string value(length, '\0');
        check(nc_get_att_text(g, NC_GLOBAL, name.c_str(), value.data()), name);
        return value;
    }

    int root() const { return id; }

private:
    int id = -1;
};

} // namespace Talvo::TdfFiles
