/*
 * Turns raw I2C readings from the projector board into degrees Celsius, taking one of two paths by
 * sensor number. The LED sensor is read straight from the converter, while the others need a
 * multiplexer channel selected first. On failure celsius keeps the value it had.
 */
#include "BoardSensors.h"

#include "DLPC350Commands.h"

namespace Talvo::Projector {

namespace {

bool readConverterTemperature(DLPC350CommandContext& context, float& celsius)
{
    std::uint8_t b[2] = {};
    if (DLPC350::i2cRead(context, true, boardI2cClock, I2cAddress::converter, 0, 2, nullptr, b) < 0)
        return false;
    // The ten-bit reading spans both bytes: 0x06, 0x40 give 6 * 64 + 16 = 400, about 1.507 V and
    // 67.2 degrees.
    const int raw = (b[0] & 0x0F) * 64 + (b[1] >> 2);
    const double volts = raw * 0.0032226562 + 0.218;
    if (volts < 1.145 || volts > 2.582)
        return false;
    celsius = float(100.0 - (volts - 1.145) * 90.46625);
    return true;
}

bool readMuxedSensorTemperature(DLPC350CommandContext& context, int sensor, float& celsius)
{
    const int channel = sensor == 0 ? 0 : 1;
    const std::uint8_t select = static_cast<std::uint8_t>(1 << channel);
    std::uint8_t confirmed = 0;
    // The read-back proves the channel, since i2cWrite also reports success when no reply came.
    if (DLPC350::i2cWrite(context, true, boardI2cClock, I2cAddress::multiplexer, 1, &select) < 0
        || DLPC350::i2cRead(context, true, boardI2cClock, I2cAddress::multiplexer, 0, 1, nullptr, &confirmed) < 0
        || (confirmed & 3) != select)
        return false;
    const std::uint16_t device = sensor == 1 ? I2cAddress::secondSensor : I2cAddress::firstSensor;
    const std::uint8_t pointer = 0;
    std::uint8_t b[2] = {};
    if (DLPC350::i2cRead(context, true, boardI2cClock, device, 1, 2, &pointer, b) < 0)
        return false;
    // Twelve-bit two's complement in sixteenths of a degree: 0xFF, 0xF0 give 4095 - 4096 = -1, so
    // -0.0625.
    const int raw = b[0] * 16 + (b[1] >> 4);
    celsius = float(((raw & 0x800) ? raw - 4096 : raw) * 0.0625);
    return true;
}

} // namespace

bool readSensorTemperature(DLPC350CommandContext& context, int sensor, float& celsius)
{
    if (sensor == 3)
        return readConverterTemperature(context, celsius);
    if (sensor >= 0 && sensor <= 2)
        return readMuxedSensorTemperature(context, sensor, celsius);
    return false;
}

} // namespace Talvo::Projector
