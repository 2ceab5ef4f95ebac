/*
 * Collects the host's 65-byte reports into messages, carries them out and queues 64-byte replies.
 * receiveReport() gathers bytes until the announced length is reached; complete() then logs the
 * message, sends it to the bootloader, validation, I2C or the handler table, and deliverReport()
 * hands out the queued answers. Injected faults are used up at fixed points on that path. Public
 * members take one non-recursive mutex and private helpers expect it held, so handlers, devices
 * and callbacks that run under it must not call back into the simulator.
 */
#include <TalvoTesting/SimulatedDLPC350.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Talvo::Testing {

namespace {

constexpr std::uint8_t replyWanted = 0x40;
constexpr std::uint8_t readBit = 0x80;
constexpr std::uint8_t rejectedBit = 0x20;
// A 65-byte report loses one byte to the report number and four to flags, sequence and length,
// which leaves 60. Later reports carry 64 body bytes, as they have no header.
constexpr std::size_t firstReportBody = 60;
// A 64-byte reply has the same four header bytes but no report number.
constexpr std::size_t maxReplyPayload = 60;

using Reply = SimulatedDLPC350::Reply;
using Bytes = std::vector<std::uint8_t>;

// Does no bounds check: callers make sure that four bytes follow at. The bytes 15 00 09 00 give
// 0x00090015.
std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
        | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

void putLe32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Reply rejected() { return Reply{true, {}}; }

constexpr std::uint8_t flashBusyBit = 0x08;

// Finds the first sector start above the address and steps back one: 0x25000 lies before 0x40000,
// the third start, so the index is 1. The starts must be sorted and the address not below the
// first, or the subtraction wraps.
std::uint32_t sectorIndexOf(const DLPC350Flash& flash, std::uint32_t address)
{
    const auto after = std::upper_bound(flash.sectorStarts.begin(), flash.sectorStarts.end(), address);
    return static_cast<std::uint32_t>(after - flash.sectorStarts.begin()) - 1;
}

// Searches from 0x20000 and takes the first marker. The min keeps the start inside a chip that a
// test made smaller. Without a marker the tag is empty.
std::string tagFromFlash(const DLPC350Flash& flash)
{
    const std::size_t markerLength = std::strlen(firmwareTagMarker);
    const auto begin = flash.bytes.begin() + std::min<std::ptrdiff_t>(0x20000, std::ssize(flash.bytes));
    const auto found = std::search(begin, flash.bytes.end(), firmwareTagMarker, firmwareTagMarker + markerLength);
    if (found == flash.bytes.end())
        return {};
    std::string tag;
    for (auto at = found + std::ptrdiff_t(markerLength); at != flash.bytes.end() && *at != 0 && tag.size() < 32; ++at)
        tag.push_back(static_cast<char>(*at));
    return tag;
}

// A write command that stores its first payload byte.
SimulatedDLPC350::Handler storeByte(std::uint8_t DLPC350State::*field, std::uint8_t mask = 0xFF)
{
    // Captures by value, because the handler outlives this call in the table.
    return [field, mask](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.empty())
            return rejected();
        s.*field = m.payload[0] & mask;
        return Reply{};
    };
}

} // namespace

std::vector<std::uint8_t> firmwareImage(std::size_t size, const std::string& tag, std::uint32_t seed)
{
    std::vector<std::uint8_t> image(size);
    // The same seed gives the same bytes. Adding 1 keeps seed 0 away from state 0, where the
    // shifts and xors would yield nothing but zeros.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    std::string marked = firmwareTagMarker + tag;
    // The NUL ends the tag for tagFromFlash(); without it the pseudo-random bytes behind would be
    // read as part of it.
    marked.push_back(0);
    // An image too short for the whole marked text gets none of it, so the controller would report
    // an empty tag after booting from it.
    if (size >= 0x20000 + marked.size())
        std::copy(marked.begin(), marked.end(), image.begin() + 0x20000);
    return image;
}

SimulatedDLPC350::SimulatedDLPC350()
{
    // complete() calls this without testing for an empty function, so a default that reports
    // status 0 has to exist.
    validationStatus = [](const DLPC350State&) { return std::uint8_t(0); };
    installCommandSet();
}

