/*
 * Declares the worker that carries one flashing run off the user interface's thread. Its owner
 * sets both paths, calls start() and follows the run through the signals.
 */
#pragma once

#include "LCr4500.h"

#include <QString>
#include <QThread>

namespace TalvoQt {

// Runs the flashing procedure on its own thread and reports through signals.
class FirmwareUpdateThread : public QThread {
    Q_OBJECT

public:
    FirmwareUpdateThread(dlp::LCr4500* projector, QObject* parent);

    // run() reads both paths on the worker thread without a lock, so set them before start() and
    // leave them alone until the run has ended.
    void setFirmwareFileName(const QString& path) { firmwarePath = path; }
    void setFlashParametersFileName(const QString& path) { flashParametersPath = path; }
    const QString& firmwareFileName() const { return firmwarePath; }
    const QString& flashParametersFileName() const { return flashParametersPath; }

    static QString errorsToText(const dlp::ReturnCode& result);
    static QString warningsToText(const dlp::ReturnCode& result);

signals:
    void progressUpdate(QString message, int currentStep, int totalSteps);
    void updateError(QString message);
    void updateWarning(QString message);
    void updateStarted();
    void updateFinished();

protected:
    void run() override;

private:
    // Not owned; it must stay alive until the thread has ended.
    dlp::LCr4500* projector;
    QString firmwarePath;
    QString flashParametersPath;
};

} // namespace TalvoQt
