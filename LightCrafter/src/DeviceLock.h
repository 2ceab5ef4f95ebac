#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Talvo::Projector {

// Marks one controller as taken while it lives: an entry in a set of this process and an
// advisory flock, so neither another object here nor another process opens the same
// controller.
//
// A device path that names a file (a hidraw node) is locked on the device itself, opened for
// reading and writing: only users who may use the device can hold its lock, and no file in a
// folder that everyone can write stands for it. A path that names no file (a simulated
// controller) is locked on a lock file in the given folder, opened for writing as well.
class DeviceLock {
public:
    // Empty when the device is taken or cannot be locked (the reason is logged).
    static std::optional<DeviceLock> acquire(const std::filesystem::path& directory, const std::string& devicePath);
    // The file whose flock marks the device as taken: the device path when it names a file,
    // else its lock file in the folder (empty without a folder).
    static std::filesystem::path lockTarget(const std::filesystem::path& directory, const std::string& devicePath);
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
