/*
 * Gives one owner at a time the use of a controller, through a set of keys in this process and a
 * non-blocking flock between processes. Acquiring picks the file to lock, checks the set, opens
 * the file and takes the flock, and only then records the key. The returned object owns the
 * descriptor, and its release closes it and erases the key. One mutex covers both paths, so set
 * and flocks change together.
 */
#include "DeviceLock.h"

#include "ProjectorLog.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::Projector {

namespace {

std::mutex heldMutex;
std::set<std::string> held;

std::string errorText(int error)
{
    // This is the GNU strerror_r, which returns the text's address and may leave the buffer
    // unused.
    char buffer[256] = {};
    return strerror_r(error, buffer, sizeof buffer);
}

// Opens the lock target for reading and writing, without following a link, so that holding
// the lock needs the right to write the device or the lock file. A missing lock file is
// created for its owner's group only; a device is never created.
int openLockTarget(const std::filesystem::path& file, bool create)
{
    // O_CLOEXEC matters because a descriptor inherited across exec would keep the flock alive
    // after release.
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    // Another process may create the file between the two opens: the first gives ENOENT, the
    // second EEXIST, and the next round opens the file that now exists.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(file.c_str(), flags);
        if (fd >= 0 || errno != ENOENT || !create)
            return fd;
        fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL, 0660);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Device nodes have absolute paths; a relative one is never looked up in the working folder.
bool namesAFile(const std::string& devicePath)
{
    // lstat looks at a link itself, so a link counts as a file here and O_NOFOLLOW then refuses to
    // open it.
    struct stat status {};
    return !devicePath.empty() && devicePath.front() == '/' && ::lstat(devicePath.c_str(), &status) == 0;
}

} // namespace

std::filesystem::path DeviceLock::lockFile(const std::filesystem::path& directory, const std::string& devicePath)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string name = "talvo-dlpc350-";
    // "sim:1" gives "talvo-dlpc350-sim_3A1.lock". An underscore is escaped too, as _5F, so two
    // different paths cannot share a name.
    for (unsigned char c : devicePath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            name += static_cast<char>(c);
        } else {
            name += '_';
            name += hex[c >> 4];
            name += hex[c & 0xF];
        }
    }
    return directory / (name + ".lock");
}

std::filesystem::path DeviceLock::lockTarget(const std::filesystem::path& directory, const std::string& devicePath)
{
    if (namesAFile(devicePath))
        return devicePath;
    if (directory.empty())
        return {};
    return lockFile(directory, devicePath);
}

std::optional<DeviceLock> DeviceLock::acquire(const std::filesystem::path& directory, const std::string& devicePath)
{
    const bool device = namesAFile(devicePath);
    const auto file = lockTarget(directory, devicePath);
    std::string key = file.string();
    if (file.empty()) {
        logQuietly(Warning, __FILE__, __LINE__,
            format("Cannot lock the projector controller %s: the path names no device", devicePath));
        return std::nullopt;
    }
    // Held from the check to the insert, so two threads cannot both find the key free.
    std::lock_guard lock(heldMutex);
    if (held.count(key))
        return std::nullopt;
    const int fd = openLockTarget(file, !device);
    if (fd < 0) {
        logQuietly(Warning, __FILE__, __LINE__,
            format("Cannot lock the projector controller %s: %s: %s", devicePath, key, errorText(errno)));
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since close may change errno.
        const int error = errno;
        ::close(fd);
        // EWOULDBLOCK means another holder has the lock, an ordinary outcome that is not logged.
        if (error != EWOULDBLOCK)
            logQuietly(Warning, __FILE__, __LINE__,
                format("Cannot lock the projector controller %s: %s: %s", devicePath, key, errorText(error)));
        return std::nullopt;
    }
    held.insert(key);
    return DeviceLock(fd, std::move(key));
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept : descriptor(other.descriptor), key(std::move(other.key))
{
    // With -1 the moved-from object's release does nothing, so the descriptor is closed once.
    other.descriptor = -1;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is given up before the other's is taken over.
        release();
        descriptor = other.descriptor;
        key = std::move(other.key);
        other.descriptor = -1;
    }
    return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() noexcept
{
    if (descriptor < 0)
        return;
    std::lock_guard lock(heldMutex);
    ::close(descriptor); // closing drops the flock
    held.erase(key);
    descriptor = -1;
}

} // namespace Talvo::Projector
