#include "NetCDFLock.h"

#include <hdf5.h>
#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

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

namespace {

// What an open makes that no id list names, each kind with a probe of it: HDF5 numbers the ids
// of a kind in order, so the ids between two probes are those made in between.
struct Kind {
    hid_t (*probe)();
    herr_t (*close)(hid_t);
};
const Kind unlisted[] = {
    {[] { return H5Tcopy(H5T_NATIVE_INT); }, H5Tclose},
    {[] { return H5Screate(H5S_SCALAR); }, H5Sclose},
    {[] { return H5Pcreate(H5P_FILE_ACCESS); }, H5Pclose},
};

hid_t nextId(const Kind& kind)
{
    const hid_t id = kind.probe();
    if (id >= 0)
        kind.close(id);
    return id;
}

// The ids held in files: files, groups, datasets, named types and attributes.
std::vector<hid_t> fileObjects()
{
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    std::vector<hid_t> ids(std::size_t(std::max<ssize_t>(count, 0)), -1);
    const ssize_t listed = ids.empty() ? 0 : H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_ALL, ids.size(), ids.data());
    ids.resize(std::size_t(std::max<ssize_t>(listed, 0)));
    return ids;
}

herr_t closeObject(hid_t id)
{
    switch (H5Iget_type(id)) {
    case H5I_ATTR:
        return H5Aclose(id);
    case H5I_DATASET:
        return H5Dclose(id);
    case H5I_GROUP:
        return H5Gclose(id);
    case H5I_DATATYPE:
        return H5Tclose(id);
    default:
        return 0;
    }
}

} // namespace

OpenObjects openHdf5Objects()
{
    OpenObjects open;
    open.inFiles = fileObjects();
    std::sort(open.inFiles.begin(), open.inFiles.end());
    for (const Kind& kind : unlisted)
        open.marks.push_back(nextId(kind));
    return open;
}

void closeHdf5ObjectsSince(const OpenObjects& before)
{
    const std::string kept = lastFailure; // the cause of the failed open, not of these closes
    for (std::size_t k = 0; k < std::size(unlisted) && k < before.marks.size(); ++k) {
        const hid_t end = nextId(unlisted[k]);
        for (hid_t id = before.marks[k] + 1; before.marks[k] >= 0 && id < end; ++id)
            if (H5Iis_valid(id) > 0)
                unlisted[k].close(id);
    }
    std::vector<hid_t> files;
    for (const hid_t id : fileObjects()) {
        if (std::binary_search(before.inFiles.begin(), before.inFiles.end(), id))
            continue;
        if (H5Iget_type(id) == H5I_FILE)
            files.push_back(id); // once what is open in it is closed
        else
            closeObject(id);
    }
    for (const hid_t id : files)
        H5Fclose(id);
    lastFailure = kept;
}

} // namespace Talvo::NetCDFLock
