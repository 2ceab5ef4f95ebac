#include <LightCrafter/LightCrafter4500.h>

#include "EepromRecordStore.h"
#include "ProjectorLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <opencv2/core.hpp>

#include <memory>
#include <optional>

namespace Talvo {

namespace {

const char* const unitInfoEntry = "unit_info.yml";
const char* const calibrationInfoEntry = "calib_info.yml";

// The entry's text as YAML, or nothing when it is no YAML the reader understands.
std::unique_ptr<cv::FileStorage> parseYaml(const std::string& entry, const std::string& text)
{
    std::string failure = "not a YAML document";
    try {
        auto storage = std::make_unique<cv::FileStorage>(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (storage->isOpened())
            return storage;
    } catch (const cv::Exception& e) {
        failure = e.what();
    }
    Projector::log(Projector::Warning, __FILE__, __LINE__,
        Projector::format("The EEPROM entry %s cannot be read as YAML: %s", entry, failure));
    return nullptr;
}

std::string textOf(const cv::FileStorage& storage, const char* key)
{
    const cv::FileNode node = storage[key];
    return node.isString() ? node.string() : std::string();
}

int integerOf(const cv::FileStorage& storage, const char* key)
{
    const cv::FileNode node = storage[key];
    return node.isInt() ? int(node) : 0;
}

// Split at every single space: adjacent spaces give empty items, no text gives one empty item.
std::vector<std::string> splitAtSpaces(const std::string& text)
{
    std::vector<std::string> items(1);
    for (char c : text) {
        if (c == ' ')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

} // namespace

Projector::EepromRecordStore& LightCrafter4500::recordStore()
{
    requireDevice();
    if (!store)
        store = std::make_unique<Projector::EepromRecordStore>(*context);
    return *store;
}

// The EEPROM part runs under the mutex, so it never mixes with the state thread's exchanges;
// the firmware label takes the mutex itself.
EEPROMInfo LightCrafter4500::readUnitInformation()
{
    std::string text;
    std::string usb;
    {
        std::lock_guard lock(mutex);
        auto& records = recordStore();
        if (!records.hasEntry(unitInfoEntry))
            throw RuntimeException("Unit information not found in EEPROM");
        records.readEntryText(unitInfoEntry, text);
        usb = path;
    }
    const auto yaml = parseYaml(unitInfoEntry, text);
    if (!yaml)
        throw RuntimeException("Unit information not found in EEPROM");
    EEPROMInfo info;
    try {
        info.modelName = textOf(*yaml, "talvo_model");
        info.serialNumber = SerialNumber(textOf(*yaml, "serial_number"));
        info.internalCameraId = textOf(*yaml, "internal_camera_serial");
        info.revision
            = CameraRevision(integerOf(*yaml, "hardware_revision_major"), integerOf(*yaml, "hardware_revision_minor"));
    } catch (const cv::Exception&) {
        std::throw_with_nested(RuntimeException("Unit information not found in EEPROM"));
    }
    info.usbPath = usb;
    info.firmwareVersion = firmwareTag();
    return info;
}

bool LightCrafter4500::hasUnitInformation()
{
    try {
        readUnitInformation();
        return true;
    } catch (const RuntimeException&) {
        return false;
    }
}

bool LightCrafter4500::readCalibrationFromEeprom(std::string& index, std::vector<std::string>& calibrations)
{
    std::lock_guard lock(mutex);
    if (!isInitialized())
        return false;
    auto& records = recordStore();
    if (!records.hasEntry(calibrationInfoEntry))
        throw RuntimeException("Calibration info entry not found in EEPROM");
    std::string text;
    if (!records.readEntryText(calibrationInfoEntry, text))
        throw RuntimeException("Could not read calibration info entry from EEPROM");
    const auto yaml = parseYaml(calibrationInfoEntry, text);
    if (!yaml)
        throw RuntimeException("Calibration info entry not found in EEPROM");

    std::string method, date, model, files, temperatures;
    int count = 0, versionMajor = 0, versionMinor = 0;
    try {
        method = textOf(*yaml, "calibration_method");
        count = integerOf(*yaml, "calibration_count");
        date = textOf(*yaml, "date");
        model = textOf(*yaml, "talvo_model_id");
        versionMajor = integerOf(*yaml, "version_major");
        versionMinor = integerOf(*yaml, "version_minor");
        files = textOf(*yaml, "calibration_files");
        temperatures = textOf(*yaml, "calibration_temperatures");
    } catch (const cv::Exception&) {
        std::throw_with_nested(RuntimeException("Calibration info entry not found in EEPROM"));
    }
    using Projector::format;
    const auto debug = [](const std::string& line) { Projector::log(Projector::Debug, __FILE__, __LINE__, line); };
    debug(format("[EEPROM] Calibration method: %s", method));
    debug(format("[EEPROM] Calibration count: %d", count));
    debug(format("[EEPROM] Calibration date: %s", date));
    debug(format("[EEPROM] Calibration found for Talvo model ID: %s", model));
    debug(format("[EEPROM] Calibration data format version: %d.%d ", versionMajor, versionMinor));
    debug(format("[EEPROM] Calibration files: %s", files));
    debug(format("[EEPROM] Calibration temperatures: %s", temperatures));

    const auto names = splitAtSpaces(files);
    const auto sets = splitAtSpaces(temperatures);
    if (int(names.size()) != count)
        throw RuntimeException(format(
            "Found an unexpected number of calibration files (found: %d, expected:%d)", int(names.size()), count));
    if (int(sets.size()) != count)
        throw RuntimeException(
            format("Found an unexpected number of temperatures calibration sets (found: %d, expected:%d)",
                int(sets.size()), count));
    for (const auto& name : names)
        if (!records.hasEntry(name))
            throw RuntimeException(format("Did not find entry for calibration file %s", name));
    std::vector<std::string> texts;
    texts.reserve(names.size());
    for (const auto& name : names) {
        std::string calibration;
        if (!records.readEntryText(name, calibration))
            throw RuntimeException(format("Could not read entry for calibration file %s", name));
        texts.push_back(std::move(calibration));
    }
    index = std::move(text);
    calibrations = std::move(texts);
    return true;
}

} // namespace Talvo
