/*
 * Remembers which file identities were accepted for a path and later opens the path only as one of
 * them. approve() fills a process-wide map under a mutex; open() copies the path's entries, opens
 * the file and compares the identity of the descriptor itself. On a match the reader gets a
 * /proc/self/fd name, which leads to that same file for as long as the Opened object holds the
 * descriptor.
 */
#include <TalvoCommon/CheckedReads.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Talvo::CheckedReads {
namespace {

struct Approvals {
    std::mutex mutex;
    std::map<std::string, std::vector<Filesystem::FileIdentity>> files;
};

Approvals& approvals()
{
    static Approvals instance;
    return instance;
}

// "a/./b" and "a//b" are the path "a/b" names.
std::string key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

} // namespace

void approve(const std::string& path, const Filesystem::FileIdentity& identity)
{
    Approvals& all = approvals();
    const std::lock_guard lock(all.mutex);
    std::vector<Filesystem::FileIdentity>& known = all.files[key(path)];
    // A path may have several accepted identities; approving one again adds nothing.
    if (std::find(known.begin(), known.end(), identity) == known.end())
        known.push_back(identity);
}

Opened::Opened(std::string path) : path(std::move(path)) { opened = this->path; }

Opened::~Opened()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
Opened::Opened(Opened&& other) noexcept
    : path(std::move(other.path)),
      opened(std::move(other.opened)),
      refused(std::move(other.refused)),
      descriptor(std::exchange(other.descriptor, -1)),
      identity(other.identity)
{
}

// A path that has vanished counts as replaced; without a recorded identity the answer is false.
bool Opened::replaced() const { return identity && Filesystem::identityOf(path) != identity; }

Opened open(const std::string& path)
{
    Opened result(path);
    std::vector<Filesystem::FileIdentity> known;
    {
        Approvals& all = approvals();
        const std::lock_guard lock(all.mutex);
        const auto found = all.files.find(key(path));
        // A path that was never approved keeps its own name and gets no descriptor.
        if (found == all.files.end())
            return result;
        known = found->second;
    }
    // Never the path itself from here on: what it names next was not checked.
    result.opened.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        result.refused = Filesystem::fileProblem(path, errno);
        return result;
    }
    result.descriptor = fd;
    result.identity = Filesystem::identityOfOpen(fd);
    if (!result.identity || std::find(known.begin(), known.end(), *result.identity) == known.end()) {
        result.refused = "the file changed since it was checked";
        return result;
    }
    result.opened = "/proc/self/fd/" + std::to_string(fd);
    return result;
}

} // namespace Talvo::CheckedReads
