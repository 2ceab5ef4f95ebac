#include <TalvoStudio/ReplayCamera.h>

#include <TalvoCommon/Log.h>

#include <QFileInfo>
#include <QString>

#include <exception>

namespace Talvo {

namespace {

void log(int level, const std::string& text) noexcept
{
    try {
        if (Log::LoggerInterface* logger = Log::Detail::tryGetLogger())
            logger->addMessage(level, __FILE__, __LINE__, text);
    } catch (...) {
    }
}

} // namespace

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
            log(Log::Level::Info, "Replaying the recording " + offer.recording);
            return offer;
        } catch (const std::exception& e) {
            offer.failure = "The recording " + offer.recording + " cannot be replayed: " + e.what();
        } catch (...) {
            offer.failure = "The recording " + offer.recording + " cannot be replayed";
        }
    }
    log(Log::Level::Warning, offer.failure);
    return offer;
}

} // namespace Talvo
