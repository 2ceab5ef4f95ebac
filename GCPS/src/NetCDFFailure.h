#pragma once

// netCDF failures on a file in the system's own words: the file's path and the cause, never the
// binding's source position ("file: ncFile.cpp  line:88"), which only the log keeps. The one place
// where a file that does not open is told: missing, empty, no netCDF-4 file, truncated, damaged.
// Header-only, so that the replay driver can use it without linking the calibrations. Callers
// hold the netCDF lock (NetCDFLock.h).

#include "NetCDFLock.h"

#include <TalvoCommon/CheckedReads.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Log.h>

#include <ncException.h>
#include <ncFile.h>
#include <netcdf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace Talvo::NetCDFFailure {

// A netCDF failure told in words. Of the binding's exception family, with the library's error
// code, so that whatever catches the library's exceptions catches it as before.
class Error : public netCDF::exceptions::NcException {
public:
    Error(int code, const std::string& text, const std::string& cause = {})
        : netCDF::exceptions::NcException(code, "", "", 0), text(text), why(cause.empty() ? text : cause)
    {
    }
    const char* what() const noexcept override { return text.c_str(); }
    // The cause alone, without the file ("the file does not exist").
    const std::string& cause() const noexcept { return why; }

private:
    std::string text;
    std::string why;
};

// The binding's text without the source position it appends.
inline std::string withoutPosition(const std::string& text)
{
    const std::size_t at = text.find("\nfile: ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// HDF5's descriptions kept for this thread's last failure, one a line, as "a; b; c".
inline std::string hdf5Cause(const std::string& lines)
{
    std::istringstream in(lines);
    std::string joined;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

// The raw texts go to the log only; a missing logger costs the line, never the failure.
inline void logRaw(const std::string& text)
{
    try {
        Log::GlobalLogger::get().addMessage(Log::Level::Debug, __FILE__, __LINE__, text);
    } catch (...) {
    }
}

namespace Detail {

// What the start of a file tells: whether it is an HDF5 file's, and where the file's end was
// when it was written (the superblock's end-of-file address), 0 where that cannot be read.
struct Head {
    bool hdf5 = false;
    std::uint64_t end = 0;
};

inline Head headOf(const std::string& path)
{
    static constexpr unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    unsigned char b[64] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, b, sizeof b);
    ::close(fd);
    Head head;
    head.hdf5 = n >= 8 && std::memcmp(b, signature, 8) == 0;
    if (!head.hdf5 || n < 16)
        return head;
    // Superblock versions 0 and 1: sizes of offsets at byte 13, then the base address, the
    // free-space address and the end-of-file address from byte 24 (28 in version 1); versions
    // 2 and 3: sizes of offsets at byte 9, base, extension and end-of-file address from byte 12.
    const unsigned version = b[8];
    const unsigned size = version <= 1 ? b[13] : b[9];
    const std::size_t base = version == 0 ? 24 : version == 1 ? 28 : 12;
    if (version > 3 || (size != 2 && size != 4 && size != 8) || base + 3 * size > std::size_t(n))
        return head;
    const auto address = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (unsigned i = size; i-- > 0;)
            value = value << 8 | b[at + i];
        return value;
    };
    head.end = address(base) + address(base + 2 * size);
    return head;
}

} // namespace Detail

// Why `path` did not open, from the library's status, HDF5's descriptions and the file itself.
inline std::string openCause(const std::string& path, int status, const std::string& hdf5)
{
    // Gone, a folder, empty, or the system's error (a positive status).
    if (std::string problem = Filesystem::fileProblem(path, status > 0 ? status : 0); !problem.empty())
        return problem;
    if (status == NC_ENOTNC || status == NC_EHDFERR) {
        const Detail::Head head = Detail::headOf(path);
        if (!head.hdf5)
            return "the file is not a netCDF-4 file (overwritten, or a file of another kind?)";
        struct stat info {};
        const bool known = ::stat(path.c_str(), &info) == 0;
        if (hdf5.find("truncated file") != std::string::npos
            || (known && head.end > 0 && std::uint64_t(info.st_size) < head.end))
            return "the file is truncated: its end is missing";
        return "the file is damaged (overwritten in part?)";
    }
    return nc_strerror(status);
}

// Opens `path` read-only into `file`; Error "Cannot open <path>: <cause>" when it does not open.
// Where a check in another process rules the path, netCDF reads the one open file it approved.
inline void openForReading(netCDF::NcFile& file, const std::string& path)
{
    NetCDFLock::takeLastHdf5Failure(); // a failure of another call is no cause of this one
    const CheckedReads::Opened opened = CheckedReads::open(path);
    if (!opened.refusal().empty())
        throw Error(NC_EPERM, "Cannot open " + path + ": " + opened.refusal(), opened.refusal());
    const NetCDFLock::OpenObjects before = NetCDFLock::openHdf5Objects();
    try {
        file.open(opened.name(), netCDF::NcFile::read);
    } catch (const netCDF::exceptions::NcException& e) {
        NetCDFLock::closeHdf5ObjectsSince(before);
        const std::string hdf5 = hdf5Cause(NetCDFLock::takeLastHdf5Failure());
        logRaw("netCDF failed to open " + path + ": " + e.what() + (hdf5.empty() ? "" : "\nHDF5: " + hdf5));
        // HDF5 cannot name an open file that was renamed over or deleted, and then fails.
        const std::string cause
            = opened.replaced() ? "the file changed while it was opened" : openCause(path, e.errorCode(), hdf5);
        throw Error(e.errorCode(), "Cannot open " + path + ": " + cause, cause);
    }
}

// A failure of the library after the file opened, in words: the library's text, for an HDF5
// failure with the cause HDF5 gave (`hdf5`, as hdf5Cause makes it), after "<where>: " unless
// `where` is empty. A failure already in words stays as it is.
inline Error described(const netCDF::exceptions::NcException& e, const std::string& hdf5, const std::string& where = {})
{
    if (const auto* told = dynamic_cast<const Error*>(&e))
        return *told;
    logRaw((where.empty() ? std::string("netCDF failed") : where) + ": " + e.what()
        + (hdf5.empty() ? "" : "\nHDF5: " + hdf5));
    std::string text = (where.empty() ? "" : where + ": ") + withoutPosition(e.what());
    if (!hdf5.empty() && e.errorCode() == NC_EHDFERR)
        text += " (HDF5: " + hdf5 + ")";
    return Error(e.errorCode(), text);
}

} // namespace Talvo::NetCDFFailure
