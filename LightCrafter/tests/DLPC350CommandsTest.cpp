/*
 * Checks the projector commands against a simulated controller that logs the messages and raw
 * reports it receives. A test sends commands through the fixture's context, then compares return
 * values, logged bytes and simulator state; faults, busy answers and late replies are injected
 * beforehand. The log builds up across calls, so tests that count messages clear it before the
 * part they measure. The cases cover framing, long bodies, mailbox transfers, argument limits,
 * sequence numbers and recovery from errors.
 */
#include "DLPC350Commands.h"

#include "SimulatedDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>

namespace Talvo::Projector {
namespace {

using Talvo::Testing::DLPC350Fault;
using Talvo::Testing::DLPC350Message;
using Talvo::Testing::SimulatedDLPC350;
using Testing::Bytes;

class DLPC350CommandsTest : public Testing::SimulatedDevice {};

// Answers every read with fixed bytes and acknowledges every write.
class FixedI2cDevice final : public Talvo::Testing::I2cDevice {
public:
    // The answer may be shorter than a read asks for; read() then returns just what there is.
    explicit FixedI2cDevice(Bytes answer) : answer(std::move(answer)) {}
    bool write(const Bytes& data) override
    {
        written = data;
        return true;
    }
    bool read(const Bytes& pointer, std::size_t count, Bytes& data) override
    {
        // A read overwrites the bytes of an earlier write, so written holds the latest of either
        // kind.
        written = pointer;
        data.assign(answer.begin(), answer.begin() + std::ptrdiff_t(std::min(count, answer.size())));
        return true;
    }
    Bytes answer;
    Bytes written;
};

// One command and the report it must produce. code holds the report's two command bytes, with the
// one sent first in the low half; payload is what follows them.
struct Framing {
    const char* name;
    std::function<int(DLPC350CommandContext&)> send;
    std::uint8_t flags;
    std::uint16_t code;
    Bytes payload;
};

TEST_F(DLPC350CommandsTest, CommandsAreFramedAsTheControllerExpects)
{
    // The I2C cases at the end of the table address 0x90 and need a device there. Its two bytes
    // are what sensor must hold after the loop.
    controller().attachI2cDevice(0x90, std::make_shared<FixedI2cDevice>(Bytes{0x19, 0x00}));
    std::uint8_t sensor[2] = {};
    std::uint32_t word = 0;
    const std::uint8_t mux = 0x02;
    const std::uint8_t pointer = 0x00;
    // Numbers wider than a byte go out low byte first: 5000 is 0x1388, sent as 88 13 00 00, and
    // 100000 is 0x186A0, sent as A0 86 01 00. Pattern counts are sent less one, so 13 becomes 0x0C
    // and 2 becomes 0x01, while the second argument goes as it is. Display action 6 is cut to its
    // low two bits, giving 2. In the I2C read, the read count 2 stands before the pointer byte.
    const Framing cases[] = {
        {"power mode", [](auto& c) { return DLPC350::setPowerMode(c, 0); }, 0x40, 0x0200, {0x00}},
        {"LED currents", [](auto& c) { return DLPC350::writeLedCurrents(c, 199, 218, 220); }, 0x40, 0x0B01,
            {0xC7, 0xDA, 0xDC}},
        {"LED enables", [](auto& c) { return DLPC350::setLedEnables(c, false, true, true, true); }, 0x40, 0x1A07,
            {0x07}},
        {"PWM enable channel 2", [](auto& c) { return DLPC350::setPwmEnable(c, 2, true); }, 0x40, 0x1A10, {0x82}},
        {"PWM disable channel 0", [](auto& c) { return DLPC350::setPwmEnable(c, 0, false); }, 0x40, 0x1A10, {0x00}},
        {"PWM set-up", [](auto& c) { return DLPC350::setupPwm(c, 2, 5000, 49); }, 0x40, 0x1A11,
            {0x02, 0x88, 0x13, 0x00, 0x00, 0x31}},
        {"exposure and frame period", [](auto& c) { return DLPC350::setExposureAndFramePeriod(c, 10000, 10230); }, 0x40,
            0x1A29, {0x10, 0x27, 0x00, 0x00, 0xF6, 0x27, 0x00, 0x00}},
        {"pattern configuration counts minus one",
            [](auto& c) { return DLPC350::setPatternConfiguration(c, 13, 1, 13, 2); }, 0x40, 0x1A31,
            {0x0C, 0x01, 0x0C, 0x01}},
        {"patterns from flash", [](auto& c) { return DLPC350::setPatternDisplayMode(c, false); }, 0x40, 0x1A22, {0x03}},
        {"display action keeps two bits", [](auto& c) { return DLPC350::setPatternDisplay(c, 6); }, 0x40, 0x1A24,
            {0x02}},
        {"GPIO output high", [](auto& c) { return DLPC350::configureGpio(c, 35, false, false, true, false, true); },
            0x40, 0x1A38, {0x23, 0x28}},
        {"GPIO alternative function",
            [](auto& c) { return DLPC350::configureGpio(c, 2, true, false, false, false, false); }, 0x40, 0x1A38,
            {0x02, 0x80}},
        {"image mailbox offset", [](auto& c) { return DLPC350::setImageMailboxOffset(c, 0x123); }, 0x40, 0x1A3F,
            {0x23, 0x01}},
        {"controller word", [&](auto& c) { return DLPC350::readControllerWord(c, word); }, 0xC0, 0x1A16,
            {0x00, 0x34, 0x09, 0xF9}},
        {"I2C write", [&](auto& c) { return DLPC350::i2cWrite(c, true, 100000, 0x90, 1, &mux); }, 0x40, 0x1A3B,
            {0x00, 0xA0, 0x86, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x01, 0x00, 0x02}},
        {"I2C read", [&](auto& c) { return DLPC350::i2cRead(c, true, 100000, 0x90, 1, 2, &pointer, sensor); }, 0xC0,
            0x1A3B, {0x00, 0xA0, 0x86, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, front() below would return the message of the first case each time.
        controller().clearLog();
        // Set again for each case because writes advance it. A value other than 0 also shows which
        // commands carry the counter and which send 0.
        context().sequence = 7;
        ASSERT_EQ(c.send(context()), 0);
        const auto messages = controller().messages();
        ASSERT_EQ(messages.size(), 1u);
        const auto& m = messages.front();
        EXPECT_EQ(m.code, c.code);
        EXPECT_EQ(m.payload, c.payload);
        // The length covers the two command bytes as well: a payload of three bytes gives 5.
        EXPECT_EQ(m.length, c.payload.size() + 2);
        // One report: report number 0, flags, sequence, length, CMD3 before CMD2.
        const auto report = controller().reports().front();
        EXPECT_EQ(report[0], 0);
        EXPECT_EQ(report[1], c.flags);
        // Only ordinary writes carry the counter. Reads, and I2C transfers in either direction,
        // send 0.
        const bool sequenced = c.flags == 0x40 && c.code != 0x1A3B;
        EXPECT_EQ(report[2], sequenced ? 7 : 0);
        EXPECT_EQ(report[3] | report[4] << 8, int(c.payload.size() + 2));
        // For code 0x1A07 the report holds 07 and then 1A.
        EXPECT_EQ(report[5], c.code & 0xFF);
        EXPECT_EQ(report[6], c.code >> 8);
    }
    // The cases captured word and sensor by reference, so the replies can be checked once the loop
    // is done.
    EXPECT_EQ(word, 0x03040005u);
    EXPECT_EQ(sensor[0], 0x19);
    EXPECT_EQ(sensor[1], 0x00);
}

TEST_F(DLPC350CommandsTest, RepliesAreUnpacked)
{
    // Three different currents, so that swapped channels would show, and a tag longer than the
    // command may return.
    controller().update([](auto& s) {
        s.ledCurrents = {142, 180, 185};
        s.firmwareTag = std::string(40, 'x');
    });
    std::uint32_t app = 0, api = 0, sw = 0, seq = 0;
    ASSERT_EQ(DLPC350::readVersion(context(), app, api, sw, seq), 0);
    EXPECT_EQ(app, 0x00090015u);
    EXPECT_EQ(seq, 0x01000001u);
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_EQ(DLPC350::readLedCurrents(context(), r, g, b), 0);
    EXPECT_EQ(Bytes({r, g, b}), Bytes({142, 180, 185}));
    // Room for 32 characters and the terminating zero, which the string built below relies on.
    char tag[33];
    ASSERT_EQ(DLPC350::readFirmwareTag(context(), tag), 0);
    EXPECT_EQ(std::string(tag), std::string(32, 'x')) << "at most 32 characters";
}

TEST_F(DLPC350CommandsTest, LongBodiesContinueInFurtherReports)
{
    // Holds 1 to 59, so each value names its own position and a lost or repeated byte at the
    // report boundary would show.
    Bytes indices(59);
    std::iota(indices.begin(), indices.end(), std::uint8_t(1));
    struct Case {
        int count;
        std::size_t reports;
    };
    // A body of 60 bytes (code and 58 indices) fits one report; 61 bytes need a second.
    for (const Case c : {Case{58, 1}, Case{59, 2}}) {
        SCOPED_TRACE(c.count);
        controller().clearLog();
        ASSERT_EQ(DLPC350::sendImageLut(context(), indices.data(), c.count), 0);
        const auto messages = controller().messages();
        // Opening, offset, data and closing make four messages; the data is the third, at index 2.
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[2].code, 0x1A34);
        EXPECT_EQ(messages[2].reports, int(c.reports));
        EXPECT_EQ(messages[2].payload, Bytes(indices.begin(), indices.begin() + c.count));
        // The simulator must also have put the body together again and stored it, not just logged
        // it.
        EXPECT_EQ(controller().state().imageLut, messages[2].payload);
    }
    // The second report carries body byte 60 (index 59) at report byte 1.
    const auto reports = controller().reports();
    // The log holds only the last case, 59 indices: four messages, with the data message taking
    // two reports. These are reports 2 and 3, so reports[3] is the continuation. It has no header
    // of its own, and body bytes follow the report number directly.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[3][1], 59);
}

TEST_F(DLPC350CommandsTest, MailboxTransfersOpenWriteAndClose)
{
    const std::uint8_t two[] = {1, 2};
    const std::uint8_t three[] = {1, 2, 3};
    struct Case {
        const std::uint8_t* indices;
        int count;
        Bytes sent;
    };
    // Three indices go out in their given order, which shows that the swap is special to a list of
    // exactly two.
    for (const auto& c : {Case{two, 2, {2, 1}}, Case{three, 3, {1, 2, 3}}}) {
        controller().clearLog();
        ASSERT_EQ(DLPC350::sendImageLut(context(), c.indices, c.count), 0);
        const auto m = controller().messages();
        ASSERT_EQ(m.size(), 4u);
        // The order matters: the mailbox is opened with 1, the offset is set to 0, the data
        // follows, and a 0 closes it.
        EXPECT_EQ(m[0].code, 0x1A33);
        EXPECT_EQ(m[0].payload, Bytes{1});
        EXPECT_EQ(m[1].code, 0x1A3F);
        EXPECT_EQ(m[1].payload, Bytes({0, 0}));
        EXPECT_EQ(m[2].payload, c.sent) << "a list of two goes out swapped";
        EXPECT_EQ(m[3].code, 0x1A33);
        EXPECT_EQ(m[3].payload, Bytes{0});
    }

    // Cleared before the entries are gathered, so the count of four below also proves that
    // clearing and adding send nothing; only sendPatternLut does.
    controller().clearLog();
    DLPC350::clearPatternLut(context());
    ASSERT_EQ(DLPC350::addPatternLutEntry(context(), 0, 16, 1, 7, false, true, true, false), 0);
    ASSERT_EQ(DLPC350::addPatternLutEntry(context(), 1, 24, 8, 7, true, true, true, true), 0);
    ASSERT_EQ(DLPC350::sendPatternLut(context()), 0);
    const auto m = controller().messages();
    ASSERT_EQ(m.size(), 4u);
    // Pattern entries open the mailbox with 2, where the image list uses 1, and set their offset
    // with a different code, 0x1A32.
    EXPECT_EQ(m[0].payload, Bytes{2});
    EXPECT_EQ(m[1].code, 0x1A32);
    // Three bytes per entry. The first is the trigger plus the pattern number times 4: 0 + 16 * 4
    // = 0x40 and 1 + 24 * 4 = 0x61. The second is the depth plus the LEDs times 16: 1 + 7 * 16 =
    // 0x71 and 8 + 7 * 16 = 0x78. The third holds the four switches as bits, the first one lowest:
    // the middle two give 0x06, all four 0x0F.
    EXPECT_EQ(m[2].payload, Bytes({0x40, 0x71, 0x06, 0x61, 0x78, 0x0F}));
    EXPECT_EQ(m[3].payload, Bytes{0});
}

TEST_F(DLPC350CommandsTest, PatternLutEntriesOutsideTheLimitsAreRefused)
{
    struct Case {
        int pattern, depth, led;
        bool accepted;
    };
    // Pattern 24 is accepted and 25 is not; depths 0 and 9 and LED value 8 are refused. LED value
    // 0, with no LED lit, is allowed.
    const Case cases[] = {{24, 1, 7, true}, {25, 1, 7, false}, {0, 0, 7, false}, {0, 9, 7, false}, {0, 8, 8, false},
        {0, 1, 0, true}, {-1, 1, 7, false}};
    for (const auto& c : cases) {
        DLPC350::clearPatternLut(context());
        EXPECT_EQ(DLPC350::addPatternLutEntry(context(), 0, c.pattern, c.depth, c.led, false, true, false, false),
            c.accepted ? 0 : -1)
            << c.pattern << "/" << c.depth << "/" << c.led;
        // A refused entry must not be counted, or a later send would include it.
        EXPECT_EQ(context().patternLutCount, c.accepted ? 1u : 0u);
    }
    DLPC350::clearPatternLut(context());
    // The table takes 128 entries; the next is refused although its values are valid, and those
    // already stored stay.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(DLPC350::addPatternLutEntry(context(), 0, 0, 1, 7, false, false, false, false), 0);
    EXPECT_EQ(DLPC350::addPatternLutEntry(context(), 0, 0, 1, 7, false, false, false, false), -1);
    EXPECT_EQ(context().patternLutCount, 128u);
}

TEST_F(DLPC350CommandsTest, ArgumentsOutsideTheLimitsSendNothing)
{
    // Both buffers are as large as the counts passed below, so a call that failed to refuse them
    // would still stay within bounds.
    Bytes indices(257, 1);
    std::uint8_t data[61] = {};
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"mailbox address 128", [&] { return DLPC350::setMailboxAddress(context(), 128); }},
        {"image mailbox offset 1824", [&] { return DLPC350::setImageMailboxOffset(context(), 1824); }},
        {"PWM channel 1", [&] { return DLPC350::setPwmEnable(context(), 1, true); }},
        {"image LUT of 0", [&] { return DLPC350::sendImageLut(context(), indices.data(), 0); }},
        {"image LUT of 257", [&] { return DLPC350::sendImageLut(context(), indices.data(), 257); }},
        {"I2C read of 61 bytes", [&] { return DLPC350::i2cRead(context(), true, 100000, 0xA8, 2, 61, data, data); }},
    };
    for (const auto& [name, send] : cases) {
        EXPECT_EQ(send(), -1) << name;
        // The log is not cleared between cases, so a report sent by one of them would also fail
        // those after it.
        EXPECT_TRUE(controller().reports().empty()) << name;
    }
}

TEST_F(DLPC350CommandsTest, WriteSequenceCountsUpWrapsAndRestartsAfterI2cWrites)
{
    controller().attachI2cDevice(0xE0, std::make_shared<FixedI2cDevice>(Bytes{0x01}));
    // Starts just below the wrap: the three writes carry 254, 255 and 0.
    context().sequence = 254;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DLPC350::setPowerMode(context(), 0), 0);
    std::uint8_t r, g, b;
    ASSERT_EQ(DLPC350::readLedCurrents(context(), r, g, b), 0);
    const std::uint8_t channel = 1;
    ASSERT_EQ(DLPC350::i2cWrite(context(), true, 100000, 0xE0, 1, &channel), 0);
    ASSERT_EQ(DLPC350::setPowerMode(context(), 0), 0);
    Bytes sequences;
    for (const auto& m : controller().messages())
        sequences.push_back(m.sequence);
    // After the three writes, the read and the I2C write both carry 0, and the last power mode
    // write carries 1. The read must not use up a number.
    EXPECT_EQ(sequences, Bytes({254, 255, 0, 0, 0, 1}));
}

