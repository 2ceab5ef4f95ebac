#pragma once

#include "DLPC350MultiUSB.h"

#include <cstdint>

namespace Talvo::Projector {

// The board's I2C devices in the 8-bit address form.
namespace I2cAddress {
constexpr std::uint16_t multiplexer = 0xE0;
constexpr std::uint16_t firstSensor = 0x90; // channel 0: board; channel 1: DMD
constexpr std::uint16_t secondSensor = 0x92; // channel 1: lens
constexpr std::uint16_t converter = 0x9A; // LED
} // namespace I2cAddress

constexpr std::uint32_t boardI2cClock = 100000;

// Sensors 0 board, 1 lens, 2 DMD over the multiplexer, 3 LED through the converter. False
// when a transaction fails, the multiplexer does not confirm its channel or the converter's
// voltage lies outside its valid span; never throws.
bool readSensorTemperature(DLPC350CommandContext& context, int sensor, float& celsius);

} // namespace Talvo::Projector