// Fills the table that complete() searches by command code. The handlers check direction and
// payload size before they touch the state, so a rejected command leaves it as it was.
void SimulatedDLPC350::installCommandSet()
{
    handlers[0x0200] = storeByte(&DLPC350State::powerMode);
    handlers[0x0205] = [](const DLPC350Message& m, DLPC350State& s) {
        if (!m.isRead())
            return rejected();
        Reply reply;
        // Four little-endian words, 16 bytes, in this order.
        for (auto word : {s.appVersion, s.apiVersion, s.swConfigVersion, s.seqConfigVersion})
            putLe32(reply.payload, word);
        return reply;
    };
    handlers[0x0B01] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead())
            return Reply{false, Bytes(s.ledCurrents.begin(), s.ledCurrents.end())};
        if (m.payload.size() < 3)
            return rejected();
        std::copy_n(m.payload.begin(), 3, s.ledCurrents.begin());
        return Reply{};
    };
    handlers[0x1A05] = storeByte(&DLPC350State::ledPwmInvert);
    handlers[0x1A07] = storeByte(&DLPC350State::ledEnables, 0x0F);
    handlers[0x1A10] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.empty())
            return rejected();
        // Bit 1 picks channel 2 or 0 and bit 7 switches it: 0x82 turns channel 2 on. A channel not
        // seen before is created here, so enabling may come before or after setting the frequency.
        s.pwm[(m.payload[0] & 2) ? 2 : 0].enabled = (m.payload[0] & 0x80) != 0;
        return Reply{};
    };
    handlers[0x1A11] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.size() < 6)
            return rejected();
        // The payload is the channel, four bytes of frequency and the duty cycle. The enabled flag
        // stays as it was.
        auto& pwm = s.pwm[m.payload[0]];
        pwm.frequency = le32(m.payload, 1);
        pwm.dutyCycle = m.payload[5];
        return Reply{};
    };
    handlers[0x1A16] = [](const DLPC350Message& m, DLPC350State& s) {
        // Answers a read of this one four-byte argument; other values are rejected.
        if (!m.isRead() || m.payload != Bytes{0x00, 0x34, 0x09, 0xF9})
            return rejected();
        Reply reply;
        putLe32(reply.payload, s.controllerWord);
        return reply;
    };
    handlers[0x1A1B] = storeByte(&DLPC350State::displayMode);
    handlers[0x1A22] = storeByte(&DLPC350State::patternDisplayMode);
    handlers[0x1A23] = storeByte(&DLPC350State::triggerMode);
    handlers[0x1A24] = storeByte(&DLPC350State::displayAction, 3);
    handlers[0x1A29] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.size() < 8)
            return rejected();
        s.exposure = le32(m.payload, 0);
        s.framePeriod = le32(m.payload, 4);
        return Reply{};
    };
    handlers[0x1A31] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.size() < 4)
            return rejected();
        std::copy_n(m.payload.begin(), 4, s.patternConfiguration.begin());
        return Reply{};
    };
    handlers[0x1A32] = storeByte(&DLPC350State::mailboxAddress);
    handlers[0x1A33] = storeByte(&DLPC350State::mailbox);
    handlers[0x1A34] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead())
            return rejected();
        // The mailbox must have been opened with 0x1A33 first, and its value picks the table. The
        // payload replaces the table as a whole rather than adding to it.
        if (s.mailbox == 2)
            s.patternLut = m.payload;
        else if (s.mailbox == 1)
            s.imageLut = m.payload;
        else
            return rejected();
        return Reply{};
    };
    handlers[0x1A38] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.size() < 2)
            return rejected();
        // The map holds the last flags per pin, while the history keeps repeated writes in the
        // order they came.
        s.gpio[m.payload[0]] = m.payload[1];
        s.gpioHistory.emplace_back(m.payload[0], m.payload[1]);
        return Reply{};
    };
    handlers[0x1A3F] = [](const DLPC350Message& m, DLPC350State& s) {
        if (m.isRead() || m.payload.size() < 2)
            return rejected();
        s.imageMailboxOffset = le16(m.payload, 0);
        return Reply{};
    };
    handlers[0x1AFF] = [](const DLPC350Message& m, DLPC350State& s) {
        if (!m.isRead())
            return rejected();
        Reply reply{false, Bytes(s.firmwareTag.begin(), s.firmwareTag.end())};
        // The terminating NUL counts towards the 60 bytes that complete() lets through.
        reply.payload.push_back(0);
        return reply;
    };
    // Validation (0x1A1A) and the I2C pass-through (0x1A3B) need the simulator itself; see complete().
}

