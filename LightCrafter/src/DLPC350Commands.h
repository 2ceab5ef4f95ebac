#pragma once

#include "DLPC350MultiUSB.h"

#include <cstdint>

// The DLPC350 commands the projector driver uses, one function each. Every function returns a
// negative value on failure and a non-negative one on success, and never throws.
namespace DLPC350 {

int setPowerMode(DLPC350CommandContext& context, std::uint8_t mode);
int readVersion(DLPC350CommandContext& context, std::uint32_t& app, std::uint32_t& api, std::uint32_t& swConfig,
    std::uint32_t& seqConfig);
int readLedCurrents(DLPC350CommandContext& context, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
int writeLedCurrents(DLPC350CommandContext& context, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
int setLedPwmInvert(DLPC350CommandContext& context, std::uint8_t value);
int setLedEnables(DLPC350CommandContext& context, bool sequencerControl, bool red, bool green, bool blue);
int setPwmEnable(DLPC350CommandContext& context, int channel, bool enable);
int setupPwm(DLPC350CommandContext& context, int channel, std::uint32_t frequency, std::uint8_t dutyCycle);
int readControllerWord(DLPC350CommandContext& context, std::uint32_t& value);
// Asks for a validation, then polls until the controller is no longer busy or the validation
// limit has passed; status is the last status byte (bit 7 still set after the limit).
int validatePatternLut(DLPC350CommandContext& context, std::uint8_t& status);
int setDisplayMode(DLPC350CommandContext& context, std::uint8_t mode);
int setPatternDisplayMode(DLPC350CommandContext& context, bool fromVideoPort);
int setPatternTriggerMode(DLPC350CommandContext& context, std::uint8_t mode);
int setPatternDisplay(DLPC350CommandContext& context, std::uint8_t action);
int setExposureAndFramePeriod(DLPC350CommandContext& context, std::uint32_t exposure, std::uint32_t framePeriod);
int setPatternConfiguration(DLPC350CommandContext& context, unsigned numLutEntries, unsigned repeat,
    unsigned numPatsForTrigOut2, unsigned numImages);
int setMailboxAddress(DLPC350CommandContext& context, unsigned address);
int openMailbox(DLPC350CommandContext& context, std::uint8_t mode);
int closeMailbox(DLPC350CommandContext& context);
int sendPatternLut(DLPC350CommandContext& context);
int sendImageLut(DLPC350CommandContext& context, const std::uint8_t* indices, int count);
int configureGpio(DLPC350CommandContext& context, std::uint8_t pin, bool altFunction, bool altFunction1, bool output,
    bool option, bool value);
int i2cWrite(DLPC350CommandContext& context, bool busFlag, std::uint32_t clockRate, std::uint16_t deviceAddress,
    std::uint16_t count, const std::uint8_t* data);
int i2cRead(DLPC350CommandContext& context, bool busFlag, std::uint32_t clockRate, std::uint16_t deviceAddress,
    std::uint16_t writeCount, std::uint16_t readCount, const std::uint8_t* writeData, std::uint8_t* readData);
int setImageMailboxOffset(DLPC350CommandContext& context, unsigned offset);
// text holds 33 characters.
int readFirmwareTag(DLPC350CommandContext& context, char* text);

int clearPatternLut(DLPC350CommandContext& context);
int addPatternLutEntry(DLPC350CommandContext& context, int triggerType, int patternNumber, int bitDepth, int ledSelect,
    bool invertPattern, bool insertBlack, bool bufferSwap, bool triggerOutPrevious);

// The most bytes one I2C read transaction returns.
constexpr std::uint16_t maxI2cReadCount = 60;

// Programming mode. The application firmware and the bootloader each refuse the other's commands.
// Entering and leaving send no reply: the controller restarts and drops off the bus.
int enterProgrammingMode(DLPC350CommandContext& context);
int exitProgrammingMode(DLPC350CommandContext& context);
// Bit 3 of the bootloader status byte: the flash is erasing or summing.
constexpr std::uint8_t flashBusyBit = 0x08;
int readBootloaderStatus(DLPC350CommandContext& context, std::uint8_t& status);
int readFlashManufacturerId(DLPC350CommandContext& context, std::uint16_t& id);
// The low 16 bits of the 64-bit device id.
int readFlashDeviceId(DLPC350CommandContext& context, std::uint16_t& id);
int setFlashType(DLPC350CommandContext& context, std::uint8_t type);
int setFlashAddress(DLPC350CommandContext& context, std::uint32_t address);
// Erases the sector that holds the flash address.
int eraseFlashSector(DLPC350CommandContext& context);
int setFlashUploadSize(DLPC350CommandContext& context, std::uint32_t size);
// Sends at most maxFlashUploadChunk of the bytes; the count sent, or -1.
int uploadFlashData(DLPC350CommandContext& context, const std::uint8_t* data, std::uint32_t count);
// Starts the sum over [flash address, flash address + upload size); read it once not busy.
int calculateFlashChecksum(DLPC350CommandContext& context);
int readFlashChecksum(DLPC350CommandContext& context, std::uint32_t& checksum);
// The bootloader takes 504 data bytes per message at most.
constexpr std::uint32_t maxFlashUploadChunk = 504;

} // namespace DLPC350
