/*
 * Turns the recording named in the settings into a camera that replays it, once RecordingCheck has
 * passed it. offerReplayCamera returns the camera or a logged failure text, and replaySettings
 * builds the settings to replay a given file.
 */
#include <TalvoStudio/ReplayCamera.h>

#include <TalvoStudio/StudioLog.h>

#include <TalvoCommon/Exception.h>

#include <QFileInfo>
#include <QString>

#include <exception>
#include <optional>

namespace Talvo {

ReplayCameraOffer offerReplayCamera(Application& application, const Settings& settings, RecordingCheck& check,
    const std::function<void(const std::string& recording)>& checking)
{
    ReplayCameraOffer offer;
    const SettingsInternal::Camera& camera = settings.getSettingsInternal().camera();
    // Nothing to replay is not a failure: the offer goes back without a recording or a failure
    // text, and nothing is logged.
    if (camera.driver() != SettingsInternal::Camera::Driver::netCDF || camera.measurementFile().value().empty())
        return offer;
    offer.recording = camera.measurementFile().value();

    const bool exists = QFileInfo(QString::fromStdString(offer.recording)).isFile();
    if (exists && checking)
        checking(offer.recording);
    if (!exists) {
        // A missing file is not marked as refused, unlike one that fails its check or cannot be
        // opened as a camera.
        offer.failure = "The recording " + offer.recording + " does not exist";
    } else if (const RecordingCheck::Handed handed = check.forCamera(settings); handed.failure) {
        // A recording that crashes HDF5 would end the program at every start.
        offer.failure = "The recording " + offer.recording
            + " cannot be replayed: " + handed.failure->toLocal8Bit().toStdString();
        offer.refused = true;
    } else {
        // The camera replays what the checker wrote of the recording, never the user's file.
        const std::string replayed = handed.camera.getSettingsInternal().camera().measurementFile().value();
        try {
            offer.camera = application.createFileCamera(replayed, handed.camera);
            StudioLog::logInfo("Replaying the recording " + offer.recording);
            return offer;
        } catch (const std::exception& e) {
            // The exception may name the rewrite the camera was given; named puts the user's file
            // in its place.
            offer.failure = "The recording " + offer.recording + " cannot be replayed: " + check.named(Talvo::toString(e));
        } catch (...) {
            offer.failure = "The recording " + offer.recording + " cannot be replayed";
        }
        offer.refused = true;
    }
    // Reached on failure only, as a camera that was made has returned above.
    StudioLog::logWarning(offer.failure);
    return offer;
}

Settings replaySettings(const std::string& recording)
{
    Settings settings;
    SettingsInternal& internal = settings.getSettingsInternal();
    internal.set(SettingsInternal::Camera::Driver::netCDF);
    internal.set(SettingsInternal::Camera::MeasurementFile(recording));
    // The same path twice makes RecordingCheck treat the file as its own calibration and open it
    // once.
    internal.set(SettingsInternal::Measurement::CalibrationFile(recording));
    return settings;
}

} // namespace Talvo
