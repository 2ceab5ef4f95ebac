/*
 * Manages the link to one controller and flashes its firmware. flashControllerFirmware() admits
 * one run at a time and leaves the work to runFlash(), which checks the files, moves the
 * controller to its bootloader, identifies the flash chip, erases, uploads, compares checksums and
 * reboots. The small command wrappers return -1 without a device, so a lost link looks like a
 * failed command. While a run is in progress connect() and disconnect() refuse, except in the
 * phases where the run itself reconnects. Pauses and time come from the hooks, so a caller can
 * replace them.
 */
#include "LCr4500.h"

#include "DLPC350Commands.h"
#include "DLPC350MultiUSB.h"

#include <LightCrafter/HidBackend.h>

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

namespace dlp {

namespace {

constexpr std::uint8_t flashBusyBit = DLPC350::flashBusyBit;

} // namespace

std::string listToText(const std::vector<std::string>& entries)
{
    std::string text;
    for (const auto& entry : entries)
        text += entry + "\n";
    // Removes the newline after the last entry; an empty list gives an empty text.
    boost::algorithm::trim(text);
    return text;
}

LCr4500::LCr4500() : LCr4500(Hooks{}) {}

// Empty hooks get the real sleep and clock here, because the rest of the class calls them without
// testing.
LCr4500::LCr4500(Hooks given) : hooks(std::move(given))
{
    if (!hooks.sleep)
        hooks.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    if (!hooks.clock)
        hooks.clock = [] { return std::chrono::steady_clock::now(); };
}

LCr4500::~LCr4500() = default;

// True during a run, except while runFlash() has set plannedReconnection for its own disconnect
// and connect.
bool LCr4500::refusesConnectionChange() const { return inProgress.test() && !plannedReconnection; }

ReturnCode LCr4500::connect(const std::string& deviceIdentifier)
{
    ReturnCode result;
    if (refusesConnectionChange()) {
        result.addError("LCR4500_FIRMWARE_UPLOAD_IN_PROGRESS");
        return result;
    }
    // The old link goes first, so a connect that fails leaves no device at all and isConnected()
    // is then false.
    device.reset();
    // Kept as given, not as the path found below, because runFlash() passes it to connect() again
    // after each restart. A caller that names a path needs the controller to come back under that
    // same path.
    identifier = deviceIdentifier;
    // Re-enumeration gives the controller a new path, so an empty identifier looks it up again.
    const auto paths = Talvo::Hid::backend()->enumerate(DLPC350MultiUSB::vendorId, DLPC350MultiUSB::productId);
    std::string path = deviceIdentifier;
    if (deviceIdentifier.empty()) {
        if (paths.empty()) {
            result.addError("LCR4500_DEVICE_NOT_FOUND");
            return result;
        }
        if (paths.size() > 1) {
            result.addError("LCR4500_MORE_THAN_ONE_DEVICE_FOUND");
            return result;
        }
        path = paths.front();
    } else if (std::find(paths.begin(), paths.end(), deviceIdentifier) == paths.end()) {
        result.addError("LCR4500_DEVICE_NOT_FOUND");
        return result;
    }
    device = DLPC350MultiUSB::create(path, {}, false);
    if (!device)
        result.addError("LCR4500_UNABLE_TO_CONNECT");
    return result;
}

ReturnCode LCr4500::disconnect()
{
    ReturnCode result;
    if (refusesConnectionChange()) {
        result.addError("LCR4500_FIRMWARE_UPLOAD_IN_PROGRESS");
        return result;
    }
    device.reset();
    return result;
}

// Opens each listed controller for one status read and keeps the paths of those that answer it.
// The device object lives for one turn of the loop, so no link is held afterwards.
std::vector<std::string> LCr4500::controllersInProgrammingMode()
{
    std::vector<std::string> found;
    for (const auto& path : Talvo::Hid::backend()->enumerate(DLPC350MultiUSB::vendorId, DLPC350MultiUSB::productId)) {
        // Taken by another program, or gone since the listing: not ours to count.
        const auto device = DLPC350MultiUSB::create(path, {}, false);
        std::uint8_t status = 0;
        // The application firmware refuses the bootloader's status read.
        if (device && DLPC350::readBootloaderStatus(device->context(), status) >= 0)
            found.push_back(path);
    }
    return found;
}

bool LCr4500::isConnected() { return device && device->isResponding(); }

int LCr4500::enterProgrammingMode() { return device ? DLPC350::enterProgrammingMode(device->context()) : -1; }

int LCr4500::exitProgrammingMode() { return device ? DLPC350::exitProgrammingMode(device->context()) : -1; }

int LCr4500::getFlashManufacturerId(std::uint16_t& id)
{
    return device ? DLPC350::readFlashManufacturerId(device->context(), id) : -1;
}

int LCr4500::getFlashDeviceId(std::uint16_t& id)
{
    return device ? DLPC350::readFlashDeviceId(device->context(), id) : -1;
}

int LCr4500::setFlashType(std::uint8_t type) { return device ? DLPC350::setFlashType(device->context(), type) : -1; }

int LCr4500::setFlashAddress(std::uint32_t address)
{
    return device ? DLPC350::setFlashAddress(device->context(), address) : -1;
}

int LCr4500::eraseSector() { return device ? DLPC350::eraseFlashSector(device->context()) : -1; }

// Polls the bootloader until the busy bit clears and returns 0. A lost device, a failed status
// read or a passed deadline gives -1, which callers treat as a failed operation.
int LCr4500::waitUntilFlashReady()
{
    const auto deadline = hooks.clock() + hooks.flashReadyLimit;
    for (;;) {
        std::uint8_t status = 0;
        if (!device || DLPC350::readBootloaderStatus(device->context(), status) < 0)
            return -1;
        if (!(status & flashBusyBit))
            return 0;
        // Tested after the status read, so even a limit of zero reads the status once, and a flash
        // that became ready during the last pause still counts as ready.
        if (hooks.clock() >= deadline)
            return -1;
        hooks.sleep(hooks.flashPollPause);
    }
}

int LCr4500::setUploadSize(std::uint32_t size)
{
    return device ? DLPC350::setFlashUploadSize(device->context(), size) : -1;
}

// Returns how many bytes were taken, which may be fewer than bytesLeft; the caller moves on by
// that number and calls again.
int LCr4500::uploadData(const std::uint8_t* data, std::uint32_t bytesLeft)
{
    return device ? DLPC350::uploadFlashData(device->context(), data, bytesLeft) : -1;
}

int LCr4500::calculateChecksum() { return device ? DLPC350::calculateFlashChecksum(device->context()) : -1; }

int LCr4500::getChecksum(std::uint32_t& checksum)
{
    return device ? DLPC350::readFlashChecksum(device->context(), checksum) : -1;
}

void LCr4500::debug(const std::string& text) const
{
    if (debugSink)
        debugSink(text);
}

void LCr4500::sleep(std::chrono::milliseconds duration) const { hooks.sleep(duration); }

ReturnCode LCr4500::flashControllerFirmware(
    const std::string& firmwarePath, const std::string& flashParametersPath, const Progress& progress)
{
    // Tests and claims in one atomic step, so of two simultaneous callers only one gets through.
    // The refused caller must not clear the flag, which belongs to the running flash.
    if (inProgress.test_and_set()) {
        debug("Cannot upload firmware because upload already in progress");
        ReturnCode result;
        result.addError("LCR4500_FIRMWARE_UPLOAD_IN_PROGRESS");
        return result;
    }
    ReturnCode result = runFlash(firmwarePath, flashParametersPath, progress);
    // runFlash() can return while a planned reconnection is still open, so the exception is closed
    // here for every outcome, before the next run can start.
    plannedReconnection = false;
    inProgress.clear();
    // The final step is reported only on success. Before it, preparation reports 0, erasing 100 to
    // 200, writing 200 to 400 and verifying 400.
    if (!result.hasErrors())
        progress("Firmware was flashed successfully", 500, totalSteps);
    return result;
}

ReturnCode LCr4500::runFlash(
    const std::string& firmwarePath, const std::string& flashParametersPath, const Progress& progress)
{
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    ReturnCode result;
    auto fail = [&](const char* error) {
        result.addError(error);
        return result;
    };
    // Selects the overloads that do not throw: a path that cannot be examined counts as no regular
    // file.
    std::error_code ignored;

    debug("Checking that firmware file " + firmwarePath + " exists...");
    progress("Preparing device for firmware installation", 0, totalSteps);
    if (!fs::is_regular_file(firmwarePath, ignored)) {
        debug("Firmware file " + firmwarePath + " NOT found");
        return fail("LCR4500_FIRMWARE_FILE_NOT_FOUND");
    }
    firmwareFile = firmwarePath;

    debug("Checking that flash parameters file " + flashParametersPath + " exists...");
    if (!fs::is_regular_file(flashParametersPath, ignored)) {
        debug("Flash parameters file " + flashParametersPath + " NOT found");
        return fail("LCR4500_FIRMWARE_FLASH_PARAMETERS_FILE_NOT_FOUND");
    }
    erasePercent = 0;
    uploadPercent = 0;
    std::uint32_t checksum = 0;

    // An image must hold firmware beyond the bootloader's area and fit some chip the parameter
    // file knows; both are checked before the controller is touched.
    const std::uintmax_t fileSize = fs::file_size(firmwarePath, ignored);
    // An image of exactly 0x20000 bytes is refused, and one more byte is enough. The later code
    // relies on this: the upload size stays above zero, so its subtraction cannot wrap and the
    // percentage never divides by zero.
    if (ignored || fileSize <= firmwareStart) {
        debug("Firmware file " + firmwarePath + " holds nothing beyond address 0x20000");
        return fail("LCR4500_FIRMWARE_FILE_TOO_SMALL");
    }
    {
        std::ifstream parameters(flashParametersPath);
        const auto devices = readFlashDevices(parameters);
        // A size of 0 means that the line gave none, so a single such entry prevents a refusal
        // here. This is only a first sieve: with chips of 4 MB and 16 MB an 8 MB image passes, and
        // is refused after the chip is identified if that is the 4 MB one.
        const bool allSized = !devices.empty()
            && std::all_of(devices.begin(), devices.end(), [](const FlashDevice& d) { return d.size > 0; });
        const bool fitsSome = std::any_of(
            devices.begin(), devices.end(), [&](const FlashDevice& d) { return d.size == 0 || fileSize <= d.size; });
        if (allSized && !fitsSome) {
            debug("Firmware file " + firmwarePath + " is larger than every flash device in " + flashParametersPath);
            return fail("LCR4500_FIRMWARE_FILE_TOO_LARGE");
        }
    }
    // The upload size goes to the controller as a 32-bit number, so a larger remainder would be
    // cut short by the cast further down.
    if (fileSize - firmwareStart > 0xFFFFFFFFu) {
        debug("Firmware file " + firmwarePath + " is larger than any flash device");
        return fail("LCR4500_FIRMWARE_FILE_TOO_LARGE");
    }

    // The whole image is in memory and checked before the controller is touched: a read that
    // fails after the erase would leave the controller erased, in its bootloader.
    debug("Allocating memory for firmware image...");
    std::vector<std::uint8_t> image;
    try {
        image.resize(static_cast<std::size_t>(fileSize));
    } catch (const std::bad_alloc&) {
        debug("Allocating memory for firmware image FAILED");
        return fail("LCR4500_FIRMWARE_MEMORY_ALLOCATION_FAILED");
    }
    debug("Loading firmware image " + firmwarePath + " into memory...");
    {
        std::ifstream file(firmwarePath, std::ios::binary);
        file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // A file that shrank or grew since its size was taken is not the image that was checked.
        const bool whole = file && file.gcount() == static_cast<std::streamsize>(image.size())
            && file.peek() == std::ifstream::traits_type::eof();
        if (!whole) {
            debug("Loading firmware image " + firmwarePath + " FAILED");
            return fail("LCR4500_FIRMWARE_FILE_READ_FAILED");
        }
    }

    debug("Checking that device is connected...");
    if (!isConnected())
        return fail("LCR4500_NOT_CONNECTED");

    debug("Putting device in programming mode...");
    if (enterProgrammingMode() < 0) {
        debug("Device did NOT enter programming mode");
        return fail("LCR4500_UNABLE_TO_ENTER_PROGRAMMING_MODE");
    }

    // Lets disconnect() and connect() through while the controller restarts; without it both would
    // refuse because this run is in progress.
    plannedReconnection = true;
    debug("Waiting for 5 seconds...");
    sleep(5000ms);
    debug("Disconnecting device...");
    disconnect();
    debug("Device disconnected");
    debug("Waiting for 5 seconds...");
    sleep(5000ms);
    debug("Connecting to device...");
    // The result is not needed: a failed connect leaves no device, which the next test finds.
    connect(identifier);
    if (!isConnected())
        return fail("LCR4500_NOT_CONNECTED");

    debug("Connected");
    debug("Waiting for 5 seconds...");
    sleep(5000ms);
    // From here to the exit command the link must not change, so connect() and disconnect() refuse
    // again during the erase and the upload.
    plannedReconnection = false;

    debug("Putting device in programming mode...");
    if (enterProgrammingMode() < 0) {
        debug("Device did NOT enter programming mode");
        return fail("LCR4500_UNABLE_TO_ENTER_PROGRAMMING_MODE");
    }

    debug("Retrieving flash manufacturer and device IDs from connected device...");
    // All zeros or all ones are a bus that did not answer, not a chip.
    auto idFailed = [](std::uint16_t id) { return id == 0x0000 || id == 0xFFFF; };
    if (getFlashManufacturerId(manufacturerId) < 0 || idFailed(manufacturerId)) {
        debug("Retrieving flash manufacturer ID FAILED");
        return fail("LCR4500_GET_FLASH_MANUFACTURER_ID_FAILED");
    }
    if (getFlashDeviceId(deviceId) < 0 || idFailed(deviceId)) {
        debug("Retrieving flash device ID FAILED");
        return fail("LCR4500_GET_FLASH_DEVICE_ID_FAILED");
    }

    {
        std::ifstream parameters(flashParametersPath);
        debug("Searching for flash device parameters in " + flashParametersPath + "...");
        // Takes the first usable entry for the chip. The parser lets an entry through only with a
        // sector starting at the firmware address, and the erase range below depends on that.
        matched = findFlashDevice(parameters, manufacturerId, deviceId, [&](const std::string&) { debug("..."); });
    }
    if (!matched) {
        debug("Flash device parameters NOT found");
        return fail("LCR4500_FLASHDEVICE_PARAMETERS_NOT_FOUND");
    }
    debug("Flash device parameters found");
    // The exact size test, now against the chip that answered. It comes before the first erase, so
    // a refusal leaves the flash contents as they were.
    if (matched->size > 0 && fileSize > matched->size) {
        debug("Firmware file " + firmwarePath + " is larger than flash device " + matched->device);
        return fail("LCR4500_FIRMWARE_FILE_TOO_LARGE");
    }
    debug("Waiting 1 second...");
    sleep(1000ms);
    debug("Determining amount of memory needed for firmware file...");

    const auto& starts = matched->sectorStarts;
    // A sector starts exactly at the firmware address, so this is the sector beginning there and
    // the bootloader's sectors below it stay out of the loop.
    const long first = sectorIndex(starts, firmwareStart);
    long last = sectorIndex(starts, fileSize);
    // The image ends one byte before fileSize. With starts 0, 0x20000 and 0x40000 a file of
    // 0x40000 bytes gives index 2, although its last byte is at 0x3FFFF, so sector 2 is spared.
    // One byte more and it is erased too. The result is never below first, because the file
    // reaches beyond the firmware address.
    if (fileSize == starts[static_cast<std::size_t>(last)])
        --last;

    setFlashType(matched->type);
    progress("Erasing flash", 100, totalSteps);
    debug("Erasing flash sectors " + std::to_string(first) + " to " + std::to_string(last) + "...");
    for (long i = first; i <= last; ++i) {
        setFlashAddress(starts[static_cast<std::size_t>(i)]);
        // Each sector has to be finished before the next is addressed, so the wait is part of the
        // erase and its failure counts as an erase failure.
        if (eraseSector() < 0 || waitUntilFlashReady() < 0) {
            debug("Flash sector " + std::to_string(i) + " FAILED to erase");
            return fail("LCR4500_FIRMWARE_FLASH_ERASE_FAILED");
        }
        // One sector after the firmware address gives a last index of 0 when the table starts there.
        const auto percentage = static_cast<std::uint32_t>(i * 100 / std::max(last, 1L));
        // With sectors 1 to 4 the values are 25, 50, 75 and 100, reported as steps 125 to 200.
        erasePercent = percentage;
        debug("Flash erase " + std::to_string(percentage) + "% complete");
        progress("Erasing flash", 100 + percentage, totalSteps);
    }
    erasePercent = 100;
    debug("Erasing flash sectors complete");

    const auto total = static_cast<std::uint32_t>(fileSize - firmwareStart);
    // Address and size are set once for the whole upload; the loop then sends consecutive pieces
    // without addressing them.
    setFlashAddress(firmwareStart);
    setUploadSize(total);
    debug("Starting to upload firmware to device...");
    progress("Writing firmware data to flash", 200, totalSteps);
    std::uint32_t left = total;
    while (left > 0) {
        // The first 0x20000 bytes of the image are skipped, as they belong to the bootloader's
        // area. With a total of 1000 and 400 left, the next byte is at offset 0x20000 + 600.
        const std::uint8_t* next = image.data() + firmwareStart + (total - left);
        const int taken = uploadData(next, left);
        // Nothing taken would never end the loop.
        if (taken <= 0 || static_cast<std::uint32_t>(taken) > left) {
            image = {};
            debug("Firmware upload FAILED");
            return fail("LCR4500_FIRMWARE_UPLOAD_FAILED");
        }
        // Sums just the bytes the controller took, since the rest of the piece is sent again in
        // the next turn. The sum wraps at 32 bits: bytes 0xFF and 0x02 give 257.
        for (int b = 0; b < taken; ++b)
            checksum += next[b];
        left -= static_cast<std::uint32_t>(taken);
        // Multiplied in 64 bits, because 50,000,000 bytes times 100 no longer fits in 32.
        const auto q = static_cast<std::uint32_t>(std::uint64_t(total - left) * 100 / total);
        // Many pieces share one percentage, so a report goes out only when it changes. At 50% the
        // step is 200 + 2 * 50 = 300.
        if (q != uploadPercent) {
            uploadPercent = q;
            debug("Uploading firmware image " + std::to_string(q) + "% complete");
            progress("Writing firmware data to flash", 200 + 2 * q, totalSteps);
        }
    }

    progress("Verifying that the firmware was flashed correctly", 400, totalSteps);
    debug("Verifying checksum...");
    if (calculateChecksum() < 0) {
        debug("Checksum verification FAILED");
        return fail("LCR4500_FIRMWARE_CHECKSUM_VERIFICATION_FAILED");
    }
    debug("Device calculating checksum...");
    std::uint32_t received = 0;
    // The controller works on the sum after the command has returned, so the value is read only
    // once the busy bit has cleared.
    if (waitUntilFlashReady() < 0 || getChecksum(received) < 0) {
        debug("Checksum verification FAILED");
        return fail("LCR4500_FIRMWARE_CHECKSUM_VERIFICATION_FAILED");
    }
    // A mismatch returns before the exit command, so the controller is left in programming mode,
    // where the updater can still find it.
    if (received != checksum) {
        debug("Checksum mismatch");
        debug("Expected = " + std::to_string(checksum));
        debug("Received = " + std::to_string(received));
        return fail("LCR4500_FIRMWARE_CHECKSUM_MISMATCH");
    }

    debug("Exiting programming mode...");
    // A lost exit command leaves the controller in its bootloader, which reconnects as well:
    // the run must not report that as a flashed firmware.
    const bool exited = exitProgrammingMode() >= 0;
    image = {};
    if (!exited) {
        debug("Device did NOT leave programming mode");
        return fail("LCR4500_UNABLE_TO_EXIT_PROGRAMMING_MODE");
    }
    debug("Device rebooting...");
    debug("Waiting 5 seconds...");
    // Opens the exception again for the reboot. It stays open until flashControllerFirmware()
    // resets it after the return.
    plannedReconnection = true;
    debug("Disconnecting device...");
    disconnect();
    debug("Waiting 5 seconds...");
    sleep(10000ms);
    debug("Connecting to device...");
    connect(identifier);
    sleep(2000ms);

    // By now the checksums have matched, so a failure here concerns the link after the reboot, not
    // the data written. It is still an error, and the success step is not reported.
    if (!isConnected())
        return fail("LCR4500_NOT_CONNECTED");
    debug("Connected");
    debug("Firmware upload complete");
    return result;
}

} // namespace dlp