DLPC350State SimulatedDLPC350::state() const
{
    std::lock_guard lock(mutex);
    return current;
}

void SimulatedDLPC350::inspect(const std::function<void(const DLPC350State&)>& look) const
{
    std::lock_guard lock(mutex);
    look(current);
}

void SimulatedDLPC350::update(const std::function<void(DLPC350State&)>& change)
{
    std::lock_guard lock(mutex);
    change(current);
}

// Replaces an existing handler for the code. Validation, the I2C pass-through, 0x3001 and the
// bootloader's commands are dispatched before the table is searched, so a handler under one of
// those codes does not run.
void SimulatedDLPC350::setHandler(std::uint16_t code, Handler handler)
{
    std::lock_guard lock(mutex);
    handlers[code] = std::move(handler);
}

void SimulatedDLPC350::attachI2cDevice(std::uint16_t address, std::shared_ptr<I2cDevice> device)
{
    std::lock_guard lock(mutex);
    i2cDevices[address] = std::move(device);
}

void SimulatedDLPC350::setValidation(std::function<std::uint8_t(const DLPC350State&)> status, int polls)
{
    std::lock_guard lock(mutex);
    validationStatus = std::move(status);
    busyPolls = polls;
}

// Injections stay in the order they were added, and take() lets the earliest one that matches
// decide.
void SimulatedDLPC350::inject(DLPC350Fault fault, std::optional<std::uint16_t> code, int times, int skip)
{
    std::lock_guard lock(mutex);
    injections.push_back({fault, code, times, skip});
}

void SimulatedDLPC350::setLateDelivery(LateDelivery delivery)
{
    std::lock_guard lock(mutex);
    lateDelivery = delivery;
}

// Read failures that complete() has already taken from the list wait in readErrors, so they are
// dropped separately. A parked late reply and queued replies stay.
void SimulatedDLPC350::clearFaults()
{
    std::lock_guard lock(mutex);
    injections.clear();
    readErrors = 0;
}

void SimulatedDLPC350::unplug()
{
    std::lock_guard lock(mutex);
    plugged = false;
}

// Like a controller that restarts: nothing half-received or unanswered survives, and one that
// was off the bus shows nothing and is a new device to the host, whose old handles stay dead.
void SimulatedDLPC350::replug()
{
    std::lock_guard lock(mutex);
    // The count rises only after an unplug. Calling this on a plugged controller clears the
    // transfers but leaves open handles valid.
    if (!plugged) {
        ++currentPlugging;
        current.displayAction = 0;
    }
    plugged = true;
    incoming.reset();
    body.clear();
    input.clear();
    lateReply.reset();
}

bool SimulatedDLPC350::isPlugged() const
{
    std::lock_guard lock(mutex);
    return online(-1, -1);
}

bool SimulatedDLPC350::answersManufacturer(int openedGeneration, int openedPlugging) const
{
    std::lock_guard lock(mutex);
    return online(openedGeneration, openedPlugging);
}

int SimulatedDLPC350::plugging() const
{
    std::lock_guard lock(mutex);
    return currentPlugging;
}

void SimulatedDLPC350::setClock(std::function<std::chrono::milliseconds()> now)
{
    std::lock_guard lock(mutex);
    clock = std::move(now);
}

void SimulatedDLPC350::setReenumerationDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex);
    reenumerationDelay = delay;
}

int SimulatedDLPC350::generation() const
{
    std::lock_guard lock(mutex);
    return currentGeneration;
}

// Expects the mutex to be held. A negative generation or plugging matches whatever the controller
// has now, which is how isPlugged() asks without a handle.
bool SimulatedDLPC350::online(int openedGeneration, int openedPlugging) const
{
    if (!plugged || (openedGeneration >= 0 && openedGeneration != currentGeneration)
        || (openedPlugging >= 0 && openedPlugging != currentPlugging))
        return false;
    // Zero means that no restart has happened yet, so there is no deadline to compare.
    if (offlineUntil.count() == 0)
        return true;
    // The deadline comes from the clock in use at the restart, so a test clock should be set
    // before the first restart; otherwise two unrelated time lines are compared.
    const auto now = clock
        ? clock()
        : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return now >= offlineUntil;
}

