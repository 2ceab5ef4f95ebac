/*
 * Builds the projector controller's commands as USB HID messages and decodes the replies. Command
 * functions pack their arguments little-endian and go out through the write and read helpers,
 * which frame the message in sendMessage and, where an answer is wanted, wait for it in
 * awaitReply. They share the context's single output and input buffer, so calls on one context
 * must not overlap, and a reply must be copied out before the next command. A write whose reply
 * times out counts as done, while a read without its reply fails. Pattern LUT entries are first
 * collected in the context and then sent together.
 */
#include "DLPC350Commands.h"

#include "ProjectorLog.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace DLPC350 {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t writeFlags = 0x40; // reply wanted
constexpr std::uint8_t noReplyFlags = 0x00;
constexpr std::uint8_t readFlags = 0xC0;
constexpr std::uint8_t readBit = 0x80;
constexpr std::uint8_t rejectedBit = 0x20;
// The first report gives four of its 64 bytes to flags, sequence and length; later reports carry
// body bytes only.
constexpr std::size_t firstReportBody = 60;
constexpr std::size_t laterReportBody = 64;
constexpr std::size_t replyPayloadOffset = 4;
// One input report of 64 bytes less the four header bytes; awaitReply takes a single report, so
// nothing beyond this is available.
constexpr std::size_t maxReplyPayload = 60;

void putLe16(Bytes& bytes, std::uint32_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low half first: 8333 (0x208D) becomes 8D 20 00 00.
void putLe32(Bytes& bytes, std::uint32_t value)
{
    putLe16(bytes, value & 0xFFFF);
    putLe16(bytes, value >> 16);
}

std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, so that a top byte of 0x80 or more does not run into
    // the sign bit of int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Writes one message, split into reports; the count of the last report written, or -1.
int sendMessage(
    DLPC350CommandContext& context, std::uint8_t flags, std::uint8_t sequence, std::uint16_t code, const Bytes& payload)
{
    auto& device = context.device;
    if (!device.isOpen())
        return -1;
    // The command code counts as the first two body bytes, so the length in the header is the
    // payload size plus 2.
    Bytes body{static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)};
    body.insert(body.end(), payload.begin(), payload.end());
    // The header has only 16 bits for the length.
    if (body.size() > 0xFFFF)
        return -1;
    // Draining must come before the send; afterwards it could take away the reply to this very
    // message.
    if (device.drainInput() < 0)
        return -1;

    auto& out = context.output;
    // Clears what the previous report left behind and keeps byte 0, the report number, at 0.
    out.fill(0);
    out[1] = flags;
    out[2] = sequence;
    out[3] = static_cast<std::uint8_t>(body.size() & 0xFF);
    out[4] = static_cast<std::uint8_t>(body.size() >> 8);
    std::size_t sent = std::min(body.size(), firstReportBody);
    std::copy_n(body.begin(), sent, out.begin() + 5);
    int written = device.writeReport();
    // A body of 130 bytes goes out as 60 + 64 + 6 in three reports; a failed report ends the
    // message early.
    while (written >= 0 && sent < body.size()) {
        const std::size_t chunk = std::min(body.size() - sent, laterReportBody);
        out.fill(0);
        std::copy_n(body.begin() + std::ptrdiff_t(sent), chunk, out.begin() + 1);
        sent += chunk;
        written = device.writeReport();
    }
    return written < 0 ? -1 : written;
}

