/*
 * Builds projector EEPROM images in memory and serves them, with sensor readings, to a simulated
 * controller as I2C devices. The devices and the board object share one State through a
 * shared_ptr, so attached devices keep working after the board object is gone. Setters change
 * State under its mutex and the next I2C read shows the result. A sensor read also depends on the
 * value last written to the multiplexer. The thermal model stands apart: the caller advances it
 * and passes its temperature on with setTemperature().
 */
#include <TalvoTesting/SimulatedBoard.h>

#include <botan/hash.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Talvo::Testing {

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Four size classes: blocks 0 to 1 hold 32 KiB, 2 to 9 hold 8 KiB, 10 to 25 hold 4 KiB and 26 to
// 55 hold 2 KiB. The limits must match those in blockAddress().
std::size_t blockSize(int block) { return block < 2 ? 0x8000 : block < 10 ? 0x2000 : block < 26 ? 0x1000 : 0x800; }

} // namespace

EepromImage::EepromImage() : bytes(size, 0xFF) {}

// Blocks follow each other without gaps from 0x1000; below that lie the 56 records of 64 bytes,
// which end at 0xE00. Block 2 starts at 0xD000 + 2 * 0x2000 = 0x11000, just where block 1 ends,
// and block 55 at 127 * 0x800 = 0x3F800, whose 2 KiB end the image. Other numbers give -1.
std::int64_t EepromImage::blockAddress(int block)
{
    if (block < 0 || block >= 56)
        return -1;
    if (block < 2)
        return 0x1000 + std::int64_t(block) * 0x8000;
    if (block < 10)
        return 0xD000 + std::int64_t(block) * 0x2000;
    if (block < 26)
        return (std::int64_t(block) + 23) * 0x1000;
    return (std::int64_t(block) + 72) * 0x800;
}

std::size_t EepromImage::addEntry(const std::string& name, int block, const std::string& data)
{
    // The name has bytes 4 to 43 of the record, 40 in total, and the data size has 16 bits.
    if (used >= 56 || name.size() > 40 || data.size() > 0xFFFF)
        throw std::invalid_argument("entry does not fit the master table");
    std::uint8_t* r = record(used);
    std::fill_n(r, 64, 0);
    const std::uint8_t marker[4] = {0xAA, 0xEE, 0xCC, 0xAA};
    std::copy_n(marker, 4, r);
    std::copy(name.begin(), name.end(), r + 4);
    r[44] = static_cast<std::uint8_t>(name.size());
    r[45] = static_cast<std::uint8_t>(block);
    // The size is stored low byte first: 0x1234 becomes 0x34, 0x12.
    r[46] = static_cast<std::uint8_t>(data.size());
    r[47] = static_cast<std::uint8_t>(data.size() >> 8);
    const auto md5 = Botan::HashFunction::create_or_throw("MD5");
    md5->update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const auto digest = md5->final();
    // The 16 bytes of the MD5 digest fill the record's end, bytes 48 to 63. They cover the whole
    // data.
    std::copy(digest.begin(), digest.end(), r + 48);
    // A block outside 0 to 55 still gets its record, but no data is written and no block is marked
    // as taken.
    if (const auto at = blockAddress(block); at >= 0) {
        // The copy is limited by the image's end, not by the block's size; fromFolder() picks a
        // block that is large enough beforehand.
        const std::size_t n = std::min(data.size(), size - std::size_t(at));
        std::copy_n(data.begin(), n, bytes.begin() + at);
        blocksTaken[std::size_t(block)] = true;
    }
    return used++;
}

