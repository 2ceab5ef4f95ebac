/*
 * Reads single values and float arrays out of netCDF groups, and checks presence, type and size
 * before the library copies anything into the caller's memory. The two attribute readers share one
 * helper that does these checks and hands back the attribute, which they then fetch as a double.
 * Failed checks become an IOException that names the item, the group and the file. No lock is
 * taken here, so the caller must already hold the netCDF lock.
 */
#include "NetCDFRead.h"

#include "GcpsText.h"
#include "NetCDFBasics.h"

#include <TalvoCommon/Exception.h>

#include <ncDim.h>
#include <ncGroupAtt.h>
#include <ncVar.h>
#include <netcdf.h>

#include <cmath>
#include <vector>

namespace Talvo::NetCDFRead {
namespace {

using NetCDFBasics::isNumber;

std::string typeName(nc_type type)
{
    // Ids above NC_STRING, the highest built-in type, belong to types that a file defines itself.
    switch (type) {
    case NC_CHAR:
        return "text";
    case NC_STRING:
        return "string";
    default:
        return type > NC_STRING ? "a user-defined type" : "type " + std::to_string(type);
    }
}

netCDF::NcGroupAtt scalarAttribute(const netCDF::NcGroup& group, const std::string& name)
{
    if (!hasAttribute(group, name))
        throw IOException(Gcps::format("Attribute '%s' not present in %s", name, describe(group)));
    netCDF::NcGroupAtt attribute = group.getAtt(name);
    const nc_type type = attribute.getType().getId();
    if (!isNumber(type))
        throw IOException(
            Gcps::format("Attribute '%s' in %s is of %s, not a number", name, describe(group), typeName(type)));
    // getValues writes all the values of the attribute to the address it is given, and the callers
    // pass the address of one double. A longer attribute would write past it, an empty one would
    // leave it unset.
    if (attribute.getAttLength() != 1)
        throw IOException(Gcps::format(
            "Attribute '%s' in %s holds %d values, expected 1", name, describe(group), attribute.getAttLength()));
    return attribute;
}

} // namespace

std::string describe(const netCDF::NcGroup& group)
{
    return Gcps::format("group '%s' of NetCDF file '%s'", NetCDFBasics::groupPath(group).value_or("(unknown)"),
        NetCDFBasics::filePath(group).value_or("(unknown)"));
}

bool hasAttribute(const netCDF::NcGroup& group, const std::string& name)
{
    int id = 0;
    // On a group's id, NC_GLOBAL means the attributes of the group itself. Any error status counts
    // as absent.
    return nc_inq_attid(group.getId(), NC_GLOBAL, name.c_str(), &id) == NC_NOERR;
}

netCDF::NcGroup childGroup(const netCDF::NcGroup& group, const std::string& name)
{
    netCDF::NcGroup child = group.getGroup(name);
    if (child.isNull())
        throw IOException(Gcps::format("Group '%s' not present in %s", name, describe(group)));
    return child;
}

void readFloats(const netCDF::NcGroup& group, const std::string& name, float* values, std::size_t count)
{
    const netCDF::NcVar variable = group.getVar(name);
    if (variable.isNull())
        throw IOException(Gcps::format("Variable '%s' not present in %s", name, describe(group)));
    const nc_type type = variable.getType().getId();
    if (!isNumber(type))
        throw IOException(
            Gcps::format("Variable '%s' in %s is of %s, not numbers", name, describe(group), typeName(type)));
    // Starting at 1 makes a variable without dimensions count as one value; dimensions 3 and 4
    // give 12. The multiplication is checked because a product that wraps round could equal
    // `count` by chance.
    std::size_t total = 1;
    for (const netCDF::NcDim& dimension : variable.getDims()) {
        if (__builtin_mul_overflow(total, dimension.getSize(), &total))
            throw IOException(Gcps::format("Variable '%s' in %s is too large", name, describe(group)));
    }
    if (total != count)
        throw IOException(
            Gcps::format("Variable '%s' in %s holds %d values, expected %d", name, describe(group), total, count));
    // This call has no length argument and writes the whole variable, converted to float, so
    // `values` is protected only by the comparison above.
    variable.getVar(values);
}

std::int32_t readIntAttribute(const netCDF::NcGroup& group, const std::string& name)
{
    // Read in double precision, so that a stored 1920.5 or 1e10 is seen, not converted.
    double value = 0.0;
    scalarAttribute(group, name).getValues(&value);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The range has to hold before the cast, which is undefined for a double outside it.
    if (!(value >= -2147483648.0 && value <= 2147483647.0) || std::floor(value) != value)
        throw IOException(Gcps::format("Attribute '%s' in %s is %s, not a whole number within the 32-bit range", name,
            describe(group), Gcps::format("%.17g", value)));
    return static_cast<std::int32_t>(value);
}

double readDoubleAttribute(const netCDF::NcGroup& group, const std::string& name)
{
    double value = 0.0;
    scalarAttribute(group, name).getValues(&value);
    return value;
}

} // namespace Talvo::NetCDFRead