TEST_F(DLPC350CommandsTest, ValidationPollsWhileBusyAndStopsAtItsLimit)
{
    // The simulator answers busy three times before it gives 0x14, which combines the status bits
    // 0x10 and 0x04.
    controller().setValidation([](const auto&) { return std::uint8_t(0x14); }, 3);
    std::uint8_t status = 0;
    ASSERT_EQ(DLPC350::validatePatternLut(context(), status), 0);
    EXPECT_EQ(status, 0x14);
    const auto m = controller().messages();
    // The request is a write with payload 0; the four messages after it are reads of the status.
    ASSERT_EQ(m.size(), 5u) << "one request, three busy answers, the status";
    EXPECT_FALSE(m[0].isRead());
    EXPECT_EQ(m[0].payload, Bytes{0});
    EXPECT_TRUE(m[4].isRead());

    controller().inject(DLPC350Fault::BusyForever, 0x1A1A, -1);
    const auto start = std::chrono::steady_clock::now();
    // Running into the polling limit still returns 0. Only the busy bit 0x80 left in status tells
    // the caller that validation did not finish, so both must be checked.
    ASSERT_EQ(DLPC350::validatePatternLut(context(), status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(status, 0x80);
}

// Each fault on one write and one read: the result, and whether the device is still open.
TEST_F(DLPC350CommandsTest, FaultsFailCommandsAndIoErrorsCloseTheDevice)
{
    // stillOpen separates the two kinds of failure: a bad or absent reply concerns one command,
    // while an I/O error ends the use of the device.
    struct Case {
        DLPC350Fault fault;
        bool read;
        int result;
        bool stillOpen;
    };
    // A time-out or an empty reply is no failure for a write, which has no data to return, but it
    // is for a read. A reply with the error flag fails both and leaves the device open.
    const Case cases[] = {
        {DLPC350Fault::ErrorFlag, false, -1, true},
        {DLPC350Fault::Timeout, false, 0, true},
        {DLPC350Fault::ZeroLength, false, 0, true},
        {DLPC350Fault::WriteError, false, -1, false},
        {DLPC350Fault::ReadError, false, -1, false},
        {DLPC350Fault::Unplug, false, -1, false},
        {DLPC350Fault::ErrorFlag, true, -1, true},
        {DLPC350Fault::Timeout, true, -1, true},
        {DLPC350Fault::ZeroLength, true, -1, true},
        {DLPC350Fault::WriteError, true, -1, false},
        {DLPC350Fault::ReadError, true, -1, false},
        {DLPC350Fault::Unplug, true, -1, false},
    };
    // Each case opens a device of its own, so the fixture's is released first.
    device.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << int(c.fault) << (c.read ? " on a read" : " on a write"));
        // An earlier case may have unplugged the controller or left a fault behind; both must be
        // undone before a device can be opened.
        controller().replug();
        controller().clearFaults();
        auto fresh = DLPC350MultiUSB::create(Talvo::Testing::SimulatedControllers::path(), Testing::shortTiming());
        ASSERT_TRUE(fresh);
        auto& ctx = fresh->context();
        // The fault is tied to the code of the command sent below: 0x0B01 for the LED currents,
        // 0x0200 for the power mode.
        controller().inject(c.fault, c.read ? 0x0B01 : 0x0200);
        std::uint8_t r, g, b;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.read ? DLPC350::readLedCurrents(ctx, r, g, b) : DLPC350::setPowerMode(ctx, 0), c.result);
        // A fault must end within the shortened timings and not leave the caller waiting.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(fresh->isOpen(), c.stillOpen);
        // The controller works again from here on, so a failure of the next command can only come
        // from the device having been closed. It does not reopen by itself.
        controller().replug();
        controller().clearFaults();
        controller().clearLog();
        EXPECT_EQ(DLPC350::setPowerMode(ctx, 0), c.stillOpen ? 0 : -1);
        EXPECT_EQ(controller().reports().empty(), !c.stillOpen) << "a closed device sends nothing";
    }
}

