#pragma once

// HDF5 failures as exceptions that carry HDF5's own account of the cause, and ids that close
// themselves. Callers hold the netCDF lock (NetCDFLock.h) around every HDF5 call.

#include <hdf5.h>

#include <stdexcept>
#include <string>

namespace Talvo::Data {

// A failed HDF5 call: what was being done, then the cause HDF5 recorded on this thread's error
// stack (the system's error text where a file operation failed, "No space left on device").
class Hdf5Error : public std::runtime_error {
public:
    explicit Hdf5Error(const std::string& what);
};

// The cause on this thread's HDF5 error stack, or of the last HDF5 call that failed on it where
// the stack holds none (netCDF's later calls clear it); both are cleared. Empty when there is none.
std::string takeHdf5Cause();

// Throws Hdf5Error for `what` when an HDF5 call returned a negative status or id.
inline hid_t checkId(hid_t id, const std::string& what)
{
    if (id < 0)
        throw Hdf5Error(what);
    return id;
}
inline void checkStatus(herr_t status, const std::string& what)
{
    if (status < 0)
        throw Hdf5Error(what);
}

// One open HDF5 object, closed by its own close function when it goes. close() reports the
// failure of an explicit close (a file whose last writes fail there); the destructor ignores it.
class Hdf5Id {
public:
    using Close = herr_t (*)(hid_t);
    Hdf5Id(hid_t id, Close closer) : id(id), closer(closer) {}
    ~Hdf5Id()
    {
        if (id >= 0)
            closer(id);
    }
    Hdf5Id(const Hdf5Id&) = delete;
    Hdf5Id& operator=(const Hdf5Id&) = delete;
    Hdf5Id(Hdf5Id&& other) noexcept : id(other.id), closer(other.closer) { other.id = -1; }
    Hdf5Id& operator=(Hdf5Id&& other) noexcept
    {
        if (this != &other) {
            if (id >= 0)
                closer(id);
            id = other.id;
            closer = other.closer;
            other.id = -1;
        }
        return *this;
    }

    hid_t get() const { return id; }
    void close(const std::string& what)
    {
        const hid_t closing = id;
        id = -1;
        checkStatus(closer(closing), what);
    }

private:
    hid_t id;
    Close closer;
};

} // namespace Talvo::Data
