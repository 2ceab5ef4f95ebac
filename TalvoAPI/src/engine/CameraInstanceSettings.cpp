// Setting changes: merging typed and dynamic trees, the appliers in mask order and the
// read-back of the values in force.

#include "engine/CameraInstance.h"

#include "ApiLog.h"
#include "settings/DefaultSettings.h"
#include "settings/SettingsBridge.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/SettingsInternal.h>

namespace Talvo {

namespace {

// Writes into `target` every leaf of `incoming` whose text differs from `previous`, or that
// `live` lacks.
void copyChangedLeaves(const TSettings& incoming, const TSettings& previous, const TSettings& live, TSettings target,
    const std::string& prefix)
{
    // Paths are built from the root ("Camera" then "Camera/Driver"), because the recursion
    // descends in `incoming` alone while the other three trees stay at their root. A leaf that
    // exists only in `previous` is not visited, so nothing is ever removed from `target`.
    for (const std::string& key : incoming.getKeys()) {
        const std::string path = prefix.empty() ? key : prefix + "/" + key;
        const TSettings node = incoming[key];
        if (node.isGroup()) {
            copyChangedLeaves(node, previous, live, target, path);
            continue;
        }
        // A leaf that is absent or null in the live tree is written even when the client did not
        // touch it, so the merge also fills gaps.
        const bool known = live.has(path) && !live[path].isNull();
        // The comparison is with the client's former request, not with the live value. If the last
        // typed set held ExposureTime 20000, a tree update then made it 5000, and the client sends
        // 20000 again with some other change, the leaf counts as unchanged and 5000 stays in
        // force.
        const bool changed = !previous.has(path) || previous[path].toString() != node.toString();
        if (known && !changed)
            continue;
        TSettings leaf = target[path];
        // Types other than bool travel as text, the same form the comparison above uses.
        if (node.getType() == "bool")
            leaf.setBool(node.toBool());
        else
            leaf.setString(node.toString());
    }
}

// Adds to `live` the leaves of `expert` that it lacks, leaving every existing value alone.
void addMissingLeaves(const TSettings& expert, TSettings live, const std::string& prefix)
{
    for (const std::string& key : expert.getKeys()) {
        const std::string path = prefix.empty() ? key : prefix + "/" + key;
        const TSettings node = expert[key];
        if (node.isGroup()) {
            addMissingLeaves(node, live, path);
            continue;
        }
        // A null leaf has no value to give and is passed over. A live leaf that exists but is null
        // counts as lacking and is filled.
        if (node.isNull() || (live.has(path) && !live[path].isNull()))
            continue;
        TSettings leaf = live[path];
        const std::string type = node.getType();
        // The leaf is new or empty here, so it is written through the setter of the source's own
        // type instead of as text for all.
        if (type == "bool")
            leaf.setBool(node.toBool());
        else if (type == "int")
            leaf.setInt(node.toInt());
        else if (type == "double")
            leaf.setDouble(node.toDouble());
        else
            leaf.setString(node.toString());
    }
}

} // namespace

// The merge is done on a clone, so the live tree changes only in the final updateSettings call.
// The mask that call returns tells applyUpdate which parts of the unit have to follow.
std::int32_t CameraInstance::mergeTypedSettings(const Settings& newSettings, bool everyLeaf)
{
    TSettings copy = settingsStorage->settings("").clone();
    // With `everyLeaf` the whole typed set overwrites the clone, including leaves that were
    // changed through the dynamic tree in the meantime.
    if (everyLeaf) {
        copyToTSettings(copy, newSettings);
    } else {
        // Both typed sets are turned into trees by the same conversion, so that equal values give
        // equal text in the leaf comparison.
        TSettings incoming("");
        copyToTSettings(incoming, newSettings);
        TSettings previous("");
        copyToTSettings(previous, typedSettings);
        copyChangedLeaves(incoming, previous, settingsStorage->settings(""), copy, "");
    }
    TALVO_API_LOG_TRACE("setSettings called with Settings='" + newSettings.toString() + "'");
    return settingsStorage->updateSettings(copy);
}

void CameraInstance::setSettings(const Settings& newSettings)
{
    const OperationLock work(*this, "the settings change");
    // Nothing outside its range may reach the driver or the projector.
    newSettings.validate();
    newSettings.getSettingsInternal().validate();
    const std::int32_t mask = mergeTypedSettings(newSettings, false);
    // Before initialisation the values are only stored; the mask is dropped.
    if (initialized)
        applyUpdate(mask);
    if (settingsStorage->settings("Global/Validate").toBool())
        updateSettingsFromBackend();
    // Stored last, over anything the read-back put there, so that the next call compares against
    // what the client sent and not against values rounded or replaced by the hardware. An
    // exception from the merge or the appliers skips this assignment.
    typedSettings = newSettings;
}

// The tree goes to the storage as it is, without the comparison against `typedSettings` that
// setSettings makes. The result is true whenever the call returns; a failure can show only as an
// exception.
bool CameraInstance::updateSettings(const TSettings& tree)
{
    const OperationLock work(*this, "the settings change");
    const std::int32_t mask = settingsStorage->updateSettings(tree);
    if (initialized)
        applyUpdate(mask);
    if (settingsStorage->settings("Global/Validate").toBool())
        updateSettingsFromBackend();
    return true;
}

TSettings CameraInstance::lookupSetting(const std::string& path) { return settingsStorage->settings(path); }

// A null node returns false without running the callback, so the caller's present value stays. The
// appliers use this for settings that may be missing from the tree.
template <class T> bool CameraInstance::withSetting(const std::string& path, const std::function<void(T)>& callback)
{
    const TSettings node = settingsStorage->settings(path);
    if (node.isNull())
        return false;
    // A type other than int, float or bool takes the text branch, so a new numeric type needs its
    // own branch here as well as an instantiation below.
    if constexpr (std::is_same_v<T, int>)
        callback(node.toInt());
    else if constexpr (std::is_same_v<T, float>)
        callback(static_cast<float>(node.toDouble()));
    else if constexpr (std::is_same_v<T, bool>)
        callback(node.toBool());
    else
        callback(node.toString());
    return true;
}

// The template's body is in this source file, so other translation units can link only against the
// types instantiated here.
template bool CameraInstance::withSetting<int>(const std::string&, const std::function<void(int)>&);
template bool CameraInstance::withSetting<float>(const std::string&, const std::function<void(float)>&);
template bool CameraInstance::withSetting<bool>(const std::string&, const std::function<void(bool)>&);
template bool CameraInstance::withSetting<std::string>(const std::string&, const std::function<void(std::string)>&);

// Several bits may be set, and the order matters: the system step can release and initialise the
// unit, so the narrower steps run after it and act on the unit as it then stands.
void CameraInstance::applyUpdate(std::int32_t mask)
{
    // Cleared before any applier runs, so that a setIris call made by the lens step already finds
    // the reference marked as lost.
    if (hasBit(mask, UpdateSeverity::IrisReference))
        irisReferenced = false;
    if (hasBit(mask, UpdateSeverity::System))
        applyUpdateToSystem();
    if (hasBit(mask, UpdateSeverity::Camera))
        applyUpdateToCamera();
    if (hasBit(mask, UpdateSeverity::Measurement))
        applyUpdateToMeasurement();
    if (hasBit(mask, UpdateSeverity::Projector))
        applyUpdateToProjector();
    if (hasBit(mask, UpdateSeverity::Lens))
        applyUpdateToLens();
}

void CameraInstance::applyUpdateToSystem()
{
    TALVO_API_LOG_DEBUG("Apply update to system...");
    TSettings revisionNode = settingsStorage->settings("Global/ProductRevision");
    productRevision = revisionNode.toString();
    // The number comes from the enum value behind the revision text. queryState compares it with 3
    // to decide whether the single temperature sensors are read.
    revisionNumber = std::uint64_t(std::int64_t(revisionNode.asString().getEnumValue()));
    driverName = settingsStorage->settings("Camera/Driver").toString();
    // The fields above are refreshed before the restart, and a unit that is up is released before
    // it is initialised again.
    if (initialized)
        release();
    initialize();
}

void CameraInstance::applyUpdateToCamera()
{
    if (!camera)
        return;
    TALVO_API_LOG_DEBUG("Apply update to camera...");
    int layout = 0;
    {
        // The block limits the turn to the driver calls; the measurement and the settings tree are
        // updated after it has ended. Layout and mode are read after the new settings have gone
        // in, so they describe the camera as now configured.
        const DriverTurns::Turn turn = driverTurns.forCaller();
        camera->updateSettings(settingsStorage->settings(""));
        layout = camera->getBayerLayout();
        cameraMode = camera->getMode();
    }
    measurement.setBayerLayout(std::uint32_t(layout));
    // Layout and mode are written straight into the live tree, not through updateSettings, so
    // reporting what the driver chose produces no mask and no further round of appliers.
    settingsStorage->settings("Camera/BayerLayout").asString().setEnumValue(layout);
    settingsStorage->settings("Camera/ColorMode").asString().setEnumValue(int(cameraMode));
}

void CameraInstance::applyUpdateToMeasurement()
{
    TALVO_API_LOG_DEBUG("Apply update to measurement...");
    // Inside this method the name `live` means this reader of the settings tree and hides the
    // member flag for live capture.
    const auto live = [&](const char* path) { return settingsStorage->settings(path); };
    outlierFilterEnabled = live("Filters/Outlier/Enabled").toBool();
    outlierThreshold = float(live("Filters/Outlier/Threshold").toDouble());
    invalidateTop = live("Measurement/InvalidateTop").toInt();
    invalidateBottom = live("Measurement/InvalidateBottom").toInt();
    invalidateRight = live("Measurement/InvalidateRight").toInt();
    invalidateLeft = live("Measurement/InvalidateLeft").toInt();
    minZ = float(live("Measurement/MinZ").toDouble());
    maxZ = float(live("Measurement/MaxZ").toDouble());
    contrastThreshold = float(live("Filters/Contrast/Threshold").toDouble());

    // The settings from here to the calibration method are optional: when one is null, the field
    // or the measurement keeps its former value.
    withSetting<bool>("Camera/SaveImages", [&](bool value) { saveImages = value; });
    withSetting<bool>("Measurement/ApplyCalibration", [&](bool value) { applyCalibration = value; });
    withSetting<std::string>("Measurement/CalibrationFile", [&](std::string value) {
        calibrationFile = value;
        measurement.setCalibrationFile(value);
    });
    withSetting<std::string>(
        "Calibration/Method", [&](std::string value) { measurement.setCalibrationMethodName(value); });

    // Changes are collected in a local copy and handed over in one step at the end. An unknown
    // pattern throws before that, so the measurement never sees a half-changed configuration.
    GcpsConfiguration configuration = measurement.configuration();
    const bool bidirectional = live("Bidirectional").toBool();
    const std::string pattern = live("Measurement/AdvancedPattern").toString();
    using Pattern = SettingsInternal::Measurement::AdvancedPattern;
    // Code type, bit count and phase steps belong together and are set as a group in each branch.
    // The inverse pattern uses 6 bits with 4 steps, the error-correcting one 7 bits with 5 steps.
    // A new pattern has to set all three, or it inherits values from the pattern before it.
    if (pattern == Pattern::diamond.toString()) {
        TALVO_API_LOG_DEBUG("Enabling diamond-corrected patterns");
        configuration.setGrayCodeType(GrayCodeType::DiamondCorrected);
        configuration.setGrayCodeBits(6);
        configuration.setPhaseShiftSteps(5);
    } else if (pattern == Pattern::plain.toString()) {
        TALVO_API_LOG_DEBUG("Using plan, normal patterns");
        configuration.setGrayCodeType(GrayCodeType::Normalized);
        configuration.setGrayCodeBits(6);
        configuration.setPhaseShiftSteps(5);
    } else if (pattern == Pattern::inverse.toString()) {
        TALVO_API_LOG_DEBUG("Enabling inverse patterns");
        configuration.setGrayCodeType(GrayCodeType::Inverse);
        configuration.setGrayCodeBits(6);
        configuration.setPhaseShiftSteps(4);
    } else if (pattern == Pattern::errorCorrecting.toString()) {
        TALVO_API_LOG_DEBUG("Enabling error correcting code");
        configuration.setGrayCodeType(GrayCodeType::LGGC);
        configuration.setGrayCodeBits(7);
        configuration.setPhaseShiftSteps(5);
    } else {
        throw ArgumentInvalidException("Illegal pattern type", "Pattern", pattern);
    }
    if (bidirectional) {
        TALVO_API_LOG_DEBUG("Pattern direction: bi-directional");
        configuration.setDirection(PatternDirection::Bidirectional);
    } else {
        TALVO_API_LOG_DEBUG("Pattern direction: vertical");
        configuration.setDirection(PatternDirection::Vertical);
    }
    configuration.setSaturationFilterEnabled(live("Filters/Saturated/Enabled").toBool());
    configuration.setReflectionFilterEnabled(live("Filters/Reflection/Enabled").toBool());
    measurement.setConfiguration(configuration);
}

void CameraInstance::applyUpdateToProjector()
{
    // Without an open projector nothing is sent; the values remain in the settings tree.
    if (!projector || !projector->isInitialized())
        return;
    TALVO_API_LOG_DEBUG("Apply update to projector");
    withSetting<float>("Projector/VirtualTemperature", [&](float value) { projector->setVirtualTemperature(value); });
    // toggleLED has to come first, because `ledSelection` is read right after it.
    withSetting<std::string>("Projector/ToggleRGB", [&](std::string value) {
        toggleLED(std::move(value));
        // The selection reaches the controller with the pattern set-up below.
        projector->setLedSelection(std::uint32_t(ledSelection));
    });
    // One value serves as both exposure time and frame period: a setting of 10000 gives an
    // exposure of 10000 within a period of 10000.
    withSetting<int>("ExposureTime", [&](int value) {
        TALVO_API_LOG_DEBUG("Set lightcrafter exposure time to " + std::to_string(value));
        projector->setExposureTime(std::uint32_t(value));
        projector->setFramePeriod(std::uint32_t(value));
    });
    // The maxima go in before the brightness, which is a share of them: with a maximum of 200, a
    // brightness of 0.5 means a current of 100. In the other order the currents would be worked
    // out from the former maxima.
    withSetting<std::string>("Projector/MaxLEDCurrents", [&](std::string value) { setMaxLEDCurrents(value); });
    withSetting<float>("Brightness", [&](float value) { projector->setLedCurrents(value); });
    // The state-control thread reads this flag on each pass, so the change takes effect there
    // without a restart of the thread.
    withSetting<bool>(
        "Projector/EnableTemperatureRegulator", [&](bool value) { temperatureRegulatorEnabled.store(value); });
    setupGcpsSequence();
}

void CameraInstance::applyUpdateToLens()
{
    if (!projector || !projector->isInitialized())
        return;
    TALVO_API_LOG_DEBUG("Apply update to lens...");
    // The upper limit of the iris range is set before the position is read and applied below, so
    // the position is handled under the new range.
    withSetting<int>(
        "Lens/MaxIris", [&](int value) { settingsStorage->settings("Iris").asInt().setRange(0, value, 1); });
    withSetting<int>("Iris", [&](int value) { setIris(value); });
}

void CameraInstance::updateSettingsFromBackend()
{
    // `camera` and `projector` are used below without a test of their own, so `initialized` must
    // imply that both exist.
    if (!initialized)
        return;
    // Only what the live tree lacks: values a client chose stay as they are.
    TSettings live = settingsStorage->settings("");
    // `live` refers to the storage's own tree, so the missing defaults are added in place and
    // yield no mask.
    addMissingLeaves(Detail::createDefaultExpertSettings(), live, "");

    int layout = 0;
    ImageType mode = ImageType::GRAY;
    TSettings driverSettings("");
    {
        // One turn covers all three reads, so layout, mode and driver settings belong to the same
        // moment; the turn ends before the projector is read.
        const DriverTurns::Turn turn = driverTurns.forCaller();
        layout = camera->getBayerLayout();
        mode = camera->getMode();
        driverSettings = camera->settings();
    }
    // The values in force are gathered in a clone and reach the live tree together in the merge
    // below.
    TSettings copy = live.clone();
    copy["Global/ProductRevision"].setString(productRevision);
    copy["Camera/Driver"].setString(driverName);
    copy["Camera/BayerLayout"].asString().setEnumValue(layout);
    copy["Camera/ColorMode"].asString().setEnumValue(int(mode));
    copy["Projector/ToggleRGB"].setString(getToggleLED());
    copy["ExposureTime"].setInt(int(projector->exposureTime()));
    copy["Projector/MaxLEDCurrents"].setString(getMaxLEDCurrents());
    std::uint8_t red = 0, green = 0, blue = 0;
    projector->readLedCurrents(red, green, blue);
    std::uint8_t maxRed = 0, maxGreen = 0, maxBlue = 0;
    projector->maxLedCurrents(maxRed, maxGreen, maxBlue);
    // The current over the maximum loses the fraction the controller truncated; a brightness
    // that gives the current in force stays, or every later projector update would lower it.
    const float brightness = float(live["Brightness"].toDouble());
    // Red alone decides. With a maximum of 200 and a brightness of 0.333 the product 66.6 is cut
    // to 66; if red reads 66, 0.333 is kept instead of becoming 0.33. If red reads 50, 0.25 is
    // written. A maximum of zero gives 0.0 instead of a division by zero.
    if (std::uint8_t(float(maxRed) * brightness) != red)
        copy["Brightness"].setDouble(maxRed == 0 ? 0.0 : double(red) / double(maxRed));
    // From here on most values come from fields the appliers filled, not from a new query of the
    // hardware. A setting that gains such a field needs a line here too, or the read-back will not
    // report it.
    copy["Iris"].setInt(irisPosition);
    copy["Filters/Outlier/Enabled"].setBool(outlierFilterEnabled);
    copy["Filters/Outlier/Threshold"].setDouble(outlierThreshold);
    copy["Measurement/InvalidateTop"].setInt(invalidateTop);
    copy["Measurement/InvalidateBottom"].setInt(invalidateBottom);
    copy["Measurement/InvalidateLeft"].setInt(invalidateLeft);
    copy["Measurement/InvalidateRight"].setInt(invalidateRight);
    copy["Measurement/MinZ"].setDouble(minZ);
    copy["Measurement/MaxZ"].setDouble(maxZ);
    copy["Filters/Contrast/Threshold"].setDouble(contrastThreshold);
    copy["Camera/SaveImages"].setBool(saveImages);
    copy["Measurement/ApplyCalibration"].setBool(applyCalibration);
    copy["Measurement/CalibrationFile"].setString(calibrationFile);
    copy["Measurement/InversePatterns"].setBool(inversePatterns);
    // Direction and the two filters have no field in this class's appliers; the measurement's
    // configuration holds them, so they are taken from there.
    const GcpsConfiguration configuration = measurement.configuration();
    copy["Bidirectional"].setBool(configuration.direction() == PatternDirection::Bidirectional);
    copy["Filters/Saturated/Enabled"].setBool(configuration.saturationFilterEnabled());
    copy["Filters/Reflection/Enabled"].setBool(configuration.reflectionFilterEnabled());

    TALVO_API_LOG_INFO("Apply settings from backend...");
    settingsStorage->updateSettings(copy);
    // Merged second, so where the driver reports a leaf that the copy also holds, the driver's
    // value wins.
    settingsStorage->updateSettings(driverSettings);
    // The values came from the hardware: applying them again would only re-initialise the unit
    // or move the LED currents, so the masks of the merge are dropped.
    copyFromTSettings(settingsStorage->settings(""), typedSettings);
}

} // namespace Talvo
