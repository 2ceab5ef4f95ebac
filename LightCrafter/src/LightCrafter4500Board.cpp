#include <LightCrafter/LightCrafter4500.h>

#include "DLPC350Commands.h"
#include "DLPC350MultiUSB.h"
#include "BoardSensors.h"
#include "EepromRecordStore.h"
#include "ProjectorLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <thread>

namespace Talvo {

namespace {

constexpr int auxiliaryFanPin = 0;
constexpr int auxiliaryFanChannel = 0;
constexpr int mainFanPin = 2;
constexpr int mainFanChannel = 2;
constexpr std::uint32_t fanPwmFrequency = 5000;
constexpr int highestGpioPin = 36;
constexpr std::array<int, 16> reservedGpioPins{1, 3, 4, 7, 8, 9, 10, 16, 17, 18, 19, 22, 23, 26, 31, 32};

// Checks the speed; false, with the warning, on a board without fan control.
bool fanControlAvailable(float percent, int hardwareRevision)
{
    if (!(percent >= 0.0f && percent <= 100.0f))
        throw ArgumentOutOfRangeException("fanSpeed", percent, 0.0f, 100.0f);
    if (hardwareRevision < 3) {
        Projector::log(
            Projector::Warning, __FILE__, __LINE__, "Fan control is only supported in hardware revision 3 or above.");
        return false;
    }
    return true;
}

constexpr int heartbeatPin = 13;
constexpr int irisFullTravel = 72;
// Coil pins in the order they are written: phase bits 3, 2, 1, 0.
constexpr std::array<std::pair<int, int>, 4> irisCoilPins{{{35, 3}, {34, 2}, {33, 1}, {36, 0}}};

std::uint8_t nextIrisPhase(std::uint8_t phase, bool opening)
{
    // Opening runs 3, 5, 12, 10 and round again; closing the other way.
    switch (phase) {
    case 3:
        return opening ? 5 : 10;
    case 5:
        return opening ? 12 : 3;
    case 12:
        return opening ? 10 : 5;
    case 10:
        return opening ? 3 : 12;
    default:
        return opening ? 3 : 10;
    }
}

} // namespace

void LightCrafter4500::configureGpioPin(int pin, bool altFunction, bool altFunc1, bool output, bool option, bool value)
{
    if (pin < 0 || pin > highestGpioPin)
        throw ArgumentInvalidException("Attempted to configure a nonexisting GPIO pin.", "pinNum", pin);
    if (std::find(reservedGpioPins.begin(), reservedGpioPins.end(), pin) != reservedGpioPins.end())
        throw ArgumentInvalidException("Attempted to configure a reserved GPIO pin.", "pinNum", pin);
    if (altFunc1)
        throw ArgumentInvalidException("This parameter should always be set to false.", "altFunc1", altFunc1);
    requireDevice();
    if (DLPC350::configureGpio(*context, std::uint8_t(pin), altFunction, altFunc1, output, option, value) < 0)
        throw DLPCException("Failed to configure a GPIO pin on the projector.");
}

void LightCrafter4500::setupPwmChannel(int channel, std::uint32_t frequency, int dutyCycle)
{
    if (channel != 0 && channel != 2)
        throw ArgumentInvalidException(
            "Attempted to set up PWM on a GPIO using an invalid PWM channel.", "channel", channel);
    if (dutyCycle < 0 || dutyCycle > 99)
        throw ArgumentOutOfRangeException("dutyCycle", dutyCycle, 0, 99);
    requireDevice();
    if (DLPC350::setupPwm(*context, channel, frequency, std::uint8_t(dutyCycle)) < 0)
        throw DLPCException("Failed to setup PWM output on a GPIO on the projector.");
}

void LightCrafter4500::enablePwmChannel(int channel, bool enable)
{
    if (channel != 0 && channel != 2)
        throw ArgumentInvalidException(
            "Attempted to enable PWM on a GPIO using an invalid PWM channel.", "channel", channel);
    requireDevice();
    if (DLPC350::setPwmEnable(*context, channel, enable) < 0)
        throw DLPCException("Failed to enable PWM output on a GPIO on the projector.");
}

void LightCrafter4500::stopFan(int channel, int pin)
{
    setupPwmChannel(channel, fanPwmFrequency, 0);
    enablePwmChannel(channel, false);
    configureGpioPin(pin, false, false, false, false, false);
}

void LightCrafter4500::setFanSpeed(float percent)
{
    if (!fanControlAvailable(percent, hardwareRevision))
        return;
    std::lock_guard lock(mutex);
    if (percent == 0.0f) {
        stopFan(mainFanChannel, mainFanPin);
        lastMainFanSpeed = 0;
        return;
    }
    const int duty = std::min(int(std::floor(double(percent) * 0.99)), 99);
    const int startLevel = int(mainFanStartThreshold * 99);
    // A slow or stopped fan gets a full-power start.
    if (float(startLevel) > lastMainFanSpeed)
        setupPwmChannel(mainFanChannel, fanPwmFrequency, 99);
    enablePwmChannel(mainFanChannel, true);
    configureGpioPin(mainFanPin, true, false, false, false, false);
    setupPwmChannel(mainFanChannel, fanPwmFrequency, duty);
    lastMainFanSpeed = percent;
}

void LightCrafter4500::setAuxiliaryFanSpeed(float percent)
{
    if (!fanControlAvailable(percent, hardwareRevision))
        return;
    std::lock_guard lock(mutex);
    if (percent == 0.0f) {
        stopFan(auxiliaryFanChannel, auxiliaryFanPin);
        lastAuxiliaryFanSpeed = 0;
        return;
    }
    const int minimum = int(auxiliaryFanMinimumDuty * 99);
    const int duty = std::clamp(int(std::floor((99 - minimum) / 100.0 * double(percent) + minimum)), minimum, 99);
    setupPwmChannel(auxiliaryFanChannel, fanPwmFrequency, duty);
    enablePwmChannel(auxiliaryFanChannel, true);
    configureGpioPin(auxiliaryFanPin, true, false, false, false, false);
    lastAuxiliaryFanSpeed = percent;
}

void LightCrafter4500::wait()
{
    if (const std::uint32_t ms = waitTime; ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void LightCrafter4500::stepIrisOpenOneStep() { stepIris(1); }

void LightCrafter4500::stepIrisCloseOneStep() { stepIris(-1); }

void LightCrafter4500::closeIrisFully() { stepIris(-72); }

void LightCrafter4500::writeIrisPhase(std::uint8_t phase)
{
    for (const auto& [pin, bit] : irisCoilPins)
        configureGpioPin(pin, false, false, true, false, (phase >> bit) & 1);
}

void LightCrafter4500::stepIris(int steps)
{
    if (steps == 0)
        return;
    // The one count without a magnitude as an int.
    if (steps == std::numeric_limits<int>::min())
        throw ArgumentOutOfRangeException(
            "steps", steps, -std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    const bool opening = steps > 0;
    const int count = std::min(std::abs(steps), irisFullTravel);
    std::lock_guard lock(mutex);
    try {
        writeIrisPhase(irisPhase);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t phase = nextIrisPhase(irisPhase, opening);
            writeIrisPhase(phase);
            irisPhase = phase;
        }
        writeIrisPhase(0);
    } catch (...) {
        // Coils left powered would heat the motor: one attempt to switch them off.
        try {
            writeIrisPhase(0);
        } catch (...) {
        }
        throw;
    }
}

bool LightCrafter4500::hasEeprom()
{
    std::lock_guard lock(mutex);
    if (!context)
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint8_t byte = 0;
        if (Projector::readEeprom(*context, 0, &byte, 1))
            return true;
    }
    return false;
}

bool LightCrafter4500::readTemperature(int sensor, float& celsius)
{
    std::lock_guard lock(mutex);
    if (hardwareRevision < 3 && sensor != 3) {
        Projector::logQuietly(Projector::Warning, __FILE__, __LINE__,
            "The specified temperature sensor is only available in hardware revision 3 and above");
        return false;
    }
    if (!context) {
        Projector::logQuietly(Projector::Warning, __FILE__, __LINE__, "Cannot locate the DLP");
        return false;
    }
    return Projector::readSensorTemperature(*context, sensor, celsius);
}

void LightCrafter4500::sendHeartbeat()
{
    if (hardwareRevision < 3)
        return;
    std::lock_guard lock(mutex);
    try {
        configureGpioPin(heartbeatPin, false, false, true, false, !heartbeatLevel);
        configureGpioPin(heartbeatPin, false, false, true, false, heartbeatLevel);
    } catch (const std::exception&) {
        std::throw_with_nested(RuntimeException("Failed to send heartbeat pulse to the projector."));
    }
}

} // namespace Talvo