// Drops off the bus: nothing half-received or unanswered survives, and old handles are stale.
void SimulatedDLPC350::restart(DLPC350Mode mode)
{
    current.mode = mode;
    // complete() compares this count before and after a command to see that no reply is due.
    ++current.restarts;
    ++currentGeneration;
    const auto now = clock
        ? clock()
        : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // At least 1 ms, because 0 stands for no restart: a test clock at 0 with no delay would
    // otherwise give 0.
    offlineUntil = std::max(now + reenumerationDelay, std::chrono::milliseconds(1));
    incoming.reset();
    body.clear();
    input.clear();
    lateReply.reset();
    // The tag is read again when the application starts, so uploaded firmware shows after leaving
    // the bootloader and not during the upload.
    if (mode == DLPC350Mode::Application)
        current.firmwareTag = tagFromFlash(current.flash);
}

std::vector<DLPC350Message> SimulatedDLPC350::messages() const
{
    std::lock_guard lock(mutex);
    return log;
}

std::vector<std::array<std::uint8_t, 65>> SimulatedDLPC350::reports() const
{
    std::lock_guard lock(mutex);
    return reportLog;
}

std::size_t SimulatedDLPC350::reportCount() const
{
    std::lock_guard lock(mutex);
    return reportLog.size();
}

void SimulatedDLPC350::clearLog()
{
    std::lock_guard lock(mutex);
    log.clear();
    reportLog.clear();
}

// Looks without counting, unlike take(), so an injection that is active here remains so until
// clearFaults().
bool SimulatedDLPC350::active(DLPC350Fault fault, std::uint16_t code) const
{
    return std::any_of(injections.begin(), injections.end(), [&](const Injection& i) {
        return i.fault == fault && i.remaining != 0 && i.skip == 0 && (!i.code || *i.code == code);
    });
}

// Uses up one matching message. With skip 1 and times 2 the first message passes and the next two
// are hit. A negative count is not lowered, so it lasts until cleared.
bool SimulatedDLPC350::take(DLPC350Fault fault, std::uint16_t code)
{
    for (auto& i : injections) {
        if (i.fault == fault && i.remaining != 0 && (!i.code || *i.code == code)) {
            if (i.skip > 0) {
                --i.skip;
                // The search ends here: a message that one injection skips is not offered to later
                // entries in the list.
                return false;
            }
            if (i.remaining > 0)
                --i.remaining;
            return true;
        }
    }
    return false;
}

int SimulatedDLPC350::receiveReport(
    const std::uint8_t* data, std::size_t length, int openedGeneration, int openedPlugging)
{
    std::lock_guard lock(mutex);
    // Short or long reports fail like a write to a device that has gone, and are not logged.
    if (!online(openedGeneration, openedPlugging) || length != 65)
        return -1;
    std::array<std::uint8_t, 65> report{};
    std::copy_n(data, 65, report.begin());

    if (!incoming) {
        DLPC350Message message;
        message.flags = report[1];
        message.sequence = report[2];
        message.length = static_cast<std::uint16_t>(report[3] | report[4] << 8);
        message.code = static_cast<std::uint16_t>(report[5] | report[6] << 8);
        // Faults are tested at a message's first report, so the reports that follow do not use up
        // their counts. A message stopped here is neither logged nor left half-received.
        if (take(DLPC350Fault::Unplug, message.code)) {
            plugged = false;
            return -1;
        }
        if (take(DLPC350Fault::WriteError, message.code))
            return -1;
        reportLog.push_back(report);
        // This message frees the parked reply; complete() then queues it ahead of the new answer.
        if (lateReply && lateDelivery == LateDelivery::AfterNextMessage)
            lateReadable = true;
        incoming = message;
        // The length counts the two code bytes, so the body starts with them at byte 5. A length
        // of 10 means the code and 8 payload bytes; padding after that is dropped.
        body.assign(report.begin() + 5, report.begin() + 5 + std::min<std::size_t>(message.length, firstReportBody));
    } else {
        reportLog.push_back(report);
        // A length of 100 takes 60 bytes from the first report and 40 from the second. The
        // subtraction cannot wrap, since a message that has its full length was completed and
        // reset before.
        const std::size_t chunk = std::min<std::size_t>(incoming->length - body.size(), 64);
        body.insert(body.end(), report.begin() + 1, report.begin() + 1 + std::ptrdiff_t(chunk));
    }
    ++incoming->reports;
    // A length of 0 is complete at once, and complete() rejects it.
    if (body.size() >= incoming->length)
        complete();
    return 65;
}

