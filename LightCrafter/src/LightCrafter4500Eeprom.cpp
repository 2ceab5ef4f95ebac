#include <LightCrafter/LightCrafter4500.h>

#include "EepromRecordStore.h"
#include "EepromTexts.h"
#include "ProjectorLog.h"

#include <TalvoCommon/InternalExceptions.h>

#include <memory>

namespace Talvo {

namespace {

const char* const unitInfoEntry = "unit_info.yml";
const char* const calibrationInfoEntry = "calib_info.yml";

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
    const Projector::UnitInformationText unit = Projector::readUnitInformationText(text);
    EEPROMInfo info;
    info.modelName = unit.model;
    info.serialNumber = SerialNumber(unit.serialNumber);
    info.internalCameraId = unit.internalCameraSerial;
    info.revision = CameraRevision(unit.revisionMajor, unit.revisionMinor);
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
    const Projector::CalibrationIndexText entry = Projector::readCalibrationIndexText(text);
    using Projector::format;
    const auto debug = [](const std::string& line) { Projector::log(Projector::Debug, __FILE__, __LINE__, line); };
    debug(format("[EEPROM] Calibration method: %s", entry.method));
    debug(format("[EEPROM] Calibration count: %d", entry.count));
    debug(format("[EEPROM] Calibration date: %s", entry.date));
    debug(format("[EEPROM] Calibration found for Talvo model ID: %s", entry.model));
    debug(format("[EEPROM] Calibration data format version: %d.%d ", entry.versionMajor, entry.versionMinor));
    debug(format("[EEPROM] Calibration files: %s", entry.files));
    debug(format("[EEPROM] Calibration temperatures: %s", entry.temperatures));

    const auto names = splitAtSpaces(entry.files);
    const auto sets = splitAtSpaces(entry.temperatures);
    if (int(names.size()) != entry.count)
        throw RuntimeException(format("Found an unexpected number of calibration files (found: %d, expected:%d)",
            int(names.size()), entry.count));
    if (int(sets.size()) != entry.count)
        throw RuntimeException(
            format("Found an unexpected number of temperatures calibration sets (found: %d, expected:%d)",
                int(sets.size()), entry.count));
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
