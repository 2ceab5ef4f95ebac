#include "AtomicSave.h"

#include <TalvoCommon/Exception.h>

#include <fcntl.h>
#include <signal.h>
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

// ".<name>.talvo-frame-save-<pid>-<n>" beside the target, within NAME_MAX: a long name is
// shortened (never inside a UTF-8 sequence), so that every name the folder takes can be saved.
fs::path temporaryBeside(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const std::string suffix
            = temporaryMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        std::string name = target.filename().string();
        const std::size_t room = NAME_MAX - 1 - suffix.size();
        if (name.size() > room) {
            std::size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
                --cut;
            name.resize(cut);
        }
        const fs::path candidate = target.parent_path() / ("." + name + suffix);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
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

bool processRuns(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// An HDF5 file, or one that a save had only just created.
bool looksLikeFrameFile(const fs::path& path, std::uintmax_t size)
{
    if (size == 0)
        return true;
    static constexpr char signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char head[8] = {};
    const bool match = ::read(fd, head, sizeof head) == ssize_t(sizeof head) && std::memcmp(head, signature, 8) == 0;
    ::close(fd);
    return match;
}

// Temporary files of saves whose process was killed: ours by name, owner and content, and of
// a process that no longer runs. What cannot be removed stays; the save goes on.
void removeStaleTemporaries(const fs::path& folder)
{
    static const std::regex pattern(R"(\..*\.talvo-frame-save-([0-9]{1,9})-[0-9]+)");
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, pattern))
            continue;
        const long pid = std::stol(match[1].str());
        struct stat info {};
        if (pid == ::getpid() || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid() || processRuns(pid))
            continue;
        if (looksLikeFrameFile(it->path(), std::uintmax_t(info.st_size)))
            ::unlink(it->path().c_str());
    }
}

// Flushes a file, or a folder's entries, to the disk.
void flush(const fs::path& path, int flags, const std::string& shown)
{
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(shown, lastError(), "cannot open " + path.string() + " to flush it");
    if (::fsync(fd) != 0) {
        const std::error_code error = lastError();
        ::close(fd);
        fail(shown, error, "cannot flush " + path.string());
    }
    ::close(fd);
}

} // namespace

std::string saveFailure(const std::string& path) { return "Failed to save frame to file: " + path; }

void writeWhole(const std::string& temporaryPath, std::span<const std::uint8_t> bytes, const std::string& path)
{
    const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(path, lastError(), "cannot create " + temporaryPath);
    // In parts, each handed to the disk as soon as it is written, so that the flush before the
    // rename finds most of the file written already. Whatever the disk fails, that flush reports.
    constexpr std::size_t part = std::size_t(8) << 20;
    std::size_t flushed = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(part, bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::error_code error = n < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            ::close(fd);
            fail(path, error, "cannot write " + temporaryPath);
        }
        done += std::size_t(n);
        if (done - flushed >= part || done == bytes.size()) {
            ::sync_file_range(fd, off64_t(flushed), off64_t(done - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = done;
        }
    }
    if (::close(fd) != 0)
        fail(path, lastError(), "cannot write " + temporaryPath);
}

void saveAtomically(const std::string& path, const std::function<void(const std::string& temporaryPath)>& write)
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
    const fs::path temporary = temporaryBeside(target);
    try {
        write(temporary.string());
        if (replacing)
            fs::permissions(temporary, old.permissions(), fs::perm_options::replace);
        flush(temporary, 0, path);
        fs::rename(temporary, target);
    } catch (const fs::filesystem_error&) {
        fs::remove(temporary, error);
        std::throw_with_nested(IOException(saveFailure(path)));
    } catch (...) {
        fs::remove(temporary, error);
        throw;
    }
    flush(folder, O_DIRECTORY, path);
}

} // namespace Talvo::Data
