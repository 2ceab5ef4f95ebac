#pragma once

// Files this process reads only as a check in another process saw them. The desktop program reads
// each recording first in a child, where a file that crashes HDF5 costs the child; the file may be
// renamed over or written anew afterwards, and the program must not then read the new bytes
// unchecked. A path once approved is opened by netCDF only as one of the files approved for it:
// opened once, told by the open file's identity, and read through that open file, whatever the
// path names meanwhile (netCDF's opens ask here; readers of other kinds do not). Paths never
// approved are read as they are, as every other program of the library does.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/InternalBuild.h>

#include <optional>
#include <string>

namespace Talvo::CheckedReads {

// The file `identity` may be read at `path` from now on; any thread.
TALVO_COMMON_API void approve(const std::string& path, const Filesystem::FileIdentity& identity);

// A file opened to be read by name.
class TALVO_COMMON_API Opened {
public:
    explicit Opened(std::string path);
    ~Opened();
    Opened(Opened&& other) noexcept;
    Opened& operator=(Opened&&) = delete;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    // What to open: the path itself where no check rules it, else a name of the open file
    // (/proc/self/fd/<n>), which reaches that file while this object holds it.
    const std::string& name() const { return opened; }
    // Why the file may not be read, in the words of messages that name it; empty when it may.
    const std::string& refusal() const { return refused; }
    // Whether the file that was opened is no longer the one at the path.
    bool replaced() const;

private:
    friend Opened open(const std::string& path);

    std::string path;
    std::string opened;
    std::string refused;
    int descriptor = -1;
    std::optional<Filesystem::FileIdentity> identity;
};

// Opens `path` for reading where a check rules it and tells whether the open file was approved.
TALVO_COMMON_API Opened open(const std::string& path);

} // namespace Talvo::CheckedReads
