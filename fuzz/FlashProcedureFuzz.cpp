// The flash-parameter file and the flashing procedure against a simulated controller whose
// bootloader leaves its sector unprotected. The input writes the parameter file (lines built
// from fields, or raw text), picks the image's size and the chip's ids, and injects one fault into
// one kind of message. Oracles: the bootloader's sector is never touched; a run without errors
// leaves the image in the flash and the controller in its application; every entry the line
// reader accepts has a sector table the procedure can use.

#include "FuzzLogging.h"

#include "FlashParameters.h"
#include "LCr4500.h"

#include <TalvoTesting/SimulatedDLPC350.h>
#include <TalvoTesting/SimulatedHidBackend.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Talvo::Testing;

constexpr std::array<std::uint16_t, 11> codes
    = {0x3001, 0x0015, 0x002F, 0x0029, 0x0028, 0x002C, 0x0025, 0x0026, 0x0030, 0x1AFF, 0x0000};
constexpr std::array<DLPC350Fault, 8> faults
    = {DLPC350Fault::WriteError, DLPC350Fault::ReadError, DLPC350Fault::Timeout, DLPC350Fault::ErrorFlag,
        DLPC350Fault::ZeroLength, DLPC350Fault::LateReply, DLPC350Fault::BusyForever, DLPC350Fault::Unplug};
// Image sizes at and around the chip's sector boundaries.
constexpr std::array<std::size_t, 8> sizes = {0x20001, 0x201F8, 0x30000, 0x40000, 0x40001, 0x5FFFF, 0x60000, 0x7FFFF};

// The simulated chip as the flash-parameter file lists it.
const char* const chipEntry = "\"SimCo\", 0x00AA, \"SIM8M\", 0x1234, 8, 3, 0x100000, 8, 0x0, 0x20000, 0x40000, "
                              "0x60000, 0x80000, 0xA0000, 0xC0000, 0xE0000, 0x100000\n";

const std::filesystem::path& folder()
{
    static const TemporaryFolder made;
    return made.path();
}

std::string number(FuzzedDataProvider& in, bool hexadecimal)
{
    const std::uint64_t value = in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>()
                                                 : 0x20000 * in.ConsumeIntegralInRange<std::uint64_t>(0, 9);
    char text[32];
    std::snprintf(text, sizeof text, hexadecimal ? "0x%llX" : "%llu", static_cast<unsigned long long>(value));
    return text;
}

// One line of the parameter file: an entry with fields mostly well formed, or any text.
std::string line(FuzzedDataProvider& in, std::uint16_t manufacturerId, std::uint16_t deviceId)
{
    if (in.ConsumeIntegralInRange(0, 3) == 0)
        return in.ConsumeRandomLengthString(200);
    char ids[64];
    std::snprintf(ids, sizeof ids, "\"SimCo\", 0x%04X, \"SIM\", 0x%04X, ", manufacturerId, deviceId);
    std::string text = in.ConsumeBool() ? std::string(ids) : in.ConsumeRandomLengthString(40);
    text += std::to_string(in.ConsumeIntegralInRange(0, 300)) + ", " + std::to_string(in.ConsumeIntegralInRange(0, 300))
        + ", " + number(in, true) + ", ";
    const int count = in.ConsumeIntegralInRange(0, 12);
    text += std::to_string(in.ConsumeBool() ? count : in.ConsumeIntegralInRange(0, 40));
    std::uint64_t start = 0;
    for (int i = 0; i < count; ++i) {
        text += ", ";
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            text += in.ConsumeRandomLengthString(12);
        } else {
            char field[32];
            std::snprintf(field, sizeof field, "0x%llX", static_cast<unsigned long long>(start));
            text += field;
            start += in.ConsumeBool() ? 0x20000 : in.ConsumeIntegralInRange<std::uint64_t>(0, 0x80000);
        }
    }
    if (in.ConsumeBool())
        text += in.ConsumeBool() ? "\r" : ", 0x100000";
    return text;
}

