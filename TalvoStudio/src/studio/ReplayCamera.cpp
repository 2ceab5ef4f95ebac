/*
 * Opens a recorded file as a camera when the settings ask for it, and builds the settings that ask
 * for it. The returned offer tells three outcomes apart: left as constructed when no replay is
 * requested, recording with camera on success, recording with failure text otherwise.
 */
#include <TalvoStudio/ReplayCamera.h>

#include <TalvoStudio/StudioLog.h>

#include <TalvoCommon/Exception.h>

#include <QFileInfo>
#include <QString>

#include <exception>

namespace Talvo {

ReplayCameraOffer offerReplayCamera(Application& application, const Settings& settings)
{
    ReplayCameraOffer offer;
    const SettingsInternal::Camera& camera = settings.getSettingsInternal().camera();
    if (camera.driver() != SettingsInternal::Camera::Driver::netCDF || camera.measurementFile().value().empty())
        return offer;
    offer.recording = camera.measurementFile().value();

    if (!QFileInfo(QString::fromStdString(offer.recording)).isFile()) {
        offer.failure = "The recording " + offer.recording + " does not exist";
    } else {
        try {
            offer.camera = application.createFileCamera(offer.recording, settings);
            StudioLog::logInfo("Replaying the recording " + offer.recording);
            return offer;
        } catch (const std::exception& e) {
            offer.failure = "The recording " + offer.recording + " cannot be replayed: " + Talvo::toString(e);
        } catch (...) {
            offer.failure = "The recording " + offer.recording + " cannot be replayed";
        }
    }
    // Reached only on failure, since success returns from inside the try block; exceptions from
    // opening the file end up here as text instead of reaching the caller.
    StudioLog::logWarning(offer.failure);
    return offer;
}

Settings replaySettings(const std::string& recording)
{
    Settings settings;
    SettingsInternal& internal = settings.getSettingsInternal();
    internal.set(SettingsInternal::Camera::Driver::netCDF);
    internal.set(SettingsInternal::Camera::MeasurementFile(recording));
    // The recording is named as the calibration file too; leaves not set here keep their defaults.
    internal.set(SettingsInternal::Measurement::CalibrationFile(recording));
    return settings;
}

} // namespace Talvo
