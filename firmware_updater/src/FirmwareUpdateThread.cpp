/*
 * Runs one flash per start() and turns its outcome into signals: started first, then progress,
 * then at most one error or warning text, and finished last. The dialog relies on that order to
 * know the outcome when the end arrives.
 */
#include "FirmwareUpdateThread.h"

namespace TalvoQt {

FirmwareUpdateThread::FirmwareUpdateThread(dlp::LCr4500* projector, QObject* parent)
    : QThread(parent), projector(projector)
{
}

QString FirmwareUpdateThread::errorsToText(const dlp::ReturnCode& result)
{
    return QString::fromStdString(dlp::listToText(result.errors));
}

QString FirmwareUpdateThread::warningsToText(const dlp::ReturnCode& result)
{
    return QString::fromStdString(dlp::listToText(result.warnings));
}

void FirmwareUpdateThread::run()
{
    emit updateStarted();
    const dlp::ReturnCode result = projector->flashControllerFirmware(firmwarePath.toStdString(),
        flashParametersPath.toStdString(), [this](const std::string& message, std::uint32_t step, std::uint32_t total) {
            emit progressUpdate(QString::fromStdString(message), static_cast<int>(step), static_cast<int>(total));
        });
    // Errors take precedence: warnings that come with an error are not reported.
    if (result.hasErrors())
        emit updateError(errorsToText(result));
    else if (!result.warnings.empty())
        emit updateWarning(warningsToText(result));
    emit updateFinished();
}

} // namespace TalvoQt
