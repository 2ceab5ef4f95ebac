#pragma once

#include <TalvoTesting/SimulatedDLPC350.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Talvo::Testing {

// A 256 KiB projector EEPROM image: master table of 56 records and the data at the blocks.
class EepromImage {
public:
    static constexpr std::size_t size = 0x40000;

    EepromImage();
    // Writes the record into the next free slot and the data at the block; the slot.
    std::size_t addEntry(const std::string& name, int block, const std::string& data);
    // unit_info.yml, calib_info.yml and the calibration files calib_info.yml names, each in the
    // smallest free block that holds it.
    static EepromImage fromFolder(const std::filesystem::path& folder);
    static std::int64_t blockAddress(int block);

    // The 64 bytes of a record, to corrupt it.
    std::uint8_t* record(std::size_t slot) { return bytes.data() + 64 * slot; }
    std::vector<std::uint8_t> bytes;

private:
    std::size_t used = 0;
    std::array<bool, 56> blocksTaken{};
};

// The board's I2C devices behind a simulated controller: the EEPROM (four banks), the
// multiplexer, two sensors on its channels and the converter. Temperatures and failures are set
// by the test; an optional thermal model supplies the lens temperature.
class SimulatedBoard {
public:
    explicit SimulatedBoard(SimulatedDLPC350& controller, EepromImage image = {});

    void setEeprom(EepromImage image);
    // Sensors 0 board, 1 lens, 2 DMD in degrees; the converter (sensor 3) by its 10-bit value.
    void setTemperature(int sensor, float celsius);
    void setConverterRaw(int raw);
    // A sensor that no longer acknowledges.
    void setSensorFailing(int sensor, bool failing);

    struct State;

private:
    std::shared_ptr<State> state;
};

// A small first-order thermal model of the projector head: heat in from the LEDs and board,
// heat out to the ambient air, more of it with the main fan's duty.
class ThermalModel {
public:
    float ambient = 22.0f;
    float temperature = 22.0f;
    float heating = 0.1f; // degrees per second at the ambient temperature, fan off
    float passiveLoss = 1 / 900.0f; // per second
    float fanLoss = 1 / 150.0f; // per second at full duty

    // Advances by seconds with the main fan's PWM state of the controller.
    void advance(double seconds, const DLPC350State& controller);
    static float mainFanDuty(const DLPC350State& controller); // 0 to 1
};

} // namespace Talvo::Testing
