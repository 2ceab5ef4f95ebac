#pragma once

#include "FlashParameters.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DLPC350MultiUSB;

namespace dlp {

// What an operation reports: error identifiers and warnings; no errors means success.
struct ReturnCode {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    bool hasErrors() const { return !errors.empty(); }
    void addError(std::string error) { errors.push_back(std::move(error)); }
};

// Every entry followed by a line end, the whole text trimmed.
std::string listToText(const std::vector<std::string>& entries);

// The projector's DLPC350 controller as the firmware updater drives it: connection over the
// process's HID backend, the bootloader commands and the flashing procedure. One run of the
// procedure at a time; while it runs, connect and disconnect refuse other callers.
class LCr4500 {
public:
    // message, current step, total steps (always 500)
    using Progress = std::function<void(const std::string&, std::uint32_t, std::uint32_t)>;

    // Waits and time; tests pass their own so that a run takes no real time.
    struct Hooks {
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<std::chrono::steady_clock::time_point()> clock;
        // The longest wait for the flash to finish an erase or a checksum.
        std::chrono::milliseconds flashReadyLimit{60000};
        // Between two status polls while the flash is busy.
        std::chrono::milliseconds flashPollPause{10};
    };

    static constexpr std::uint32_t totalSteps = 500;

    LCr4500();
    explicit LCr4500(Hooks hooks);
    ~LCr4500();
    LCr4500(const LCr4500&) = delete;
    LCr4500& operator=(const LCr4500&) = delete;

    // An empty identifier connects to the one controller attached and refuses when there are
    // several, since it could not tell which belongs to the camera. A controller in programming
    // mode connects too.
    ReturnCode connect(const std::string& deviceIdentifier);
    ReturnCode disconnect();
    // The attached controllers that answer as their bootloader, as a flash that did not finish
    // leaves them: they refuse the firmware-tag read, so the camera API does not list them.
    static std::vector<std::string> controllersInProgrammingMode();
    // Whether the controller answers.
    bool isConnected();
    // The identifier of the last connection, for reconnecting.
    std::string deviceIdentifier() const { return identifier; }

    int enterProgrammingMode();
    int exitProgrammingMode();
    int getFlashManufacturerId(std::uint16_t& id);
    int getFlashDeviceId(std::uint16_t& id);
    int setFlashType(std::uint8_t type);
    int setFlashAddress(std::uint32_t address);
    int eraseSector();
    // 0 once the flash is ready, -1 when the status cannot be read or the limit has passed.
    int waitUntilFlashReady();
    int setUploadSize(std::uint32_t size);
    // The count of bytes taken, or -1.
    int uploadData(const std::uint8_t* data, std::uint32_t bytesLeft);
    int calculateChecksum();
    int getChecksum(std::uint32_t& checksum);

    // Lines of the debug output go to the sink while one is set.
    void setDebugOutput(std::function<void(const std::string&)> sink) { debugSink = std::move(sink); }
    void debug(const std::string& text) const;
    void sleep(std::chrono::milliseconds duration) const;

    // Writes the firmware image into the controller's flash (see the implementation for the
    // steps); failures only in the result's error list.
    ReturnCode flashControllerFirmware(
        const std::string& firmwarePath, const std::string& flashParametersPath, const Progress& progress);

    std::uint32_t erasePercentage() const { return erasePercent; }
    std::uint32_t uploadPercentage() const { return uploadPercent; }
    const std::optional<FlashDevice>& flashDevice() const { return matched; }

private:
    ReturnCode runFlash(
        const std::string& firmwarePath, const std::string& flashParametersPath, const Progress& progress);
    bool refusesConnectionChange() const;

    Hooks hooks;
    std::unique_ptr<DLPC350MultiUSB> device;
    std::string identifier;
    std::function<void(const std::string&)> debugSink;

    std::atomic_flag inProgress;
    std::atomic<bool> plannedReconnection{false};
    std::uint16_t manufacturerId = 0;
    std::uint16_t deviceId = 0;
    std::optional<FlashDevice> matched;
    std::atomic<std::uint32_t> erasePercent{0};
    std::atomic<std::uint32_t> uploadPercent{0};
    std::string firmwareFile;
};

} // namespace dlp