void SimulatedDLPC350::complete()
{
    DLPC350Message message = std::move(*incoming);
    // Moving from the optional leaves it engaged, so it must be reset for the next report to start
    // a new message.
    incoming.reset();
    // Strips the two code bytes, which the message already holds as its code.
    if (body.size() >= 2)
        message.payload.assign(body.begin() + 2, body.end());
    body.clear();
    // Logged before it is carried out, so rejected messages and those without a reply show up too.
    log.push_back(message);

    // A late reply that the host did not collect is overtaken by the fresh one's place in line.
    if (lateReply && lateReadable) {
        input.push_back(*lateReply);
        lateReply.reset();
        lateReadable = false;
    }

    Reply reply;
    const int restartsBefore = current.restarts;
    const bool inBootloader = current.mode == DLPC350Mode::Bootloader;
    if (message.length < 2) {
        // The order of the branches matters: 0x3001 and the bootloader's codes go to bootloader()
        // in both modes, and what is left is refused while the bootloader runs.
        reply = rejected();
    } else if (message.code == 0x3001 || isBootloaderCommand(message.code)) {
        reply = bootloader(message);
    } else if (inBootloader) {
        reply = rejected();
    } else if (message.code == 0x1A1A) {
        if (message.isRead()) {
            // With busyPolls 2, two reads after the start answer 0x80 and the third gives the real
            // status.
            const bool busy = active(DLPC350Fault::BusyForever, message.code) || busyLeft > 0;
            if (busyLeft > 0)
                --busyLeft;
            reply.payload = {busy ? std::uint8_t(0x80) : validationStatus(current)};
        } else {
            // A write starts validation and with it a new countdown.
            busyLeft = busyPolls;
        }
    } else if (message.code == 0x1A3B) {
        reply = i2c(message);
    } else if (auto handler = handlers.find(message.code); handler != handlers.end()) {
        reply = handler->second(message, current);
    } else {
        reply = rejected();
    }

    // A restarted controller answers nothing that came before.
    if (!(message.flags & replyWanted) || current.restarts != restartsBefore)
        return;
    // Reply faults are tested after the return above, so messages that want no reply do not use
    // them up. The command itself has already taken effect.
    if (take(DLPC350Fault::Timeout, message.code))
        return;
    // The reply is still queued below; deliverReport() fails once before handing it out.
    if (take(DLPC350Fault::ReadError, message.code))
        ++readErrors;

    InputReport out{};
    out[0] = static_cast<std::uint8_t>(message.flags & (readBit | replyWanted));
    // A command that is rejected anyway does not use up an ErrorFlag injection, because the second
    // test is then skipped.
    if (reply.rejected || take(DLPC350Fault::ErrorFlag, message.code))
        out[0] |= rejectedBit;
    out[1] = message.sequence;
    // Writes and rejected commands are answered with the header alone. A longer read reply is cut
    // to 60 bytes.
    std::size_t length = message.isRead() && !reply.rejected ? std::min(reply.payload.size(), maxReplyPayload) : 0;
    std::copy_n(reply.payload.begin(), length, out.begin() + 4);
    // Comes after the copy, so the payload bytes are in the report although its length says 0.
    if (take(DLPC350Fault::ZeroLength, message.code))
        length = 0;
    out[2] = static_cast<std::uint8_t>(length & 0xFF);
    out[3] = static_cast<std::uint8_t>(length >> 8);

    if (take(DLPC350Fault::LateReply, message.code)) {
        // There is room for one parked reply. It stays unreadable until a later read or message
        // frees it, depending on the delivery setting.
        lateReply = out;
        lateReadable = false;
        return;
    }
    input.push_back(out);
}