// Waits for the reply to the message just sent, skipping replies to earlier messages that
// came after their own time-out; the count read (0 on time-out), or -1.
int awaitReply(DLPC350CommandContext& context, bool read, std::uint8_t sequence)
{
    auto& device = context.device;
    // One deadline covers the whole wait, so a run of late replies cannot extend it.
    const auto deadline = Clock::now() + device.timing().replyTimeout;
    for (;;) {
        // Rounding up keeps a remainder below one millisecond from becoming a zero time-out; a
        // deadline already passed is clamped to 0, which still polls once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int count = device.readReport(std::max(left, std::chrono::milliseconds(0)));
        if (count <= 0)
            return count;
        const auto& in = context.input;
        // The direction bit has to match as well as the sequence number, because a read uses
        // sequence 0 and so does the write in i2cWrite.
        if (((in[0] & readBit) != 0) == read && in[1] == sequence)
            return count;
        Talvo::Projector::logQuietly(Talvo::Projector::Debug, __FILE__, __LINE__,
            Talvo::Projector::format("Discarded a late reply of the projector controller "
                                     "(flags 0x%02X, sequence %d)",
                int(in[0]), int(in[1])));
        if (Clock::now() >= deadline)
            return 0;
    }
}

// Sends a write that asks for a reply and fails when sending or receiving fails or the controller
// sets the rejected bit. Success therefore does not prove that the controller acted: callers that
// must know have to read the state back.
int writeWithSequence(DLPC350CommandContext& context, std::uint8_t sequence, std::uint16_t code, const Bytes& payload)
{
    const int written = sendMessage(context, writeFlags, sequence, code, payload);
    if (written < 0)
        return -1;
    if (written == 0)
        return 0;
    const int read = awaitReply(context, false, sequence);
    if (read < 0)
        return -1;
    // A reply that never came does not fail a write.
    if (read > 0 && (context.input[0] & rejectedBit))
        return -1;
    return 0;
}

int write(DLPC350CommandContext& context, std::uint16_t code, const Bytes& payload)
{
    const std::uint8_t sequence = context.sequence++;
    return writeWithSequence(context, sequence, code, payload);
}

// A read; on success the reply payload starts at input byte 4 and at least expected bytes
// came. Returns the payload length, or -1.
int read(DLPC350CommandContext& context, std::uint16_t code, const Bytes& request, std::size_t expected)
{
    // Reads do not touch the context's sequence counter; they go out with sequence 0 and are
    // matched on that.
    if (sendMessage(context, readFlags, 0, code, request) < 1)
        return -1;
    if (awaitReply(context, true, 0) < 1)
        return -1;
    const auto& in = context.input;
    if (in[0] & rejectedBit)
        return -1;
    // The payload length follows flags and sequence, low byte first. A length of 0 is a failure
    // even when nothing was expected.
    const std::size_t length = std::size_t(in[2]) | std::size_t(in[3]) << 8;
    if (length == 0 || length < expected)
        return -1;
    return static_cast<int>(std::min(length, maxReplyPayload));
}

// Points into the shared input buffer, so it is valid only until the next command on this context.
const std::uint8_t* replyPayload(DLPC350CommandContext& context) { return context.input.data() + replyPayloadOffset; }

int writeByte(DLPC350CommandContext& context, std::uint16_t code, std::uint8_t value)
{
    return write(context, code, Bytes{value});
}

// A write the controller does not answer: a reply asked for would wait in its input and be
// taken for the answer to the next read.
int writeWithoutReply(DLPC350CommandContext& context, std::uint16_t code, const Bytes& payload)
{
    const std::uint8_t sequence = context.sequence++;
    return sendMessage(context, noReplyFlags, sequence, code, payload) < 0 ? -1 : 0;
}

constexpr std::uint16_t bootloaderQuery = 0x0015;

// One bootloader query; the reply payload holds the status byte first and the value from byte 6.
int bootloaderRead(DLPC350CommandContext& context, std::uint8_t selector, std::size_t expected)
{
    return read(context, bootloaderQuery, Bytes{selector}, expected) < 0 ? -1 : 0;
}

