#include <LightCrafter/LightCrafter4500.h>

#include "DLPC350Commands.h"
#include "DLPC350MultiUSB.h"
#include "EepromRecordStore.h"
#include "PatternSequences.h"
#include "ProjectorLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <cmath>
#include <exception>
#include <iostream>

namespace Talvo {

namespace {

std::string versionText(std::uint32_t word)
{
    return Projector::format("%d.%d.%d", int(word >> 24), int((word >> 16) & 0xFF), int(word & 0xFFFF));
}

std::uint8_t complement(std::uint8_t value) { return static_cast<std::uint8_t>(255 - value); }

} // namespace

LightCrafter4500::LightCrafter4500(const ProjectorTiming& timing) : timing(timing) {}

// Sends nothing: the controller keeps showing what it shows.
LightCrafter4500::~LightCrafter4500() = default;

std::shared_ptr<LightCrafter4500> LightCrafter4500::create(const std::string& path, const ProjectorTiming& timing)
{
    auto projector = std::make_shared<LightCrafter4500>(timing);
    std::lock_guard lock(projector->mutex);
    projector->connectToPath(path);
    return projector;
}

std::vector<std::string> LightCrafter4500::findUnusedProjectors(const ProjectorTiming& timing)
{
    return DLPC350MultiUSB::enumerateOpenable(timing);
}

void LightCrafter4500::connectToUsbPath(const std::string& usbPath)
{
    std::lock_guard lock(mutex);
    connectToPath(usbPath);
}

void LightCrafter4500::setUsbPath(const std::string& usbPath)
{
    std::lock_guard lock(mutex);
    path = usbPath;
}

std::string LightCrafter4500::usbPath() const
{
    std::lock_guard lock(mutex);
    return path;
}

void LightCrafter4500::connectToPath(const std::string& usbPath)
{
    if (usbPath.empty())
        throw RuntimeException("Failed to find any projector to initialize.");
    if (connected)
        closeConnection();
    // An earlier device still holds its lock on the controller until it is gone.
    store.reset();
    context = nullptr;
    device.reset();
    // What this object knew of the controller may be gone with it (a controller unplugged and
    // plugged in again starts afresh): the next use sets the sequence and the fans up again.
    currentSequence = Projector::noPatternSequence;
    patterns = 0;
    running = false;
    lastMainFanSpeed = 0;
    lastAuxiliaryFanSpeed = 0;
    device = DLPC350MultiUSB::create(usbPath, timing);
    if (!device)
        throw RuntimeException("Failed to establish a connection to the projector.");
    context = &device->context();
    store = std::make_unique<Projector::EepromRecordStore>(*context);
    path = usbPath;
    connected = device->isResponding();
    if (!connected)
        throw RuntimeException("Failed to establish a connection to the projector.");
}

void LightCrafter4500::connectOrReconnect()
{
    if (!path.empty()) {
        connectToPath(path);
        return;
    }
    const auto paths = findUnusedProjectors(timing);
    if (paths.empty())
        throw RuntimeException("Failed to find any projector to initialize.");
    connectToPath(paths.front());
}

void LightCrafter4500::closeConnection()
{
    if (!connected)
        return;
    store.reset();
    context = nullptr;
    device.reset();
    connected = false;
}

void LightCrafter4500::connect()
{
    std::lock_guard lock(mutex);
    connectOrReconnect();
}

bool LightCrafter4500::isConnected()
{
    try {
        std::lock_guard lock(mutex);
        if (connected)
            return device->isResponding();
        connectOrReconnect();
        const bool answered = connected;
        closeConnection();
        return answered;
    } catch (...) {
        return false;
    }
}

// Every step runs, so the connection is closed even when the controller no longer answers;
// the first failure is passed on.
void LightCrafter4500::disconnect()
{
    std::exception_ptr firstFailure;
    auto step = [&](auto&& operation) {
        try {
            operation();
        } catch (const std::exception& e) {
            if (firstFailure)
                Projector::logQuietly(Projector::Warning, __FILE__, __LINE__,
                    std::string("While disconnecting the projector: ") + e.what());
            else
                firstFailure = std::current_exception();
        }
    };
    if (hardwareRevision >= 3) {
        step([this] { setAuxiliaryFanSpeed(0); });
        step([this] { setFanSpeed(0); });
    }
    step([this] { stopPatternSequence(); });
    {
        std::lock_guard lock(mutex);
        closeConnection();
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

void LightCrafter4500::requireInitialized() const
{
    if (!connected)
        throw LogicException("Attempted to execute an operation on a projector that hasn't been initialized.");
}

void LightCrafter4500::requireDevice() const
{
    if (!context)
        throw RuntimeException(
            "Attempted to execute a projector command without having a valid reference to a projector device.");
    if (!device)
        throw RuntimeException("Attempted to execute a projector command without having a valid USB connection.");
}

void LightCrafter4500::setPatternDisplayAction(std::uint8_t action)
{
    static const char* const failures[] = {
        "Failed to stop pattern display on the projector.",
        "Failed to pause pattern display on the projector.",
        "Failed to start pattern display on the projector.",
    };
    if (action > 2)
        throw ArgumentOutOfRangeException("action", int(action), 0, 2);
    requireDevice();
    if (DLPC350::setPatternDisplay(*context, action) < 0)
        throw DLPCException(failures[action]);
    running = action == 2;
}

void LightCrafter4500::stopPatternSequence()
{
    std::lock_guard lock(mutex);
    requireInitialized();
    setPatternDisplayAction(0);
}

void LightCrafter4500::pausePatternSequence()
{
    std::lock_guard lock(mutex);
    requireInitialized();
    setPatternDisplayAction(1);
}

void LightCrafter4500::startPatternSequence()
{
    std::lock_guard lock(mutex);
    requireInitialized();
    setPatternDisplayAction(2);
}

void LightCrafter4500::setRevision(int revision)
{
    std::uint8_t red = 173, green = 217, blue = 204;
    {
        std::lock_guard lock(mutex);
        requireInitialized();
        hardwareRevision = revision;
        if (revision > 2) {
            red = 113;
            green = 75;
            blue = 70;
        }
    }
    setMaxLedCurrents(red, green, blue);
}

// A projector left disconnected (after a failed reconnect) connects again: the connection test
// alone would find the controller and leave the projector without a device.
void LightCrafter4500::ensureConnected()
{
    if (!connected || !isConnected())
        connect();
}

void LightCrafter4500::firmwareVersions(int& major, int& minor, int& patch)
{
    ensureConnected();
    std::lock_guard lock(mutex);
    requireDevice();
    std::uint32_t app = 0, api = 0, swConfig = 0, seqConfig = 0;
    if (DLPC350::readVersion(*context, app, api, swConfig, seqConfig) < 0)
        throw DLPCException("Failed to retrieve version information about various projector firmware components.");
    major = int(app >> 24);
    minor = int((app >> 16) & 0xFF);
    patch = int(app & 0xFFFF);
}

std::string LightCrafter4500::firmwareVersionString()
{
    int major = 0, minor = 0, patch = 0;
    firmwareVersions(major, minor, patch);
    return Projector::format("%d.%d.%d", major, minor, patch);
}

std::string LightCrafter4500::readFirmwareLabel()
{
    requireDevice();
    char label[33] = {};
    if (DLPC350::readFirmwareTag(*context, label) < 0)
        throw DLPCException("Failed to read the projector's firmware label information.");
    return label;
}

std::string LightCrafter4500::firmwareTag()
{
    ensureConnected();
    std::lock_guard lock(mutex);
    return readFirmwareLabel();
}

void LightCrafter4500::logVersions()
{
    ensureConnected();
    std::lock_guard lock(mutex);
    requireDevice();
    std::uint32_t app = 0, api = 0, swConfig = 0, seqConfig = 0;
    if (DLPC350::readVersion(*context, app, api, swConfig, seqConfig) < 0)
        throw DLPCException("Failed to retrieve version information about various projector firmware components.");
    requireDevice();
    std::uint32_t firmware = 0;
    if (DLPC350::readControllerWord(*context, firmware) < 0)
        throw DLPCException("Failed to retrieve the version of the projector's firmware.");
    const std::string label = readFirmwareLabel();
    std::cout << "App ver: " << versionText(app) << "\n"
              << "API ver: " << versionText(api) << "\n"
              << "SW Config: " << versionText(swConfig) << "\n"
              << "Seq Config: " << versionText(seqConfig) << "\n"
              << "Firmware: " << versionText(firmware) << "\n"
              << "Firmware label: " << label << "\n";
}

// The controller holds each current as 255 minus the current.
void LightCrafter4500::readLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue)
{
    std::lock_guard lock(mutex);
    requireInitialized();
    requireDevice();
    std::uint8_t r = 0, g = 0, b = 0;
    if (DLPC350::readLedCurrents(*context, r, g, b) < 0)
        throw DLPCException("Failed to read the currents of the projector's LEDs.");
    red = complement(r);
    green = complement(g);
    blue = complement(b);
}

void LightCrafter4500::applyLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    std::lock_guard lock(mutex);
    requireInitialized();
    requireDevice();
    if (DLPC350::writeLedCurrents(*context, complement(red), complement(green), complement(blue)) < 0)
        throw DLPCException("Failed to update the currents of the projector's LEDs.");
    requireDevice();
    if (DLPC350::setLedPwmInvert(*context, 0) < 0)
        throw DLPCException("Failed to set the LED PWM singal polarity of the projector.");
    requireDevice();
    if (DLPC350::setLedEnables(*context, false, true, true, true) < 0)
        throw DLPCException("Failed to set the enable state of the projector's LEDs.");
}

void LightCrafter4500::maxLedCurrents(std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue)
{
    const std::uint32_t currents = maximumCurrents;
    red = static_cast<std::uint8_t>(currents);
    green = static_cast<std::uint8_t>(currents >> 8);
    blue = static_cast<std::uint8_t>(currents >> 16);
}

void LightCrafter4500::setMaxLedCurrents(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    std::lock_guard lock(mutex);
    maximumCurrents = std::uint32_t(red) | std::uint32_t(green) << 8 | std::uint32_t(blue) << 16;
}

void LightCrafter4500::setLedCurrents(float brightness)
{
    // Outside 0 to 1 a current would not fit its byte.
    if (!(brightness >= 0.0f && brightness <= 1.0f))
        throw ArgumentOutOfRangeException("brightness", brightness, 0.0f, 1.0f);
    std::uint8_t maxRed = 0, maxGreen = 0, maxBlue = 0;
    maxLedCurrents(maxRed, maxGreen, maxBlue);
    const auto scaled = [brightness](std::uint8_t maximum) {
        return static_cast<std::uint8_t>(std::trunc(float(maximum) * brightness));
    };
    const std::uint8_t red = scaled(maxRed), green = scaled(maxGreen), blue = scaled(maxBlue);
    Projector::log(Projector::Debug, __FILE__, __LINE__,
        Projector::format("Setting LED currents to: %d, %d, %d", int(red), int(green), int(blue)));
    applyLedCurrents(red, green, blue);
}

} // namespace Talvo
