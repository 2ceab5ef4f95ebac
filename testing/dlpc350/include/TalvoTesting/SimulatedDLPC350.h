#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <deque>
#include <string>
#include <vector>

namespace Talvo::Testing {

// One message as the controller reassembled it from the host's reports.
struct DLPC350Message {
    std::uint8_t flags = 0;
    std::uint8_t sequence = 0;
    std::uint16_t length = 0; // the header's length field
    std::uint16_t code = 0; // CMD2 * 256 + CMD3
    std::vector<std::uint8_t> payload;
    int reports = 0; // how many reports carried it

    bool isRead() const { return (flags & 0x80) != 0; }
};

enum class DLPC350Mode { Application, Bootloader };

// The controller's flash chip as its bootloader sees it. Erased bytes read 0xFF and an upload
// clears bits only, as NOR flash does, so a missing erase shows in the bytes.
struct DLPC350Flash {
    // 1 MiB in eight sectors of 128 KiB.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x100000, 0xFF);
    std::vector<std::uint32_t> sectorStarts{0x0, 0x20000, 0x40000, 0x60000, 0x80000, 0xA0000, 0xC0000, 0xE0000};
    // The bootloader's own sectors; erasing there is refused.
    std::uint32_t protectedBelow = 0x20000;
    std::uint16_t manufacturerId = 0x00AA;
    std::uint64_t deviceId = 0x1234;
    std::int32_t type = -1; // the flash type last set, -1 for none
    std::uint32_t address = 0;
    std::uint32_t uploadSize = 0;
    std::uint32_t writePointer = 0;
    // Data came beyond the upload size, or beyond the chip (and was dropped).
    bool overrun = false;
    std::uint32_t checksum = 0;
    // Added to every checksum the bootloader reports.
    std::uint32_t checksumError = 0;
    std::vector<std::uint32_t> erased; // start addresses of the erased sectors, in order
    // Status reads that answer busy after an erase or a checksum start.
    int busyPolls = 2;
    int busyLeft = 0;
    // The application firmware ignores the request to enter programming mode.
    bool ignoresProgrammingMode = false;
};

// What the controller holds, as the commands left it.
struct DLPC350State {
    std::uint8_t powerMode = 0;
    std::uint8_t displayMode = 0;
    std::uint8_t patternDisplayMode = 0;
    std::uint8_t triggerMode = 0;
    std::uint8_t displayAction = 0; // 0 stopped, 1 paused, 2 running
    std::uint32_t exposure = 0;
    std::uint32_t framePeriod = 0;
    std::array<std::uint8_t, 4> patternConfiguration{};
    std::uint8_t mailbox = 0; // 0 closed, 1 image list, 2 pattern LUT
    std::uint8_t mailboxAddress = 0;
    std::uint16_t imageMailboxOffset = 0;
    std::vector<std::uint8_t> patternLut; // three bytes per entry, as received
    std::vector<std::uint8_t> imageLut;
    std::array<std::uint8_t, 3> ledCurrents{142, 180, 185}; // as stored: 255 minus the current
    std::uint8_t ledPwmInvert = 0;
    std::uint8_t ledEnables = 0;
    std::map<std::uint8_t, std::uint8_t> gpio; // pin -> flags byte
    std::vector<std::pair<std::uint8_t, std::uint8_t>> gpioHistory;
    struct Pwm {
        std::uint32_t frequency = 0;
        std::uint8_t dutyCycle = 0;
        bool enabled = false;
    };
    std::map<std::uint8_t, Pwm> pwm; // by channel
    std::uint32_t appVersion = 0x00090015; // 0.9.21
    std::uint32_t apiVersion = 0x02000000;
    std::uint32_t swConfigVersion = 0x01020003;
    std::uint32_t seqConfigVersion = 0x01000001;
    std::uint32_t controllerWord = 0x03040005;
    std::string firmwareTag = "TALVO 0.9.21";
    DLPC350Mode mode = DLPC350Mode::Application;
    DLPC350Flash flash;
    int restarts = 0; // re-enumerations after entering or leaving programming mode
};

// Test convention for the firmware tag: after a reboot into the application the controller
// reports the text that follows this marker in its flash (up to a NUL, at most 32 characters).
inline constexpr char firmwareTagMarker[] = "TALVO-FIRMWARE-TAG:";

// A firmware image of `size` bytes: the marker and tag at 0x20000, pseudo-random bytes elsewhere.
std::vector<std::uint8_t> firmwareImage(std::size_t size, const std::string& tag, std::uint32_t seed = 1);

// A device on the controller's I2C bus, addressed in the 8-bit form.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // False for no acknowledge.
    virtual bool write(const std::vector<std::uint8_t>& data) = 0;
    // Writes the given bytes (a register pointer or address), then reads count bytes.
    virtual bool read(const std::vector<std::uint8_t>& written, std::size_t count, std::vector<std::uint8_t>& data) = 0;
};

