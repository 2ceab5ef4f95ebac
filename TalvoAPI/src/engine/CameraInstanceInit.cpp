// Initialisation of a unit and the projector-side controls.

#include "engine/CameraInstance.h"

#include "ApiLog.h"
#include "engine/LightCrafterDummy.h"

#include <LightCrafter/LightCrafter4500.h>
#include <LightCrafter/TemperatureRegulator.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Version.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <locale>
#include <sstream>

namespace Talvo {

namespace {

// The most the iris motor moves in one call, and the position of a fully open iris.
constexpr int irisSteps = 72;

} // namespace

// Creates both devices on first use and does nothing once a camera exists. It only constructs
// them; connecting the projector and initializing the camera is left to initialize().
void CameraInstance::createCameraAndLightCrafter() const
{
    if (camera)
        return;
    camera = cameraFactory.createCamera(driverName);
    // Decides the projector: a real camera gets a LightCrafter4500, any other the dummy at 25
    // degrees. A projector factory, if set, overrides both.
    const bool real = camera->isReal();
    std::unique_ptr<LightCrafter> made;
    if (projectorFactory)
        made = projectorFactory(real);
    else if (real)
        made = std::make_unique<LightCrafter4500>();
    else
        made = std::make_unique<LightCrafterDummy>(25.0f);
    // The unit's own controller, also for the connection probe of a unit not yet connected:
    // with several units, another unit's controller must not answer for this one.
    if (auto* unit = dynamic_cast<LightCrafter4500*>(made.get()); unit && !storedEepromInfo.usbPath.empty())
        unit->setUsbPath(storedEepromInfo.usbPath);
    projector = std::move(made);
}

// Brings the unit up in a fixed order: projector, stored calibration, camera, measurement,
// revision settings, light, iris, and last the state thread. Later steps use what earlier ones
// set, such as revisionNumber and the image size.
bool CameraInstance::initialize()
{
    const std::string required = Version::firmwareVersion();
    // An exact text comparison, made before any device is created, so a mismatch leaves the
    // hardware untouched.
    if (storedEepromInfo.firmwareVersion != required)
        throw RuntimeException("Firmware version on camera ('" + storedEepromInfo.firmwareVersion
            + "') does not match this API's supported firmware version ('" + required + "').");

    createCameraAndLightCrafter();

    // The cause stays nested in the refusal, so the log and the client can tell why.
    try {
        auto* unit = dynamic_cast<LightCrafter4500*>(projector.get());
        if (unit && !storedEepromInfo.usbPath.empty())
            unit->connectToUsbPath(storedEepromInfo.usbPath);
        else
            projector->connect();
    } catch (...) {
        // The devices are released while the exception is still being handled, so it can then be
        // nested as the cause.
        release();
        std::throw_with_nested(RuntimeException("Projector initialization failed"));
    }
    // Covers a connect() that returns without throwing but leaves the projector unusable; there is
    // no exception to nest here.
    if (!projector->isInitialized()) {
        release();
        throw RuntimeException("Projector initialization failed");
    }

    // A unit with an EEPROM carries its own calibration. It is handed over before
    // measurement.initialize() below, and the revision set here selects the sensor row further
    // down.
    if (auto* unit = dynamic_cast<LightCrafter4500*>(projector.get()); unit && unit->hasEeprom()) {
        TALVO_API_LOG_INFO("EEPROM detected");
        if (!unit->hasUnitInformation())
            throw RuntimeException("Detected a Talvo camera but unit info can't be read.");
        productRevision = "Rev3";
        revisionNumber = 3;
        settingsStorage->settings("")["Global/ProductRevision"].setString("Rev3");
        std::string index;
        std::vector<std::string> calibrations;
        if (!unit->readCalibrationFromEeprom(index, calibrations))
            throw RuntimeException("Failed to read calibration data from EEPROM");
        TALVO_API_LOG_INFO("Successfully read calibration data from EEPROM");
        measurement.setCalibrationInfo(index);
        measurement.setCalibrationFiles(calibrations);
        settingsStorage->settings("")["Calibration/Method"].setString("ProjectorCameraMultiTemp");
    }

    // A controller that was already running may still be cycling patterns; it is stopped before
    // the camera is initialized.
    projector->stopPatternSequence();

    TALVO_API_LOG_DEBUG("Initializing camera...");
    const std::string serial = storedEepromInfo.internalCameraId;
    TALVO_API_LOG_DEBUG("Serial number: " + (serial.empty() ? std::string("none") : serial));
    if (!camera->initializeCamera(serial.empty() ? nullptr : serial.c_str()))
        throw RuntimeException("Could not initialize camera");

    // Settings go to the camera before its size is read, so rows and cols describe the images it
    // delivers with them.
    applyUpdateToCamera();

    const int rows = camera->getRows();
    const int cols = camera->getCols();
    TALVO_API_LOG_DEBUG("Camera reported a resolution of " + std::to_string(cols) + " x " + std::to_string(rows));

    applyUpdateToMeasurement();
    TALVO_API_LOG_DEBUG("Initializing measure...");
    // Kept for later: each image of a single capture or live run is checked against this size.
    cloudRows = std::uint64_t(rows);
    cloudCols = std::uint64_t(cols);
    measurement.initialize(std::uint64_t(rows), std::uint64_t(cols));

    TGroupSettings revisionSettings("", "");
    TALVO_API_LOG_DEBUG("Initializing camera revision...");
    struct SensorRevision {
        int projectorRevision;
        const char* triggerPolarity;
    };
    // Indexed by revisionNumber, not by the first column. Revisions 0 and 1 share projector
    // revision 1 but differ in trigger polarity.
    static constexpr SensorRevision sensorRevisions[]
        = {{1, "RisingEdge"}, {1, "FallingEdge"}, {2, "FallingEdge"}, {3, "FallingEdge"}};
    // The table ends at revision 3. A 4 would only log the warning and leave projector revision
    // and polarity as they are.
    if (revisionNumber < std::size(sensorRevisions)) {
        const SensorRevision& row = sensorRevisions[revisionNumber];
        TALVO_API_LOG_INFO("Setting specific settings for sensor revision " + std::to_string(revisionNumber));
        projector->setRevision(row.projectorRevision);
        revisionSettings.addString("Camera/TriggerPolarity", row.triggerPolarity, "");
        camera->updateSettings(revisionSettings);
    } else {
        TALVO_API_LOG_WARNING("Did not recognize sensor revision: " + productRevision);
    }

    TALVO_API_LOG_DEBUG("Initializing light...");
    applyUpdateToProjector();

    // Closing fully gives the motor a known zero. It has to come before the lens settings, since
    // setIris moves by the difference from irisPosition.
    if (!irisReferenced) {
        projector->closeIrisFully();
        irisPosition = 0;
        irisReferenced = true;
    }
    applyUpdateToLens();

    projector->stopPatternSequence();
    // From here on the captures and startLive pass their first guard.
    initialized = true;

    // An existing regulator is kept when initialize() runs again. The dummy projector gets none.
    if (!temperatureRegulator && revisionNumber >= 3) {
        if (auto* unit = dynamic_cast<LightCrafter4500*>(projector.get())) {
            temperatureRegulator = std::make_unique<TemperatureRegulator>(*unit);
            unit->setAuxiliaryFanSpeed(100.0f);
        }
    }
    startStateControlThread();
    scheduleCallback(CallbackUpdateType::StateChanged);
    return true;
}

// Only a LightCrafter4500 can count as lost. For another projector type, or none, the cast gives
// null and the answer is false.
bool CameraInstance::projectorLost() const
{
    auto* unit = dynamic_cast<LightCrafter4500*>(projector.get());
    return unit && !(unit->isInitialized() && unit->isConnected());
}

// Reconnects a lost controller and restores what it needs: no running sequence, the fan speed and
// the LED currents. The pattern sequence is not set up here; captures and startLive compare its
// number and do so when needed.
void CameraInstance::reopenLostProjector()
{
    if (!projectorLost())
        return;
    // The reference cast cannot fail, because projectorLost() is true only for this type.
    auto& unit = dynamic_cast<LightCrafter4500&>(*projector);
    unit.connect();
    if (!unit.isInitialized())
        throw RuntimeException("Failed to establish a connection to the projector.");
    unit.stopPatternSequence();
    // The regulator exists only where initialize() also set this fan speed, so the same condition
    // applies.
    if (temperatureRegulator)
        unit.setAuxiliaryFanSpeed(100.0f);
    withSetting<float>("Brightness", [&](float value) { unit.setLedCurrents(value); });
    TALVO_API_LOG_INFO("The projector was opened again after its connection was lost");
}

// Called before a capture or live start touches the projector. A failed reopening becomes the
// refusal for the client, with the original error nested.
void CameraInstance::requireProjector()
{
    try {
        reopenLostProjector();
    } catch (...) {
        refuseForLostProjector();
    }
}

// Marks the camera unavailable and always throws. Call it only from a catch handler, since the
// exception being handled becomes the nested cause.
void CameraInstance::refuseForLostProjector()
{
    // The state watch would see it only at its next pass, up to a second later.
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        changed = cameraState.isAvailable().value();
        cameraState.set(CameraState::Available(false));
    }
    // Raised after stateMutex is released and only if the camera was available before, so repeated
    // refusals do not repeat the callback.
    if (changed)
        scheduleCallback(CallbackUpdateType::StateChanged);
    std::throw_with_nested(
        RuntimeException("The camera's projector is disconnected: reconnect it (USB and power) and try again"));
}