// Common start of both I2C messages, 11 bytes: the inverted bus flag, the clock rate, four zero
// bytes and the device address. With the flag true, 100000 Hz and device 0x90 this gives 00, A0 86
// 01 00, 00 00 00 00, 90 00. The callers append their counts and data.
Bytes i2cHeader(bool busFlag, std::uint32_t clockRate, std::uint16_t deviceAddress)
{
    Bytes payload{static_cast<std::uint8_t>(busFlag ? 0 : 1)};
    putLe32(payload, clockRate);
    putLe32(payload, 0);
    putLe16(payload, deviceAddress);
    return payload;
}

} // namespace

int setPowerMode(DLPC350CommandContext& context, std::uint8_t mode) { return writeByte(context, 0x0200, mode); }

int readVersion(DLPC350CommandContext& context, std::uint32_t& app, std::uint32_t& api, std::uint32_t& swConfig,
    std::uint32_t& seqConfig)
{
    // Four 32-bit words make the 16 bytes asked for; the outputs stay untouched when the read
    // fails.
    if (read(context, 0x0205, {}, 16) < 0)
        return -1;
    const auto* p = replyPayload(context);
    app = le32(p);
    api = le32(p + 4);
    swConfig = le32(p + 8);
    seqConfig = le32(p + 12);
    return 0;
}

int readLedCurrents(DLPC350CommandContext& context, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue)
{
    if (read(context, 0x0B01, {}, 3) < 0)
        return -1;
    const auto* p = replyPayload(context);
    red = p[0];
    green = p[1];
    blue = p[2];
    return 0;
}

int writeLedCurrents(DLPC350CommandContext& context, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return write(context, 0x0B01, Bytes{red, green, blue});
}

int setLedPwmInvert(DLPC350CommandContext& context, std::uint8_t value) { return writeByte(context, 0x1A05, value); }

int setLedEnables(DLPC350CommandContext& context, bool sequencerControl, bool red, bool green, bool blue)
{
    // One bit per LED with the sequencer flag above them: all three LEDs under sequencer control
    // give 1 + 2 + 4 + 8 = 15.
    const std::uint8_t value = (red ? 1 : 0) | (green ? 2 : 0) | (blue ? 4 : 0) | (sequencerControl ? 8 : 0);
    return writeByte(context, 0x1A07, value);
}

int setPwmEnable(DLPC350CommandContext& context, int channel, bool enable)
{
    // Only channels 0 and 2 are accepted here; setupPwm makes no such check. Enabling channel 2
    // sends 0x82, disabling it 0x02.
    if (channel != 0 && channel != 2)
        return -1;
    return writeByte(context, 0x1A10, static_cast<std::uint8_t>((enable ? 0x80 : 0) + (channel == 2 ? 2 : 0)));
}

int setupPwm(DLPC350CommandContext& context, int channel, std::uint32_t frequency, std::uint8_t dutyCycle)
{
    Bytes payload{static_cast<std::uint8_t>(channel)};
    putLe32(payload, frequency);
    payload.push_back(dutyCycle);
    return write(context, 0x1A11, payload);
}

int readControllerWord(DLPC350CommandContext& context, std::uint32_t& value)
{
    if (read(context, 0x1A16, Bytes{0x00, 0x34, 0x09, 0xF9}, 4) < 0)
        return -1;
    value = le32(replyPayload(context));
    return 0;
}

// Starts the validation with a write, then reads the status until bit 7 clears. The return value
// only tells whether the transfers worked: at the limit it is still 0 with bit 7 set in status, so
// the caller has to examine status itself.
int validatePatternLut(DLPC350CommandContext& context, std::uint8_t& status)
{
    if (writeByte(context, 0x1A1A, 0) < 0)
        return -1;
    // A controller that stays busy does not hold the caller beyond the validation limit.
    const auto deadline = Clock::now() + context.device.timing().validationLimit;
    for (;;) {
        // The limit is checked only after a read returns, so a read begun just before it can still
        // wait its full reply time-out.
        if (read(context, 0x1A1A, {}, 1) < 0)
            return -1;
        status = replyPayload(context)[0];
        if (!(status & 0x80) || Clock::now() >= deadline)
            return 0;
    }
}

