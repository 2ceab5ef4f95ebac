#pragma once

// The one lock of the process for the netCDF library, which is not thread-safe: its C layer
// keeps the open files and their metadata in unguarded global tables (Debian's HDF5 under it is
// built thread-safe, which guards HDF5 alone). Every use of a netCDF file, group or variable
// holds it: the calibration files, the frame files and the replay driver, which is a plug-in
// and binds to the camera API's instance (hence the exported definition, not an inline one).
// Recursive, so that a writer may hand a group to the calibration, which takes it again. Held
// only around netCDF calls: clouds are copied, packed and checked outside it.

#include <cstdint>
#include <mutex>

#define TALVO_NETCDF_LOCK_EXPORT __attribute__((visibility("default")))

namespace Talvo::NetCDFLock {

using Guard = std::unique_lock<std::recursive_mutex>;

// Takes the lock, waiting while another thread holds it.
TALVO_NETCDF_LOCK_EXPORT Guard hold();

// How often a thread had to wait for another's hold; shows that two callers share one lock.
TALVO_NETCDF_LOCK_EXPORT std::uint64_t contentions();

} // namespace Talvo::NetCDFLock