EepromImage EepromImage::fromFolder(const std::filesystem::path& folder)
{
    EepromImage image;
    const auto place = [&image](const std::string& name, const std::string& data) {
        int best = -1;
        // The strict comparison keeps the lowest number among blocks of equal size: in an empty
        // image 1500 bytes go to block 26 and 3000 bytes to block 10.
        for (int b = 0; b < 56; ++b)
            if (!image.blocksTaken[std::size_t(b)] && blockSize(b) >= data.size()
                && (best < 0 || blockSize(b) < blockSize(best)))
                best = b;
        if (best < 0)
            throw std::invalid_argument("no free block holds " + name);
        image.addEntry(name, best, data);
    };
    place("unit_info.yml", readFile(folder / "unit_info.yml"));
    const std::string index = readFile(folder / "calib_info.yml");
    place("calib_info.yml", index);
    // MEMORY makes OpenCV parse the string itself instead of taking it for a file name.
    cv::FileStorage storage(index, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    // The names are separated by white space, so a file name cannot contain a blank.
    std::istringstream files(storage["calibration_files"].string());
    for (std::string name; files >> name;)
        place(name, readFile(folder / name));
    return image;
}

// The multiplexer starts at 0, which selects no channel, so both sensor addresses refuse reads
// until it is written. The failing flags have a fourth entry for the converter, which has no
// temperature.
struct SimulatedBoard::State {
    std::mutex mutex;
    EepromImage image;
    std::uint8_t multiplexer = 0;
    std::array<float, 3> temperatures{30.0f, 30.0f, 30.0f};
    std::array<bool, 4> failing{};
    int converterRaw = 400;
};

namespace {

using Bytes = std::vector<std::uint8_t>;

class EepromBank final : public I2cDevice {
public:
    EepromBank(std::shared_ptr<SimulatedBoard::State> state, int bank) : state(std::move(state)), bank(bank) {}
    bool write(const Bytes&) override { return false; } // read only
    // Like the real device, the address wraps inside the bank.
    bool read(const Bytes& written, std::size_t count, Bytes& data) override
    {
        // The address must come as exactly two bytes, high byte first.
        if (written.size() != 2)
            return false;
        std::lock_guard lock(state->mutex);
        std::size_t address = std::size_t(written[0]) << 8 | written[1];
        for (std::size_t i = 0; i < count; ++i, address = (address + 1) & 0xFFFF)
            data.push_back(state->image.bytes[std::size_t(bank) * 0x10000 + address]);
        return true;
    }

private:
    std::shared_ptr<SimulatedBoard::State> state;
    int bank;
};

class Multiplexer final : public I2cDevice {
public:
    explicit Multiplexer(std::shared_ptr<SimulatedBoard::State> state) : state(std::move(state)) {}
    bool write(const Bytes& data) override
    {
        if (data.size() != 1)
            return false;
        std::lock_guard lock(state->mutex);
        state->multiplexer = data[0];
        return true;
    }
    bool read(const Bytes& written, std::size_t count, Bytes& data) override
    {
        if (!written.empty() || count != 1)
            return false;
        std::lock_guard lock(state->mutex);
        data.push_back(state->multiplexer);
        return true;
    }

private:
    std::shared_ptr<SimulatedBoard::State> state;
};

// A 12-bit sensor; which one answers at an address depends on the multiplexer's channel.
class Sensor final : public I2cDevice {
public:
    Sensor(std::shared_ptr<SimulatedBoard::State> state, int onChannel0, int onChannel1)
        : state(std::move(state)), sensors{onChannel0, onChannel1}
    {
    }
    bool write(const Bytes&) override { return false; }
    bool read(const Bytes& written, std::size_t count, Bytes& data) override
    {
        std::lock_guard lock(state->mutex);
        // The whole register is compared: 1 selects channel 0 and 2 selects channel 1, while 3,
        // with both bits set, selects neither.
        const int sensor = state->multiplexer == 1 ? sensors[0] : state->multiplexer == 2 ? sensors[1] : -1;
        // The test for a negative sensor has to come first, since the number then indexes the
        // flags.
        if (sensor < 0 || state->failing[std::size_t(sensor)] || written != Bytes{0} || count != 2)
            return false;
        // Steps of 0.0625 degrees, left-aligned in two bytes: 25.5 degrees is 408 = 0x198 and
        // reads 0x19, 0x80. The mask leaves negative values in 12-bit two's complement, so -1
        // degree is 0xFF0.
        const int raw = int(std::lround(state->temperatures[std::size_t(sensor)] / 0.0625f)) & 0xFFF;
        data = {static_cast<std::uint8_t>(raw >> 4), static_cast<std::uint8_t>((raw & 0xF) << 4)};
        return true;
    }

private:
    std::shared_ptr<SimulatedBoard::State> state;
    std::array<int, 2> sensors;
};

class Converter final : public I2cDevice {
public:
    explicit Converter(std::shared_ptr<SimulatedBoard::State> state) : state(std::move(state)) {}
    bool write(const Bytes&) override { return false; }
    bool read(const Bytes& written, std::size_t count, Bytes& data) override
    {
        std::lock_guard lock(state->mutex);
        if (!written.empty() || count != 2 || state->failing[3])
            return false;
        const int raw = state->converterRaw;
        // The 10 bits sit above two zero bits: 400 reads 0x06, 0x40.
        data = {static_cast<std::uint8_t>(raw >> 6), static_cast<std::uint8_t>((raw & 0x3F) << 2)};
        return true;
    }

private:
    std::shared_ptr<SimulatedBoard::State> state;
};

} // namespace

SimulatedBoard::SimulatedBoard(SimulatedDLPC350& controller, EepromImage image) : state(std::make_shared<State>())
{
    state->image = std::move(image);
    // Addresses are in the 8-bit form, where the lowest bit is not part of the address, so the
    // banks are two apart: 0xA8, 0xAA, 0xAC, 0xAE.
    for (int bank = 0; bank < 4; ++bank)
        controller.attachI2cDevice(std::uint16_t(0xA8 + 2 * bank), std::make_shared<EepromBank>(state, bank));
    controller.attachI2cDevice(0xE0, std::make_shared<Multiplexer>(state));
    // Address 0x90 is the board sensor on channel 0 and the DMD sensor on channel 1; 0x92 answers
    // on channel 1 alone, as the lens sensor.
    controller.attachI2cDevice(0x90, std::make_shared<Sensor>(state, 0, 2));
    controller.attachI2cDevice(0x92, std::make_shared<Sensor>(state, -1, 1));
    controller.attachI2cDevice(0x9A, std::make_shared<Converter>(state));
}

void SimulatedBoard::setEeprom(EepromImage image)
{
    std::lock_guard lock(state->mutex);
    state->image = std::move(image);
}

void SimulatedBoard::setTemperature(int sensor, float celsius)
{
    std::lock_guard lock(state->mutex);
    state->temperatures.at(std::size_t(sensor)) = celsius;
}

void SimulatedBoard::setConverterRaw(int raw)
{
    std::lock_guard lock(state->mutex);
    state->converterRaw = raw & 0x3FF;
}

void SimulatedBoard::setSensorFailing(int sensor, bool failing)
{
    std::lock_guard lock(state->mutex);
    state->failing.at(std::size_t(sensor)) = failing;
}

// The fan turns when PWM channel 2 is enabled and bit 7 of GPIO 2's flags is set; if either is
// missing the duty is 0. A duty cycle of 99 counts as full, so 50 gives about 0.51.
float ThermalModel::mainFanDuty(const DLPC350State& controller)
{
    const auto pwm = controller.pwm.find(2);
    const auto pin = controller.gpio.find(2);
    if (pwm == controller.pwm.end() || !pwm->second.enabled || pin == controller.gpio.end() || !(pin->second & 0x80))
        return 0.0f;
    return float(pwm->second.dutyCycle) / 99.0f;
}

// One explicit Euler step, so seconds should be small against the time constant, 900 s with the
// fan off and about 129 s at full duty. With the default values the temperature settles 0.1 * 900
// = 90 degrees above ambient without the fan and about 12.9 above it at full duty.
void ThermalModel::advance(double seconds, const DLPC350State& controller)
{
    const double loss = passiveLoss + fanLoss * mainFanDuty(controller);
    temperature += float(seconds * (heating - loss * (temperature - ambient)));
}

} // namespace Talvo::Testing