enum class DLPC350Fault {
    WriteError, // the report that starts the message fails (-1)
    ReadError, // reading the reply fails (-1)
    Timeout, // no reply comes
    ErrorFlag, // the reply carries the rejected flag
    ZeroLength, // the reply's length field is 0
    LateReply, // the reply comes only after the host gave up waiting
    BusyForever, // validation never finishes
    Unplug, // the controller goes away when the message starts
};

// A DLPC350 in this process: reassembles the host's reports into messages, answers them like
// the controller, keeps its state, logs every message and injects faults. The command set is a
// table of handlers, so tests and later board parts (EEPROM, sensors, flash) add or replace
// commands and attach I2C devices. All members may be called from several threads.
class SimulatedDLPC350 {
public:
    struct Reply {
        bool rejected = false;
        std::vector<std::uint8_t> payload; // read replies only
    };
    // Runs with the simulator locked; it may change the state it is given.
    using Handler = std::function<Reply(const DLPC350Message&, DLPC350State&)>;

    // When a late reply shows up: in the host's next read (so a host that drains its input
    // before sending finds it there), or only after the host's next message.
    enum class LateDelivery { NextRead, AfterNextMessage };

    SimulatedDLPC350();

    // A copy of the state, and changes to it.
    DLPC350State state() const;
    void update(const std::function<void(DLPC350State&)>& change);
    // Looks at the state without copying it (the flash alone is a mebibyte), for loops that read
    // it at every step.
    void inspect(const std::function<void(const DLPC350State&)>& look) const;

    void setHandler(std::uint16_t code, Handler handler);
    void attachI2cDevice(std::uint16_t address, std::shared_ptr<I2cDevice> device);
    // Validation answers busy for busyPolls reads, then status(state).
    void setValidation(std::function<std::uint8_t(const DLPC350State&)> status, int busyPolls = 0);

    // The fault hits the next `times` messages with the code (any code without one), after
    // `skip` such messages passed; times -1: until cleared.
    void inject(DLPC350Fault fault, std::optional<std::uint16_t> code = std::nullopt, int times = 1, int skip = 0);
    void setLateDelivery(LateDelivery delivery);
    void clearFaults();

    // After an unplug the controller comes back as a new device: handles opened before fail,
    // as the host's handles of a device that left the bus do.
    void unplug();
    void replug();
    // Plugged in and not away re-enumerating.
    bool isPlugged() const;

    // Entering and leaving programming mode restart the controller: it is off the bus for the
    // delay and comes back as a new device (a new generation), so handles opened before fail.
    void setClock(std::function<std::chrono::milliseconds()> now);
    void setReenumerationDelay(std::chrono::milliseconds delay);
    int generation() const;
    // Counts the replugs after an unplug; a handle keeps the count it was opened with.
    int plugging() const;

    std::vector<DLPC350Message> messages() const;
    std::vector<std::array<std::uint8_t, 65>> reports() const;
    std::size_t reportCount() const;
    void clearLog();

    // The HID side, for the backend's device handles: -1 for a handle of any generation or
    // plugging.
    int receiveReport(const std::uint8_t* data, std::size_t length, int openedGeneration = -1, int openedPlugging = -1);
    int deliverReport(std::uint8_t* data, std::size_t length, int openedGeneration = -1, int openedPlugging = -1);
    bool answersManufacturer(int openedGeneration = -1, int openedPlugging = -1) const;

private:
    struct Injection {
        DLPC350Fault fault;
        std::optional<std::uint16_t> code;
        int remaining;
        int skip;
    };
    using InputReport = std::array<std::uint8_t, 64>;

    bool take(DLPC350Fault fault, std::uint16_t code);
    bool active(DLPC350Fault fault, std::uint16_t code) const;
    void complete();
    void installCommandSet();
    Reply i2c(const DLPC350Message& message);
    bool isBootloaderCommand(std::uint16_t code) const;
    Reply bootloader(const DLPC350Message& message);
    void restart(DLPC350Mode mode);
    bool online(int openedGeneration, int openedPlugging) const;

    mutable std::mutex mutex;
    DLPC350State current;
    std::map<std::uint16_t, Handler> handlers;
    std::map<std::uint16_t, std::shared_ptr<I2cDevice>> i2cDevices;
    std::function<std::uint8_t(const DLPC350State&)> validationStatus;
    int busyPolls = 0;
    int busyLeft = 0;
    std::vector<Injection> injections;
    LateDelivery lateDelivery = LateDelivery::NextRead;
    bool plugged = true;
    int readErrors = 0;
    std::function<std::chrono::milliseconds()> clock;
    std::chrono::milliseconds reenumerationDelay{2000};
    std::chrono::milliseconds offlineUntil{0};
    int currentGeneration = 0;
    int currentPlugging = 0;

    // The message being reassembled.
    std::optional<DLPC350Message> incoming;
    std::vector<std::uint8_t> body;

    std::deque<InputReport> input;
    std::optional<InputReport> lateReply;
    bool lateReadable = false;

    std::vector<DLPC350Message> log;
    std::vector<std::array<std::uint8_t, 65>> reportLog;
};

} // namespace Talvo::Testing
