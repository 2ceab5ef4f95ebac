#pragma once

// Checked reads of calibration items: every count and length in a file is compared with what
// the record defines before a value is copied into a fixed buffer.

#include <ncGroup.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Talvo::NetCDFRead {

// "group '/calibration/camera' of NetCDF file 'x.tdf'", for messages.
std::string describe(const netCDF::NcGroup& group);

bool hasAttribute(const netCDF::NcGroup& group, const std::string& name);

// IOException unless the child group exists.
netCDF::NcGroup childGroup(const netCDF::NcGroup& group, const std::string& name);

// Reads a numeric variable of exactly `count` values; IOException when it is missing or holds
// another number of values.
void readFloats(const netCDF::NcGroup& group, const std::string& name, float* values, std::size_t count);

// A numeric attribute of exactly one value; IOException when it is missing or longer.
std::int32_t readIntAttribute(const netCDF::NcGroup& group, const std::string& name);
double readDoubleAttribute(const netCDF::NcGroup& group, const std::string& name);

} // namespace Talvo::NetCDFRead