int setDisplayMode(DLPC350CommandContext& context, std::uint8_t mode) { return writeByte(context, 0x1A1B, mode); }

int setPatternDisplayMode(DLPC350CommandContext& context, bool fromVideoPort)
{
    return writeByte(context, 0x1A22, fromVideoPort ? 0 : 3);
}

int setPatternTriggerMode(DLPC350CommandContext& context, std::uint8_t mode)
{
    return writeByte(context, 0x1A23, mode);
}

int setPatternDisplay(DLPC350CommandContext& context, std::uint8_t action)
{
    return writeByte(context, 0x1A24, action & 3);
}

int setExposureAndFramePeriod(DLPC350CommandContext& context, std::uint32_t exposure, std::uint32_t framePeriod)
{
    Bytes payload;
    putLe32(payload, exposure);
    putLe32(payload, framePeriod);
    return write(context, 0x1A29, payload);
}

int setPatternConfiguration(DLPC350CommandContext& context, unsigned numLutEntries, unsigned repeat,
    unsigned numPatsForTrigOut2, unsigned numImages)
{
    // Three of the counts go out less one, so 1 to 256 fit a byte as 0 to 255; a count of 0 would
    // wrap to 255. The repeat value is sent as it is.
    return write(context, 0x1A31,
        Bytes{static_cast<std::uint8_t>(numLutEntries - 1), static_cast<std::uint8_t>(repeat),
            static_cast<std::uint8_t>(numPatsForTrigOut2 - 1), static_cast<std::uint8_t>(numImages - 1)});
}

int setMailboxAddress(DLPC350CommandContext& context, unsigned address)
{
    if (address > 127)
        return -1;
    return writeByte(context, 0x1A32, static_cast<std::uint8_t>(address));
}

int openMailbox(DLPC350CommandContext& context, std::uint8_t mode) { return writeByte(context, 0x1A33, mode); }

int closeMailbox(DLPC350CommandContext& context) { return writeByte(context, 0x1A33, 0); }

// Sends the entries collected by addPatternLutEntry. Only a mailbox that does not open is reported
// as failure; after that the result is 0 even if the transfer fails, so a caller has to run
// validatePatternLut before relying on the LUT.
int sendPatternLut(DLPC350CommandContext& context)
{
    if (openMailbox(context, 2) < 0)
        return -1;
    setMailboxAddress(context, 0);
    Bytes payload;
    for (std::uint32_t i = 0; i < context.patternLutCount; ++i) {
        // Three bytes per entry, low byte first: 0x7809 goes out as 09 78 00. The entry layout
        // ends at bit 19, so the fourth byte would be zero.
        const std::uint32_t entry = context.patternLut[i];
        payload.push_back(static_cast<std::uint8_t>(entry));
        payload.push_back(static_cast<std::uint8_t>(entry >> 8));
        payload.push_back(static_cast<std::uint8_t>(entry >> 16));
    }
    // A lost LUT is caught by the validation that follows.
    if (write(context, 0x1A34, payload) < 0)
        Talvo::Projector::logQuietly(
            Talvo::Projector::Debug, __FILE__, __LINE__, "The pattern LUT transfer to the projector controller failed");
    closeMailbox(context);
    return 0;
}

// Sends 1 to 256 image indices through mailbox mode 1, starting at offset 0. The result is that of
// the data write alone, and the mailbox is closed whether or not that write worked.
int sendImageLut(DLPC350CommandContext& context, const std::uint8_t* indices, int count)
{
    if (count < 1 || count > 256)
        return -1;
    openMailbox(context, 1);
    setImageMailboxOffset(context, 0);
    Bytes payload(indices, indices + count);
    // Exactly two indices travel in reverse order, {5, 6} as 6, 5; any other count keeps the
    // caller's order. The swap is done on the copy, so the caller's array stays as it was.
    if (count == 2)
        std::swap(payload[0], payload[1]);
    const int result = write(context, 0x1A34, payload);
    closeMailbox(context);
    return result < 0 ? -1 : 0;
}

