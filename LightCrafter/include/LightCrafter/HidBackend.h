#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The few USB HID calls the projector controller needs, so that a simulated controller can
// stand where the real one sits.
namespace Talvo::Hid {

// One opened device; destroying it closes it.
class Device {
public:
    virtual ~Device() = default;
    // Writes one output report, report number first; the count written, or -1.
    virtual int write(const std::uint8_t* data, std::size_t length) = 0;
    // Reads one input report (no report number); the count read, 0 on time-out, -1 on error.
    virtual int readTimeout(std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout) = 0;
    // Whether the device hands out its manufacturer string.
    virtual bool manufacturerString(std::wstring& text) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool initialize() = 0;
    virtual void shutdown() = 0;
    // Device paths of the attached devices with these ids, in enumeration order.
    virtual std::vector<std::string> enumerate(std::uint16_t vendorId, std::uint16_t productId) = 0;
    // Null when the path cannot be opened.
    virtual std::unique_ptr<Device> open(const std::string& path) = 0;
    // Where the lock files live that mark a device as taken across processes, for device
    // paths that name no file; a path that names a file (a device node) is locked on itself.
    virtual std::filesystem::path lockDirectory() const = 0;
};

// The backend new connections use: hidapi over hidraw unless another one is installed.
std::shared_ptr<Backend> backend();
// Installs a backend for the whole process (null restores hidapi); returns the previous one.
// Connections keep the backend they were opened with.
std::shared_ptr<Backend> setBackend(std::shared_ptr<Backend> replacement);

} // namespace Talvo::Hid