TEST_F(DLPC350CommandsTest, ReplyShorterThanTheCommandsAnswerFails)
{
    // The command needs three currents and gets two bytes, which must fail and not leave blue
    // unset behind a success.
    controller().setHandler(0x0B01, [](const DLPC350Message&, auto&) {
        return SimulatedDLPC350::Reply{false, {1, 2}};
    });
    std::uint8_t r, g, b;
    EXPECT_EQ(DLPC350::readLedCurrents(context(), r, g, b), -1);
}

// A reply that comes after its time-out never answers the next command.
TEST_F(DLPC350CommandsTest, LateRepliesAreNotTakenForTheNextOne)
{
    std::uint8_t r, g, b;
    // Waiting before the next command: drained. The second read must see the new currents.
    controller().inject(DLPC350Fault::LateReply, 0x0B01);
    EXPECT_EQ(DLPC350::readLedCurrents(context(), r, g, b), -1);
    // Changed after the failed read, so the late reply still carries the old currents and would be
    // recognised if it were taken for the new one.
    controller().update([](auto& s) { s.ledCurrents = {10, 20, 30}; });
    ASSERT_EQ(DLPC350::readLedCurrents(context(), r, g, b), 0);
    EXPECT_EQ(Bytes({r, g, b}), Bytes({10, 20, 30}));

    // Arriving while the next command waits: a rejection of the earlier write is skipped by
    // its sequence byte, a write reply by its kind.
    controller().setLateDelivery(SimulatedDLPC350::LateDelivery::AfterNextMessage);
    // Both faults hit the same write: its reply is a rejection and it also comes late. The write
    // itself returns 0, and setDisplayMode must not take the rejection for its own.
    controller().inject(DLPC350Fault::LateReply, 0x0200);
    controller().inject(DLPC350Fault::ErrorFlag, 0x0200);
    EXPECT_EQ(DLPC350::setPowerMode(context(), 0), 0) << "a lost write reply is no failure";
    EXPECT_EQ(DLPC350::setDisplayMode(context(), 1), 0);
    // This time the late write reply arrives while a read is waiting, and the read must still
    // return the currents set above.
    controller().inject(DLPC350Fault::LateReply, 0x0200);
    EXPECT_EQ(DLPC350::setPowerMode(context(), 0), 0);
    ASSERT_EQ(DLPC350::readLedCurrents(context(), r, g, b), 0);
    EXPECT_EQ(Bytes({r, g, b}), Bytes({10, 20, 30}));
    // None of these lost or late replies counts as an I/O error, so the device stays open.
    EXPECT_TRUE(device->isOpen());
}

} // namespace
} // namespace Talvo::Projector
