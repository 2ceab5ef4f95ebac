#pragma once

#include "DeviceLock.h"

#include <LightCrafter/HidBackend.h>
#include <LightCrafter/ProjectorTiming.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DLPC350MultiUSB;

using DLPC350Report = std::array<std::uint8_t, 65>;

// The state of the command protocol on one open controller.
struct DLPC350CommandContext {
    DLPC350CommandContext(DLPC350MultiUSB& device, DLPC350Report& output, DLPC350Report& input)
        : device(device), output(output), input(input)
    {
    }

    DLPC350MultiUSB& device;
    DLPC350Report& output;
    DLPC350Report& input;
    std::uint8_t sequence = 0;
    std::array<std::uint32_t, 128> patternLut{};
    std::uint32_t patternLutCount = 0;
};

// One opened DLPC350 controller on USB HID. Closed for good after an I/O error; the owner
// builds a new object to reconnect.
class DLPC350MultiUSB {
public:
    static constexpr std::uint16_t vendorId = 0x0451;
    static constexpr std::uint16_t productId = 0x6401;

    // Paths of the attached controllers that can be opened now, in enumeration order.
    static std::vector<std::string> enumerateOpenable(const Talvo::ProjectorTiming& timing = {});
    // The opened controller, or null when the path cannot be opened. Without the firmware check
    // a controller in its bootloader opens too, which refuses the firmware-tag read.
    static std::unique_ptr<DLPC350MultiUSB> create(
        const std::string& path, const Talvo::ProjectorTiming& timing = {}, bool checkFirmware = true);

    virtual ~DLPC350MultiUSB();
    DLPC350MultiUSB(const DLPC350MultiUSB&) = delete;
    DLPC350MultiUSB& operator=(const DLPC350MultiUSB&) = delete;

    bool open(const std::string& path, bool checkFirmware = true);
    bool isOpen() const { return handle != nullptr; }
    bool isResponding();

    // -1 without I/O when closed; an I/O error closes the device.
    int writeReport();
    int readReport(std::chrono::milliseconds timeout);
    // Throws away input that is already waiting: replies that came after their time-out.
    int drainInput();

    DLPC350CommandContext& context() { return *commandContext; }
    DLPC350Report& outputReport() { return output; }
    DLPC350Report& inputReport() { return input; }
    const Talvo::ProjectorTiming& timing() const { return waits; }
    const std::string& path() const { return devicePath; }

private:
    explicit DLPC350MultiUSB(const Talvo::ProjectorTiming& timing);
    void close();

    std::shared_ptr<Talvo::Hid::Backend> backend;
    std::unique_ptr<Talvo::Hid::Device> handle;
    std::optional<Talvo::Projector::DeviceLock> lock;
    std::string devicePath;
    char firmwareLabel[33] = {};
    DLPC350Report output{};
    DLPC350Report input{};
    std::unique_ptr<DLPC350CommandContext> commandContext;
    Talvo::ProjectorTiming waits;
};
