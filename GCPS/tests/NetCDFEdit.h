/*
 * Opens an existing NetCDF file and offers readers for its layout and values beside editors that
 * change single items. One object owns the open handle; callers start from its root id, descend to
 * a child group and pass that id to the other methods. Readers first ask the library for a count
 * or length, size a buffer, and then fetch the content. Apart from the closing call, each library
 * status passes through one function that turns errors into exceptions, so a misspelt name stops
 * the test.
 */
#pragma once

// Direct access to NetCDF files through the C library, for tests that inspect a written layout
// or break one item of a valid file.

#include <netcdf.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Talvo::NetCDFEdit {

// The label goes in front of the library's own message; most callers pass the name of the item, so
// the exception says which one was missing.
inline void check(int status, const char* what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// Serves for attributes and for dimensions alike; a dimension has no type and carries 0 there.
struct Item {
    std::string name;
    nc_type type;
    std::size_t length;
    // Lets a test compare a whole vector with the expected list, in which order counts too.
    friend bool operator==(const Item&, const Item&) = default;
};

struct Variable {
    std::string name;
    nc_type type;
    std::vector<std::string> dimensions;
    std::string description;
    friend bool operator==(const Variable&, const Variable&) = default;
};

inline void PrintTo(const Item& i, std::ostream* os) { *os << i.name << "(" << i.type << ", " << i.length << ")"; }

inline void PrintTo(const Variable& v, std::ostream* os)
{
    *os << v.name << "(" << v.type << ", " << v.dimensions.size() << " dims, " << v.description << ")";
}

class File {
public:
    // The editing methods need a mode with NC_WRITE. If opening fails, the constructor throws and
    // the destructor does not run, so an unopened id is never closed.
    File(const std::string& path, int mode) { check(nc_open(path.c_str(), mode, &id), "open"); }
    // Closing writes out buffered changes, so let the object go out of scope before other code
    // opens the edited file. The status is not checked, since an exception leaving a destructor
    // would end the program.
    ~File() { nc_close(id); }
    // A copy would close the same id a second time; deleting the copy operations also rules out
    // moves.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The id of an open file is also the id of its root group.
    int root() const { return id; }

    // Finds direct children only; a deeper group takes one call per level.
    int group(int parent, const std::string& name) const
    {
        int child = 0;
        check(nc_inq_grp_ncid(parent, name.c_str(), &child), name.c_str());
        return child;
    }

    std::vector<std::string> groups(int parent) const
    {
        int count = 0;
        check(nc_inq_grps(parent, &count, nullptr), "groups");
        std::vector<int> ids(static_cast<std::size_t>(count));
        check(nc_inq_grps(parent, nullptr, ids.data()), "groups");
        std::vector<std::string> names;
        for (const int g : ids) {
            // NC_MAX_NAME does not count the terminating zero, hence the extra character.
            char name[NC_MAX_NAME + 1];
            check(nc_inq_grpname(g, name), "group name");
            names.emplace_back(name);
        }
        return names;
    }

    // Attributes of a variable, or of the group itself with NC_GLOBAL, in stored order.
    std::vector<Item> attributes(int group, int variable) const
    {
        int count = 0;
        // The library counts a group's own attributes with a different call, though the inquiries
        // below accept NC_GLOBAL as the variable.
        if (variable == NC_GLOBAL)
            check(nc_inq_natts(group, &count), "attribute count");
        else
            check(nc_inq_varnatts(group, variable, &count), "attribute count");
        std::vector<Item> items;
        for (int i = 0; i < count; ++i) {
            char name[NC_MAX_NAME + 1];
            check(nc_inq_attname(group, variable, i, name), "attribute name");
            // Type and length are placeholders until the next call fills them in.
            Item item{name, 0, 0};
            check(nc_inq_att(group, variable, name, &item.type, &item.length), name);
            items.push_back(item);
        }
        return items;
    }

    std::string text(int group, int variable, const std::string& name) const
    {
        std::size_t length = 0;
        check(nc_inq_attlen(group, variable, name.c_str(), &length), name.c_str());
        // The stored length counts no terminator unless the writer saved one, in which case it
        // shows up as a last '\0' in the result.
        std::string value(length, '\0');
        check(nc_get_att_text(group, variable, name.c_str(), value.data()), name.c_str());
        return value;
    }

    // The library converts from other numeric types, so this does not prove that the attribute was
    // stored as an int; compare the type from attributes() for that. The attribute must hold a
    // single value, as there is room for one.
    int intAttribute(int group, int variable, const std::string& name) const
    {
        int value = 0;
        check(nc_get_att_int(group, variable, name.c_str(), &value), name.c_str());
        return value;
    }

    double doubleAttribute(int group, int variable, const std::string& name) const
    {
        double value = 0;
        check(nc_get_att_double(group, variable, name.c_str(), &value), name.c_str());
        return value;
    }

    // Dimensions defined in the group itself, in order, with their sizes as lengths.
    std::vector<Item> dimensions(int group) const
    {
        int count = 0;
        // The final 0 leaves out dimensions inherited from parent groups.
        check(nc_inq_dimids(group, &count, nullptr, 0), "dimensions");
        std::vector<int> ids(static_cast<std::size_t>(count));
        check(nc_inq_dimids(group, nullptr, ids.data(), 0), "dimensions");
        std::vector<Item> items;
        for (const int d : ids) {
            char name[NC_MAX_NAME + 1];
            std::size_t length = 0;
            check(nc_inq_dim(group, d, name, &length), "dimension");
            items.push_back({name, 0, length});
        }
        return items;
    }

    // Variables in order, each with its dimensions' names and its "description"; none of them
    // may be compressed.
    std::vector<Variable> variables(int group) const
    {
        int count = 0;
        check(nc_inq_varids(group, &count, nullptr), "variables");
        std::vector<int> ids(static_cast<std::size_t>(count));
        check(nc_inq_varids(group, nullptr, ids.data()), "variables");
        std::vector<Variable> result;
        for (const int v : ids) {
            char name[NC_MAX_NAME + 1];
            nc_type type = 0;
            int rank = 0;
            int dims[NC_MAX_VAR_DIMS];
            check(nc_inq_var(group, v, name, &type, &rank, dims, nullptr), "variable");
            // Reading the description here makes it mandatory: a variable without one throws.
            Variable variable{name, type, {}, text(group, v, "description")};
            for (int d = 0; d < rank; ++d) {
                char dimension[NC_MAX_NAME + 1];
                // Resolved by id, so a dimension defined in a parent group is named as well.
                check(nc_inq_dimname(group, dims[d], dimension), "dimension name");
                variable.dimensions.emplace_back(dimension);
            }
            int shuffle = 0, deflate = 0, level = 0;
            check(nc_inq_var_deflate(group, v, &shuffle, &deflate, &level), "deflate");
            // Not fatal: a compressed variable is reported by name and the listing goes on.
            EXPECT_EQ(deflate, 0) << name;
            EXPECT_EQ(shuffle, 0) << name;
            result.push_back(variable);
        }
        return result;
    }

    std::vector<float> floats(int group, const std::string& name) const
    {
        int variable = 0;
        check(nc_inq_varid(group, name.c_str(), &variable), name.c_str());
        int rank = 0;
        int dims[NC_MAX_VAR_DIMS];
        check(nc_inq_var(group, variable, nullptr, nullptr, &rank, dims, nullptr), name.c_str());
        // Starting at 1 makes a variable without dimensions read as one value; lengths 2 and 3
        // give 6 values, with the last dimension running fastest.
        std::size_t count = 1;
        for (int d = 0; d < rank; ++d) {
            std::size_t length = 0;
            check(nc_inq_dimlen(group, dims[d], &length), "dimension length");
            count *= length;
        }
        std::vector<float> values(count);
        check(nc_get_var_float(group, variable, values.data()), name.c_str());
        return values;
    }

    // The data stays in the file, but a reader looking for the old name no longer finds it.
    void renameVariable(int group, const std::string& from, const std::string& to)
    {
        int variable = 0;
        check(nc_inq_varid(group, from.c_str(), &variable), from.c_str());
        check(nc_rename_var(group, variable, to.c_str()), "rename variable");
    }

    int addGroup(int parent, const std::string& name)
    {
        int group = 0;
        check(nc_def_grp(parent, name.c_str(), &group), name.c_str());
        return group;
    }

    void renameGroup(int group, const std::string& to) { check(nc_rename_grp(group, to.c_str()), "rename group"); }

    // The library takes only a pointer and reads as many values as the dimensions demand, so the
    // vector must match: lengths 3 and 4 need 12. The dimensions must already exist.
    void addFloats(int group, const std::string& name, const std::vector<std::string>& dimensions,
        const std::vector<float>& values)
    {
        const int variable = define(group, name, NC_FLOAT, dimensions);
        check(nc_put_var_float(group, variable, values.data()), name.c_str());
    }

    // New values for an existing float variable.
    void putFloats(int group, const std::string& name, const std::vector<float>& values)
    {
        int variable = 0;
        check(nc_inq_varid(group, name.c_str(), &variable), name.c_str());
        // Overwrites the whole variable, so the vector needs as many values as floats() returns
        // for it.
        check(nc_put_var_float(group, variable, values.data()), name.c_str());
    }

    // Stores one character per element: dimensions of 2 and 8 need 16 characters, the second row
    // directly after the first, with any padding included.
    void addText(
        int group, const std::string& name, const std::vector<std::string>& dimensions, const std::string& values)
    {
        const int variable = define(group, name, NC_CHAR, dimensions);
        check(nc_put_var_text(group, variable, values.data()), name.c_str());
    }

    void addStrings(int group, const std::string& name, const std::vector<std::string>& dimensions,
        const std::vector<std::string>& values)
    {
        const int variable = define(group, name, NC_STRING, dimensions);
        // The pointers refer to the caller's strings, which stay alive until the call has copied
        // them into the file. One string is needed per element.
        std::vector<const char*> texts;
        for (const auto& value : values)
            texts.push_back(value.c_str());
        check(nc_put_var_string(group, variable, texts.data()), name.c_str());
    }

    void putText(int group, const std::string& name, const std::string& value)
    {
        // Creates the group attribute or replaces one of the same name, whatever its type was. The
        // size excludes the terminator, matching what text() reads back.
        check(nc_put_att_text(group, NC_GLOBAL, name.c_str(), value.size(), value.data()), name.c_str());
    }

    void deleteAttribute(int group, const std::string& name)
    {
        // Throws if the attribute does not exist, so a test cannot go on believing it has removed
        // something.
        check(nc_del_att(group, NC_GLOBAL, name.c_str()), name.c_str());
    }

    // The vector's size becomes the attribute's length, so a test can store too many or too few
    // values; a single one can be read back with intAttribute.
    void putInts(int group, const std::string& name, const std::vector<int>& values)
    {
        check(nc_put_att_int(group, NC_GLOBAL, name.c_str(), NC_INT, values.size(), values.data()), name.c_str());
    }

    // Using the name of an integer attribute also changes its stored type to double.
    void putDoubles(int group, const std::string& name, const std::vector<double>& values)
    {
        check(nc_put_att_double(group, NC_GLOBAL, name.c_str(), NC_DOUBLE, values.size(), values.data()), name.c_str());
    }

private:
    // Defines a variable without switching modes explicitly: NetCDF-4 files enter and leave define
    // mode by themselves, whereas the classic format would refuse. An empty dimension list gives a
    // variable with a single value.
    int define(int group, const std::string& name, nc_type type, const std::vector<std::string>& dimensions)
    {
        std::vector<int> ids;
        for (const auto& d : dimensions) {
            int dimension = 0;
            // The search goes on into parent groups, so dimensions may be inherited, although
            // dimensions() lists only the group's own.
            check(nc_inq_dimid(group, d.c_str(), &dimension), d.c_str());
            ids.push_back(dimension);
        }
        int variable = 0;
        check(nc_def_var(group, name.c_str(), type, int(ids.size()), ids.data(), &variable), name.c_str());
        return variable;
    }

    int id = 0;
};

} // namespace Talvo::NetCDFEdit
