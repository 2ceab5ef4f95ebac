#pragma once

// The one lock of the process for the netCDF library, which is not thread-safe: its C layer
// keeps the open files and their metadata in unguarded global tables (Debian's HDF5 under it is
// built thread-safe, which guards HDF5 alone). Every use of a netCDF file, group or variable,
// and every direct HDF5 call on a frame file, holds it: the calibration files, the frame files
// and the replay driver, which is a plug-in and binds to the camera API's instance (hence the
// exported definition, not an inline one). Recursive, so that a writer may hand a group to the
// calibration, which takes it again. Held only around library calls: clouds are copied, packed,
// checked and compressed outside it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#define TALVO_NETCDF_LOCK_EXPORT __attribute__((visibility("default")))

namespace Talvo::NetCDFLock {

using Guard = std::unique_lock<std::recursive_mutex>;

// Takes the lock, waiting while another thread holds it. HDF5 prints nothing on the calling
// thread from then on; it keeps the last failure instead (takeLastHdf5Failure).
TALVO_NETCDF_LOCK_EXPORT Guard hold();

// The descriptions of the error stack of the last HDF5 call that failed on this thread, one a
// line from the call made down to where it failed, and forgets them; empty when none failed.
TALVO_NETCDF_LOCK_EXPORT std::string takeLastHdf5Failure();

// The HDF5 objects open in the process, taken before a netCDF open so that
// closeHdf5ObjectsSince can close what a failed one left: the ids held in files, and where the
// numbering of the other kinds stood. Both with the lock held, so that no other thread's objects
// come between.
struct OpenObjects {
    std::vector<std::int64_t> inFiles;
    std::vector<std::int64_t> marks;
};
TALVO_NETCDF_LOCK_EXPORT OpenObjects openHdf5Objects();

// Closes the HDF5 objects made since `before` that are still open. netCDF 4.9 leaves the HDF5
// file of an open that fails after HDF5 opened it (a damaged header further in), with its
// descriptor and property list, and a later open of the same file would meet HDF5's view of
// the failed one.
TALVO_NETCDF_LOCK_EXPORT void closeHdf5ObjectsSince(const OpenObjects& before);

// How often a thread had to wait for another's hold; shows that two callers share one lock.
TALVO_NETCDF_LOCK_EXPORT std::uint64_t contentions();

} // namespace Talvo::NetCDFLock
