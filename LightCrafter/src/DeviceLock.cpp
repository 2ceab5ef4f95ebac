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
    char buffer[256] = {};
    return strerror_r(error, buffer, sizeof buffer);
}

// Opens the lock file without following a link. It is created readable for everyone, since a
// read-only descriptor is enough for flock and another user may have to open it.
int openLockFile(const std::filesystem::path& file)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

std::filesystem::path DeviceLock::lockFile(const std::filesystem::path& directory, const std::string& devicePath)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string name = "talvo-dlpc350-";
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

std::optional<DeviceLock> DeviceLock::acquire(const std::filesystem::path& directory, const std::string& devicePath)
{
    const auto file = lockFile(directory, devicePath);
    std::string key = file.string();
    std::lock_guard lock(heldMutex);
    if (held.count(key))
        return std::nullopt;
    const int fd = openLockFile(file);
    if (fd < 0) {
        logQuietly(Warning, __FILE__, __LINE__,
            format("Cannot lock the projector controller %s: %s: %s", devicePath, key, errorText(errno)));
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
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
    other.descriptor = -1;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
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