void CameraInstance::setIris(int target)
{
    // The motor has no end switch: a target past its travel would make the stored position
    // drift from the real one, so it is held to the travel and to Lens/MaxIris.
    int upper = irisSteps;
    withSetting<int>("Lens/MaxIris", [&](int maxIris) { upper = std::clamp(maxIris, 0, irisSteps); });
    // From position 20, a target of 80 becomes 72 and moves 52 steps. With Lens/MaxIris at 60 it
    // becomes 60 and moves 40.
    const int clamped = std::clamp(target, 0, upper);
    if (clamped != target)
        TALVO_API_LOG_WARNING("Iris target " + std::to_string(target) + " is outside 0 to " + std::to_string(upper)
            + "; moving to " + std::to_string(clamped));
    reportProgress(setIrisStage, "set iris");
    const int difference = clamped - irisPosition;
    if (difference != 0) {
        projector->stepIris(difference);
        // Updated only after the step call returns, so a call that throws leaves the stored
        // position unchanged.
        irisPosition += difference;
    }
}

// Positive counts open the iris and negative ones close it, as in setIris.
void CameraInstance::stepIrisOpen(int steps) { projector->stepIris(steps); }

void CameraInstance::stepIrisClose(int steps)
{
    // The one count whose opposite is no int.
    if (steps == std::numeric_limits<int>::min())
        throw ArgumentOutOfRangeException(
            "steps", steps, -std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    projector->stepIris(-steps);
}

// Sets the stored position to zero along with the motor, so the next setIris counts from the
// closed end.
void CameraInstance::fullyCloseIris()
{
    projector->closeIrisFully();
    irisPosition = 0;
}

std::string CameraInstance::getMaxLEDCurrents() const
{
    std::uint8_t red = 0, green = 0, blue = 0;
    projector->maxLedCurrents(red, green, blue);
    // to_string turns the bytes into decimal digits, where a stream would write them as
    // characters. The result, such as "100 50 255", is the form setMaxLEDCurrents reads.
    return std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue);
}