int configureGpio(DLPC350CommandContext& context, std::uint8_t pin, bool altFunction, bool altFunction1, bool output,
    bool option, bool value)
{
    // The five flags fill bits 7 down to 3: an output pin driven with value true and nothing else
    // set gives 0x20 + 0x08 = 0x28.
    const std::uint8_t flags = (altFunction ? 0x80 : 0) | (altFunction1 ? 0x40 : 0) | (output ? 0x20 : 0)
        | (option ? 0x10 : 0) | (value ? 0x08 : 0);
    return write(context, 0x1A38, Bytes{pin, flags});
}

int i2cWrite(DLPC350CommandContext& context, bool busFlag, std::uint32_t clockRate, std::uint16_t deviceAddress,
    std::uint16_t count, const std::uint8_t* data)
{
    Bytes payload = i2cHeader(busFlag, clockRate, deviceAddress);
    putLe16(payload, count);
    payload.insert(payload.end(), data, data + count);
    // This write always carries sequence 0, and the counter is then set so that the next ordinary
    // write uses 1, whatever the result here.
    const int result = writeWithSequence(context, 0, 0x1A3B, payload);
    context.sequence = 1;
    return result;
}

// Writes writeCount bytes to the device, such as a register pointer, and reads readCount bytes
// back in one command. writeData may be null when writeCount is 0; readData needs room for
// readCount bytes and is filled only on success.
int i2cRead(DLPC350CommandContext& context, bool busFlag, std::uint32_t clockRate, std::uint16_t deviceAddress,
    std::uint16_t writeCount, std::uint16_t readCount, const std::uint8_t* writeData, std::uint8_t* readData)
{
    if (readCount > maxI2cReadCount)
        return -1;
    Bytes payload = i2cHeader(busFlag, clockRate, deviceAddress);
    putLe16(payload, writeCount);
    putLe16(payload, readCount);
    payload.insert(payload.end(), writeData, writeData + writeCount);
    if (read(context, 0x1A3B, payload, readCount) < 0)
        return -1;
    std::copy_n(replyPayload(context), readCount, readData);
    return 0;
}

int setImageMailboxOffset(DLPC350CommandContext& context, unsigned offset)
{
    // Checked before the cast to bytes, as putLe16 would silently drop higher bits.
    if (offset > 1823)
        return -1;
    Bytes payload;
    putLe16(payload, offset);
    return write(context, 0x1A3F, payload);
}

// The caller's buffer must hold 33 characters: up to 32 of the tag and the terminating zero. The
// copy stops at the first zero byte or at the end of the payload, and on failure the buffer is
// left unwritten.
int readFirmwareTag(DLPC350CommandContext& context, char* text)
{
    const int length = read(context, 0x1AFF, {}, 1);
    if (length < 0)
        return -1;
    const auto* p = replyPayload(context);
    int i = 0;
    for (; i < std::min(length, 32) && p[i] != 0; ++i)
        text[i] = static_cast<char>(p[i]);
    text[i] = 0;
    return 0;
}

// Success here means only that the message was sent, as no reply is asked for.
int enterProgrammingMode(DLPC350CommandContext& context) { return writeWithoutReply(context, 0x3001, {}); }

int exitProgrammingMode(DLPC350CommandContext& context) { return writeWithoutReply(context, 0x0030, Bytes{0x02}); }

int readBootloaderStatus(DLPC350CommandContext& context, std::uint8_t& status)
{
    if (bootloaderRead(context, 0x00, 1) < 0)
        return -1;
    status = replyPayload(context)[0];
    return 0;
}

