#include "NetCDFLock.h"

#include <H5Epublic.h>
#include <netcdf.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace Talvo::NetCDFLock {
namespace {

std::recursive_mutex& mutex()
{
    static std::recursive_mutex instance;
    return instance;
}

std::atomic<std::uint64_t> waits{0};

thread_local std::string lastFailure;

herr_t collect(unsigned, const H5E_error2_t* error, void* context)
{
    if (error->desc != nullptr && error->desc[0] != '\0')
        *static_cast<std::string*>(context) += std::string(error->desc) + "\n";
    return 0;
}

// Called by HDF5 where it would print a failed call's error stack.
herr_t keepFailure(hid_t stack, void*)
{
    lastFailure.clear();
    H5Ewalk2(stack, H5E_WALK_DOWNWARD, collect, &lastFailure);
    return 0;
}

// HDF5 keeps its error stack and its printing per thread, and netCDF switches the printing off
// only on the thread that first uses it: every other thread would print each failure on
// stderr. Each thread keeps its last failure instead, for the callers' exceptions: netCDF makes
// further calls after a failed one, which clear the stack before netCDF returns. netCDF is made
// to set itself up first, once, so that it never switches off the keeping of the thread that
// happens to use it first.
void silenceThisThread()
{
    static std::once_flag netcdfReady;
    std::call_once(netcdfReady, [] { nc_initialize(); });
    static thread_local bool silenced = false;
    if (!silenced) {
        H5Eset_auto2(H5E_DEFAULT, keepFailure, nullptr);
        silenced = true;
    }
}

} // namespace

Guard hold()
{
    Guard guard(mutex(), std::try_to_lock);
    if (!guard.owns_lock()) {
        waits.fetch_add(1, std::memory_order_relaxed);
        guard.lock();
    }
    silenceThisThread();
    return guard;
}

std::uint64_t contentions() { return waits.load(std::memory_order_relaxed); }

std::string takeLastHdf5Failure() { return std::exchange(lastFailure, std::string()); }

} // namespace Talvo::NetCDFLock
