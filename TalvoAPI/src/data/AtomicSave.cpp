#include "AtomicSave.h"

#include <TalvoCommon/Exception.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace Talvo::Data {
namespace {

[[noreturn]] void fail(const std::string& path, const std::error_code& error, const std::string& what)
{
    try {
        throw std::system_error(error, what);
    } catch (...) {
        std::throw_with_nested(IOException(saveFailure(path)));
    }
}

std::error_code lastError() { return {errno, std::generic_category()}; }

// The mark of a frame save's temporary file, which no other program's temporary files carry:
// the clean-up of killed saves matches it alone. Files of the older mark ".tmp-" stay, since
// they cannot be told from other programs' temporaries.
constexpr const char* temporaryMark = ".talvo-frame-save-";

// Whether `path` still names the file open as `fd`.
bool namesFile(const fs::path& path, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev
        && named.st_ino == open.st_ino;
}

// The file a chain of symbolic links ends at, whether it exists or not; a path that is no link
// stays as it is.
fs::path followLinks(fs::path path, const std::string& shown)
{
    for (int hops = 0;; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return path;
        if (hops == 40)
            fail(shown, std::make_error_code(std::errc::too_many_symbolic_link_levels), "cannot follow the link");
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            fail(shown, error, "cannot follow the link");
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

// An HDF5 file, or one that a save had only just created.
bool looksLikeFrameFile(int fd, std::uintmax_t size)
{
    if (size == 0)
        return true;
    static constexpr char signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    char head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, signature, 8) == 0;
}

// Removes a save's temporary file if no save holds it: only once its lock was taken here without
// waiting, and only while the path still names the file locked and checked. Opened for writing
// where it can be, since NFS gives an exclusive lock only on such a descriptor.
void removeIfAbandoned(const fs::path& path)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0)
        return;
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && info.st_uid == ::geteuid() && looksLikeFrameFile(fd, std::uintmax_t(info.st_size)) && namesFile(path, fd))
        ::unlink(path.c_str());
    ::close(fd);
}

// Temporary files of saves whose process was killed: ours by name, owner and content, with a
// lock that no save holds. The lock alone tells whether the save still runs: the pid in the name
// means nothing beside a save in another PID namespace or on another machine, and a pid that runs
// here may be another process's (pid 1 of every container, a recycled one). Where the file system
// cannot lock, nothing is removed. What cannot be removed stays; the save goes on.
void removeStaleTemporaries(const fs::path& folder)
{
    static const std::regex pattern(R"(\..*\.talvo-frame-save-[0-9]{1,9}-[0-9]+)");
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!std::regex_match(it->path().filename().string(), pattern))
            continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        removeIfAbandoned(it->path());
    }
}

// Flushes a folder's entries to the disk.
void flushFolder(const fs::path& folder, const std::string& shown)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(shown, lastError(), "cannot open " + folder.string() + " to flush it");
    if (::fsync(fd) != 0) {
        const std::error_code error = lastError();
        ::close(fd);
        fail(shown, error, "cannot flush " + folder.string());
    }
    ::close(fd);
}

} // namespace

std::string saveFailure(const std::string& path) { return "Failed to save frame to file: " + path; }

SaveTemporary::SaveTemporary(const fs::path& target, const std::string& shown) : target(target), shown(shown)
{
    chooseName();
}

SaveTemporary::~SaveTemporary()
{
    if (file >= 0) {
        if (!renamed)
            ::unlink(name.c_str());
        ::close(file);
    }
}

// ".<name>.talvo-frame-save-<pid>-<n>" beside the target, within NAME_MAX: a long name is
// shortened (never inside a UTF-8 sequence), so that every name the folder takes can be saved.
void SaveTemporary::chooseName()
{
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const std::string suffix
            = temporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        std::string base = target.filename().string();
        const std::size_t room = NAME_MAX - 1 - suffix.size();
        if (base.size() > room) {
            std::size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80)
                --cut;
            base.resize(cut);
        }
        const fs::path candidate = target.parent_path() / ("." + base + suffix);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            name = candidate.string();
            return;
        }
    }
}

int SaveTemporary::create()
{
    // Each attempt takes a new name; where every one is taken away, the save fails instead of
    // trying for ever.
    for (int attempt = 0; file < 0 && attempt < 100; ++attempt) {
        if (attempt > 0)
            chooseName();
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue; // made since the name was chosen: by a save elsewhere whose pid is ours here
        if (fd < 0)
            fail(shown, lastError(), "cannot create " + name);
        // A clean-up may have found the empty file and locked it first, to remove it: then it is
        // left to that clean-up. Where the file system has no locks, no clean-up can take one
        // either, and the save goes on.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && namesFile(name, fd))
            file = fd;
        else
            ::close(fd);
    }
    if (file < 0)
        fail(shown, std::make_error_code(std::errc::resource_unavailable_try_again),
            "cannot keep a temporary file beside " + target.string());
    return file;
}

void SaveTemporary::renameTo(const fs::path& destination)
{
    fs::rename(name, destination);
    renamed = true;
}

void writeWhole(SaveTemporary& temporary, std::span<const std::uint8_t> bytes, const std::string& path)
{
    const int fd = temporary.create();
    // In parts, each handed to the disk as soon as it is written, so that the flush before the
    // rename finds most of the file written already. Whatever the disk fails, that flush reports.
    constexpr std::size_t part = std::size_t(8) << 20;
    std::size_t flushed = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(part, bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(path, n < 0 ? lastError() : std::make_error_code(std::errc::io_error),
                "cannot write " + temporary.path());
        done += std::size_t(n);
        if (done - flushed >= part || done == bytes.size()) {
            ::sync_file_range(fd, off64_t(flushed), off64_t(done - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = done;
        }
    }
}

void saveAtomically(const std::string& path, const std::function<void(SaveTemporary& temporary)>& write, Flush flush)
{
    std::error_code error;
    fs::path target = fs::absolute(fs::path(path), error);
    if (error)
        fail(path, error, "no absolute path");
    target = followLinks(target, path);
    const fs::path folder = target.parent_path();
    if (!fs::is_directory(folder, error))
        fail(path, std::make_error_code(std::errc::no_such_file_or_directory),
            "the folder " + folder.string() + " does not exist");

    const fs::file_status old = fs::status(target, error);
    const bool replacing = fs::exists(old);
    if (replacing && !fs::is_regular_file(old))
        fail(path, std::make_error_code(std::errc::is_a_directory), "the target is not a regular file");
    if (replacing && ::access(target.c_str(), W_OK) != 0)
        fail(path, lastError(), "the target cannot be written");

    removeStaleTemporaries(folder);
    SaveTemporary temporary(target, path);
    write(temporary);
    const int fd = temporary.descriptor();
    if (fd < 0)
        fail(path, std::make_error_code(std::errc::no_such_file_or_directory),
            "nothing was written into " + temporary.path());
    if (replacing && ::fchmod(fd, mode_t(old.permissions() & fs::perms::mask)) != 0)
        fail(path, lastError(), "cannot set the permissions of " + temporary.path());
    if (flush == Flush::ToDisk && ::fsync(fd) != 0)
        fail(path, lastError(), "cannot flush " + temporary.path());
    try {
        temporary.renameTo(target);
    } catch (const fs::filesystem_error&) {
        std::throw_with_nested(IOException(saveFailure(path)));
    }
    if (flush == Flush::ToDisk)
        flushFolder(folder, path);
}

} // namespace Talvo::Data