int readFlashManufacturerId(DLPC350CommandContext& context, std::uint16_t& id)
{
    // Eight bytes are required because the two-byte value sits at payload bytes 6 and 7.
    if (bootloaderRead(context, 0x0C, 8) < 0)
        return -1;
    const auto* p = replyPayload(context);
    id = static_cast<std::uint16_t>(p[6] | p[7] << 8);
    return 0;
}

int readFlashDeviceId(DLPC350CommandContext& context, std::uint16_t& id)
{
    if (bootloaderRead(context, 0x0D, 8) < 0)
        return -1;
    const auto* p = replyPayload(context);
    id = static_cast<std::uint16_t>(p[6] | p[7] << 8);
    return 0;
}

int setFlashType(DLPC350CommandContext& context, std::uint8_t type) { return writeByte(context, 0x002F, type); }

int setFlashAddress(DLPC350CommandContext& context, std::uint32_t address)
{
    Bytes payload;
    putLe32(payload, address);
    return write(context, 0x0029, payload);
}

int eraseFlashSector(DLPC350CommandContext& context) { return write(context, 0x0028, {}); }

int setFlashUploadSize(DLPC350CommandContext& context, std::uint32_t size)
{
    Bytes payload;
    putLe32(payload, size);
    return write(context, 0x002C, payload);
}

// Sends at most one chunk and returns its size, so the caller advances by the result and calls
// again until everything is sent. A count of 0 gives -1, which keeps such a loop from standing
// still. No reply confirms the data.
int uploadFlashData(DLPC350CommandContext& context, const std::uint8_t* data, std::uint32_t count)
{
    const std::uint32_t chunk = std::min(count, maxFlashUploadChunk);
    if (chunk == 0)
        return -1;
    if (writeWithoutReply(context, 0x0025, Bytes(data, data + chunk)) < 0)
        return -1;
    return static_cast<int>(chunk);
}

int calculateFlashChecksum(DLPC350CommandContext& context) { return writeWithoutReply(context, 0x0026, {}); }

int readFlashChecksum(DLPC350CommandContext& context, std::uint32_t& checksum)
{
    // The same selector as the status query, but ten bytes are required, since the checksum fills
    // payload bytes 6 to 9.
    if (bootloaderRead(context, 0x00, 10) < 0)
        return -1;
    checksum = le32(replyPayload(context) + 6);
    return 0;
}

// Resets only the count; old entries stay in the array but are neither sent nor counted. Call it
// before building a new LUT, because addPatternLutEntry appends.
int clearPatternLut(DLPC350CommandContext& context)
{
    context.patternLutCount = 0;
    return 0;
}

int addPatternLutEntry(DLPC350CommandContext& context, int triggerType, int patternNumber, int bitDepth, int ledSelect,
    bool invertPattern, bool insertBlack, bool bufferSwap, bool triggerOutPrevious)
{
    // A bad argument or a full table leaves the LUT unchanged. The trigger type is not checked but
    // cut to its two low bits below.
    if (patternNumber < 0 || patternNumber > 24 || bitDepth < 1 || bitDepth > 8 || ledSelect < 0 || ledSelect > 7
        || context.patternLutCount >= context.patternLut.size())
        return -1;
    // Trigger type in bits 0-1, pattern number from bit 2, bit depth from 8, LEDs from 12, flags
    // in 16 to 19. Trigger 1, pattern 2, depth 8 and LEDs 7 without flags give 0x1 + 0x8 + 0x800 +
    // 0x7000 = 0x7809.
    const std::uint32_t entry = std::uint32_t(triggerType & 3) | std::uint32_t(patternNumber) << 2
        | std::uint32_t(bitDepth & 0xF) << 8 | std::uint32_t(ledSelect) << 12 | (invertPattern ? 1u << 16 : 0)
        | (insertBlack ? 1u << 17 : 0) | (bufferSwap ? 1u << 18 : 0) | (triggerOutPrevious ? 1u << 19 : 0);
    context.patternLut[context.patternLutCount++] = entry;
    return 0;
}

} // namespace DLPC350
