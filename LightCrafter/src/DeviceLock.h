#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Talvo::Projector {

// Marks one controller as taken while it lives: an entry in a set of this process and an
// advisory flock on a lock file named after the device path, so neither another object here
// nor another process opens the same controller.
class DeviceLock {
public:
    // Empty when the device is taken or its lock file cannot be used (the reason is logged).
    static std::optional<DeviceLock> acquire(const std::filesystem::path& directory, const std::string& devicePath);
    // One file per device path; every byte outside [A-Za-z0-9.-] is written as _XX.
    static std::filesystem::path lockFile(const std::filesystem::path& directory, const std::string& devicePath);

    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

private:
    DeviceLock(int descriptor, std::string key) : descriptor(descriptor), key(std::move(key)) {}
    void release() noexcept;

    int descriptor = -1;
    std::string key;
};

} // namespace Talvo::Projector
