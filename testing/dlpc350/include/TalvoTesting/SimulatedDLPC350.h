#pragma once

#include <array>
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
};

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

    void setHandler(std::uint16_t code, Handler handler);
    void attachI2cDevice(std::uint16_t address, std::shared_ptr<I2cDevice> device);
    // Validation answers busy for busyPolls reads, then status(state).
    void setValidation(std::function<std::uint8_t(const DLPC350State&)> status, int busyPolls = 0);

    // The fault hits the next `times` messages with the code (any code without one); times -1:
    // until cleared.
    void inject(DLPC350Fault fault, std::optional<std::uint16_t> code = std::nullopt, int times = 1);
    void setLateDelivery(LateDelivery delivery);
    void clearFaults();

    void unplug();
    void replug();
    bool isPlugged() const;

    std::vector<DLPC350Message> messages() const;
    std::vector<std::array<std::uint8_t, 65>> reports() const;
    std::size_t reportCount() const;
    void clearLog();

    // The HID side, for the backend's device handles.
    int receiveReport(const std::uint8_t* data, std::size_t length);
    int deliverReport(std::uint8_t* data, std::size_t length);
    bool answersManufacturer() const;

private:
    struct Injection {
        DLPC350Fault fault;
        std::optional<std::uint16_t> code;
        int remaining;
    };
    using InputReport = std::array<std::uint8_t, 64>;

    bool take(DLPC350Fault fault, std::uint16_t code);
    bool active(DLPC350Fault fault, std::uint16_t code) const;
    void complete();
    void installCommandSet();
    Reply i2c(const DLPC350Message& message);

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