// Has to list the same codes as the switch in bootloader(): a code missing here is refused in
// bootloader mode before it gets there.
bool SimulatedDLPC350::isBootloaderCommand(std::uint16_t code) const
{
    switch (code) {
    case 0x0015:
    case 0x0025:
    case 0x0026:
    case 0x0028:
    case 0x0029:
    case 0x002C:
    case 0x002F:
    case 0x0030:
        return true;
    default:
        return false;
    }
}

// Carries out programming commands on the simulated flash. To upload, a host sets the address
// (0x0029) and size (0x002C), sends data (0x0025), starts the checksum (0x0026) and polls the
// status (0x0015). Erasing (0x0028) uses the same address, and 0x0030 starts the application.
SimulatedDLPC350::Reply SimulatedDLPC350::bootloader(const DLPC350Message& message)
{
    auto& flash = current.flash;
    const Bytes& p = message.payload;
    if (message.code == 0x3001) {
        // In the bootloader already: nothing to do, and nobody waits for an answer.
        if (message.isRead() || current.mode == DLPC350Mode::Bootloader || flash.ignoresProgrammingMode)
            return Reply{};
        restart(DLPC350Mode::Bootloader);
        return Reply{};
    }
    if (current.mode != DLPC350Mode::Bootloader)
        return rejected();

    switch (message.code) {
    case 0x0015: {
        if (!message.isRead() || p.empty())
            return rejected();
        Reply reply;
        // Byte 0 holds the busy bit, and the value asked for starts at byte 6.
        reply.payload.assign(16, 0);
        // Counts down one per status read, whichever value is asked for, even if the selector is
        // then rejected.
        const bool busy = active(DLPC350Fault::BusyForever, message.code) || flash.busyLeft > 0;
        if (flash.busyLeft > 0)
            --flash.busyLeft;
        reply.payload[0] = busy ? flashBusyBit : 0;
        auto putAt = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                reply.payload[at + std::size_t(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        };
        if (p[0] == 0x0C) {
            putAt(6, flash.manufacturerId);
        } else if (p[0] == 0x0D) {
            // The id is split: the low half goes to bytes 6 to 9 and the high half to 12 to 15.
            putAt(6, static_cast<std::uint32_t>(flash.deviceId));
            putAt(12, static_cast<std::uint32_t>(flash.deviceId >> 32));
        } else if (p[0] == 0x00) {
            // The sum is ready as soon as 0x0026 ran; the busy bit beside it only makes the host
            // poll.
            putAt(6, flash.checksum + flash.checksumError);
        } else {
            return rejected();
        }
        return reply;
    }
    case 0x0029:
    case 0x002C:
        if (message.isRead() || p.size() < 4)
            return rejected();
        if (message.code == 0x0029) {
            flash.address = le32(p, 0);
            // Setting the address also rewinds the write pointer, which a repeated upload to the
            // same place relies on. Setting the size leaves the pointer alone.
            flash.writePointer = flash.address;
        } else {
            flash.uploadSize = le32(p, 0);
        }
        return Reply{};
    case 0x002F:
        if (message.isRead() || p.empty())
            return rejected();
        flash.type = p[0];
        return Reply{};
    case 0x0028: {
        // The address must lie at or above the first sector start before sectorIndexOf() may be
        // called.
        if (message.isRead() || flash.address < flash.protectedBelow || flash.address >= flash.bytes.size()
            || flash.sectorStarts.empty() || flash.address < flash.sectorStarts.front())
            return rejected();
        const std::uint32_t index = sectorIndexOf(flash, flash.address);
        const std::uint32_t start = flash.sectorStarts[index];
        // Erasing clears a whole sector, so its start counts as well: with protectedBelow at
        // 0x30000, address 0x35000 passes the first test, but its sector starts at 0x20000 and is
        // refused.
        if (start < flash.protectedBelow)
            return rejected();
        // The last sector has no successor and reaches to the end of the chip.
        const std::size_t end
            = index + 1 < flash.sectorStarts.size() ? flash.sectorStarts[index + 1] : flash.bytes.size();
        std::fill(flash.bytes.begin() + start, flash.bytes.begin() + std::ptrdiff_t(std::min(end, flash.bytes.size())),
            std::uint8_t(0xFF));
        flash.erased.push_back(start);
        flash.busyLeft = flash.busyPolls;
        return Reply{};
    }
    case 0x0025: {
        if (message.isRead())
            return rejected();
        for (const std::uint8_t byte : p) {
            // Bytes beyond the announced size set the flag but are still written, while bytes
            // beyond the chip are dropped. The 64-bit sum cannot wrap for a high address.
            if (std::uint64_t(flash.writePointer) >= std::uint64_t(flash.address) + flash.uploadSize)
                flash.overrun = true;
            if (flash.writePointer < flash.bytes.size())
                flash.bytes[flash.writePointer] &= byte;
            else
                flash.overrun = true;
            // The pointer outlives the message, so the next data message continues where this one
            // stopped.
            ++flash.writePointer;
        }
        return Reply{};
    }
    case 0x0026: {
        if (message.isRead())
            return rejected();
        // Both ends are clamped to the chip, so an address or size beyond it sums fewer bytes or
        // none. The 32-bit sum wraps on overflow.
        const std::size_t begin = std::min<std::size_t>(flash.address, flash.bytes.size());
        const std::size_t end
            = std::min<std::size_t>(std::size_t(flash.address) + flash.uploadSize, flash.bytes.size());
        flash.checksum
            = std::accumulate(flash.bytes.begin() + std::ptrdiff_t(begin), flash.bytes.begin() + std::ptrdiff_t(end),
                std::uint32_t(0), [](std::uint32_t sum, std::uint8_t byte) { return sum + byte; });
        flash.busyLeft = flash.busyPolls;
        return Reply{};
    }
    case 0x0030:
        if (message.isRead())
            return rejected();
        // Counts as a restart, so complete() sends no reply even if one was asked for.
        restart(DLPC350Mode::Application);
        return Reply{};
    default:
        return rejected();
    }
}

// Passes a message on to the device at its address. The payload has the address at byte 9 and the
// number of bytes to write at 11; a read adds its own count at 13, which moves the data from byte
// 13 to 15.
SimulatedDLPC350::Reply SimulatedDLPC350::i2c(const DLPC350Message& message)
{
    const Bytes& p = message.payload;
    const std::size_t header = message.isRead() ? 15 : 13;
    if (p.size() < header)
        return rejected();
    const auto device = i2cDevices.find(le16(p, 9));
    if (device == i2cDevices.end())
        return rejected();
    const std::size_t count = le16(p, 11);
    if (!message.isRead()) {
        // The count comes from the message, so it is checked against the bytes present before the
        // payload is sliced.
        if (p.size() < header + count)
            return rejected();
        // A device that does not acknowledge shows up to the host as a rejected command.
        return Reply{!device->second->write(Bytes(p.begin() + 13, p.begin() + 13 + std::ptrdiff_t(count))), {}};
    }
    const std::size_t readCount = le16(p, 13);
    if (p.size() < header + count)
        return rejected();
    Reply reply;
    if (!device->second->read(Bytes(p.begin() + 15, p.begin() + 15 + std::ptrdiff_t(count)), readCount, reply.payload))
        return rejected();
    return reply;
}

int SimulatedDLPC350::deliverReport(std::uint8_t* data, std::size_t length, int openedGeneration, int openedPlugging)
{
    std::lock_guard lock(mutex);
    if (!online(openedGeneration, openedPlugging))
        return -1;
    // Fails before the queue is touched, so a waiting reply is still there for the next read.
    if (readErrors > 0) {
        --readErrors;
        return -1;
    }
    // The read that waits for a late reply gives up empty; the reply is there for the next one.
    if (lateReply && lateDelivery == LateDelivery::NextRead) {
        if (lateReadable) {
            input.push_back(*lateReply);
            lateReply.reset();
            lateReadable = false;
        } else {
            lateReadable = true;
        }
    }
    // Returns 0 at once instead of waiting when there is nothing to read.
    if (input.empty())
        return 0;
    const InputReport report = input.front();
    input.pop_front();
    // A buffer shorter than 64 bytes gets the start of the report; the rest is lost, as the report
    // has left the queue.
    const std::size_t n = std::min(length, report.size());
    std::copy_n(report.begin(), n, data);
    return static_cast<int>(n);
}

} // namespace Talvo::Testing