void checkEntry(const dlp::FlashDevice& entry)
{
    const auto& starts = entry.sectorStarts;
    if (!std::is_sorted(starts.begin(), starts.end())
        || std::adjacent_find(starts.begin(), starts.end()) != starts.end()
        || std::find(starts.begin(), starts.end(), dlp::firmwareStart) == starts.end())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Talvo::Fuzz::silenceLogging();
    FuzzedDataProvider in(data, size);

    // A false choice (what an exhausted input gives) is the ordinary case, so that every input
    // is near a complete flash: the chip's ids, the chip's own entry, an image of a usual size.
    const std::uint16_t manufacturerId = in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>() : 0x00AA;
    const std::uint16_t deviceId = in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>() : 0x1234;
    std::string parameters;
    const bool chipEntryFirst = !in.ConsumeBool();
    if (chipEntryFirst)
        parameters += chipEntry;
    for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
        const std::string text = line(in, manufacturerId, deviceId);
        if (const auto entry = dlp::parseFlashDeviceLine(text))
            checkEntry(*entry);
        parameters += text + "\n";
    }
    if (!chipEntryFirst && !in.ConsumeBool())
        parameters += chipEntry;
    const std::size_t imageSize = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 0x80000)
                                                   : sizes[in.ConsumeIntegralInRange<std::size_t>(0, sizes.size() - 1)];
    const DLPC350Fault fault = faults[in.ConsumeIntegralInRange<std::size_t>(0, faults.size() - 1)];
    const std::uint16_t faultCode = codes[in.ConsumeIntegralInRange<std::size_t>(0, codes.size() - 1)];
    const int faultTimes = in.ConsumeIntegralInRange(-1, 3);
    const int faultSkip = in.ConsumeIntegralInRange(0, 300);
    const int busyPolls = in.ConsumeIntegralInRange(0, 5);
    const auto reenumeration = std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 12000));
    const std::uint32_t checksumError = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<std::uint32_t>() : 0;

    const auto paramsPath = folder() / "TalvoFlashParams.txt";
    const auto imagePath = folder() / "image.bin";
    std::ofstream(paramsPath, std::ios::binary) << parameters;
    // The image depends on its size alone; it is written again only when that changes.
    static std::vector<std::uint8_t> image;
    if (image.size() != imageSize || !std::filesystem::exists(imagePath)) {
        image = firmwareImage(imageSize, "TALVO 0.9.22");
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    // Simulated time: a sleep moves the clock on at once.
    std::atomic<long> now{1'000'000};
    SimulatedControllers controllers;
    SimulatedDLPC350& controller = controllers.controller(0);
    controller.setClock([&] { return std::chrono::milliseconds(now.load()); });
    controller.setReenumerationDelay(reenumeration);
    std::vector<std::uint8_t> bootloader(0x20000);
    for (std::size_t i = 0; i < bootloader.size(); ++i)
        bootloader[i] = static_cast<std::uint8_t>(i * 7 + 3);
    controller.update([&](DLPC350State& s) {
        std::copy(bootloader.begin(), bootloader.end(), s.flash.bytes.begin());
        // The oracle, not the simulator, guards the bootloader.
        s.flash.protectedBelow = 0;
        s.flash.manufacturerId = manufacturerId;
        s.flash.deviceId = deviceId;
        s.flash.busyPolls = busyPolls;
        s.flash.checksumError = checksumError;
    });
    if (in.ConsumeBool())
        controller.inject(
            fault, faultCode == 0 ? std::nullopt : std::optional<std::uint16_t>(faultCode), faultTimes, faultSkip);

    dlp::LCr4500::Hooks hooks;
    hooks.sleep = [&](std::chrono::milliseconds d) { now += d.count(); };
    hooks.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now.load())); };
    hooks.flashReadyLimit = std::chrono::milliseconds(500);
    dlp::LCr4500 lcr(hooks);
    lcr.connect("");
    const dlp::ReturnCode result = lcr.flashControllerFirmware(
        imagePath.string(), paramsPath.string(), [](const std::string&, std::uint32_t step, std::uint32_t total) {
            if (step > total)
                std::abort();
        });

    controller.inspect([&](const DLPC350State& s) {
        if (!std::equal(bootloader.begin(), bootloader.end(), s.flash.bytes.begin()))
            std::abort();
        if (!result.hasErrors()
            && (s.mode != DLPC350Mode::Application || s.flash.overrun
                || !std::equal(image.begin() + 0x20000, image.end(), s.flash.bytes.begin() + 0x20000)))
            std::abort();
    });
    return 0;
}
