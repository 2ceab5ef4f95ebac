#include "CheckedReading.h"

#include "data/NetCDFReaderWriter.h"

#include <TalvoAPI/Frame.h>
#include <TalvoCommon/Exception.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Talvo::FrameCheckChild {
namespace {

std::string lastError() { return std::strerror(errno); }

} // namespace

void copyOpenFile(int from, const std::string& copy)
{
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0)
        throw Talvo::IOException("Cannot copy " + copy + " for its check: " + lastError());
    const auto fail = [&](const std::string& what) {
        const std::string cause = lastError();
        ::close(to);
        throw Talvo::IOException(what + cause);
    };
    std::vector<char> buffer(std::size_t(1) << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("Cannot read " + copy + ": ");
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(to, buffer.data() + done, std::size_t(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail("Cannot copy " + copy + " for its check: ");
            done += written;
        }
        at += got;
    }
    if (::close(to) != 0)
        throw Talvo::IOException("Cannot copy " + copy + " for its check: " + lastError());
}

void readFrame(MemoryBound& bound, const std::string& path, const std::string& rewrite)
{
    openWithin(bound, path);
    if (rewrite.empty()) {
        const Talvo::Frame frame(path);
        (void)frame.getPointCloud();
        return;
    }
    // The point data that decoded is written as it was stored, where the writer lays it out
    // alike: saving anew costs about what the read did, not a second compression.
    Talvo::Detail::saveAnew(path, rewrite, [&](const Talvo::Frame& frame) {
        (void)frame.getPointCloud();
        // One copy of the user's frame in the folder at a time where the new file takes the
        // copy's place; the file read is never removed otherwise.
        ::unlink(rewrite.c_str());
    });
}

} // namespace Talvo::FrameCheckChild
