#pragma once

#include "FirmwareUpdateThread.h"
#include "LCr4500.h"

#include <QDialog>
#include <QString>

#include <iosfwd>
#include <memory>

namespace Ui {
class FirmwareUpdateDialog;
}

namespace TalvoQt {

class CameraList;
class MessagePresenter;

// The updater's window, and in console mode the same flow without it: connect to the one
// camera's controller, flash it on the worker, report progress and the result.
class FirmwareUpdateDialog : public QDialog {
    Q_OBJECT

public:
    // Console text goes to out and err; message boxes through the presenter.
    FirmwareUpdateDialog(CameraList* cameras, dlp::LCr4500::Hooks hooks, MessagePresenter& presenter, std::ostream& out,
        std::ostream& err, QWidget* parent = nullptr);
    // Waits for a running update: the flash must not be left half-written.
    ~FirmwareUpdateDialog() override;

    void setFirmwareFileName(const QString& path);
    void setFlashParametersFileName(const QString& path);
    bool hasError() const { return error; }
    bool isConsoleMode() const { return consoleMode; }

    bool connectToCamera();
    void startWithoutGui();

    Ui::FirmwareUpdateDialog& form() { return *ui; }
    dlp::LCr4500& projector() { return lcr; }
    FirmwareUpdateThread& worker() { return *updateThread; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onStartClicked();
    void onUpdateStarted();
    void onProgressUpdate(const QString& message, int currentStep, int totalSteps);
    void onUpdateError(const QString& message);
    void onUpdateWarning(const QString& message);
    void onUpdateFinished();
    void onUpdateAnotherCamera();

    void setStatusText(const QString& text);
    void showError(const QString& text);
    void showWarning(const QString& text);
    bool confirmCloseDuringUpdate();
    // After a confirmed close: out of sight, the worker finishes and its reports still count.
    void waitForWorker();
    void finishConsole();

    std::unique_ptr<Ui::FirmwareUpdateDialog> ui;
    FirmwareUpdateThread* updateThread;
    CameraList* cameras;
    dlp::LCr4500 lcr;
    bool consoleMode = false;
    bool error = false;
    MessagePresenter& presenter;
    std::ostream& out;
    std::ostream& err;
    bool waitCursor = false;
};

} // namespace TalvoQt