void CameraInstance::setMaxLEDCurrents(const std::string& text)
{
    std::istringstream in(text);
    // The classic locale keeps digit grouping of the global locale from changing how the numbers
    // are read.
    in.imbue(std::locale::classic());
    unsigned red = 0, green = 0, blue = 0;
    // With fewer than three readable numbers the current limits stay as they are. Text after the
    // third number is not looked at.
    if (!(in >> red >> green >> blue)) {
        TALVO_API_LOG_WARNING("Ignoring maximum LED currents '" + text + "': three numbers are expected");
        return;
    }
    projector->setMaxLedCurrents(std::uint8_t(red & 0xffu), std::uint8_t(green & 0xffu), std::uint8_t(blue & 0xffu));
}

// Bit 1 stands for R, 2 for G and 4 for B, so a selection of 5 reads "RB".
std::string CameraInstance::getToggleLED() const
{
    std::string text;
    if (ledSelection & 1)
        text += "R";
    if (ledSelection & 2)
        text += "G";
    if (ledSelection & 4)
        text += "B";
    return text;
}

// The reverse of getToggleLED. Order and repeats do not matter: "BR" gives 4 + 1 = 5. Only
// capitals count, and text without any of the three letters gives 0.
void CameraInstance::toggleLED(std::string text)
{
    ledSelection = (text.find('R') != std::string::npos ? 1 : 0) + (text.find('G') != std::string::npos ? 2 : 0)
        + (text.find('B') != std::string::npos ? 4 : 0);
}

// Gives 0 without a connected and initialized projector, which a caller cannot tell from a real
// reading of 0.
float CameraInstance::getTemperature() const
{
    if (!projector || !projector->isConnected() || !projector->isInitialized())
        return 0.0f;
    float value = 0.0f;
    // Sensor 1 is read from revision 3 on and sensor 3 below that; the DMD sensor, 2, is read only
    // in temperatureTooHigh. A failed read is logged, not thrown.
    const bool read = projector->readTemperature(revisionNumber >= 3 ? 1 : 3, value);
    if (!read)
        TALVO_API_LOG_WARNING("Failed to get temperature from 3D camera - failcode: 0");
    return value;
}

} // namespace Talvo
