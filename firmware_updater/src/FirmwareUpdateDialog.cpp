/*
 * Drives one firmware update from the camera count to the result, either through the pages of a
 * window or as lines on two streams. connectToCamera() has to succeed before the worker starts,
 * since the worker flashes through the controller object that this dialog owns and has connected.
 * The worker's signals come back queued, so the slots run on the dialog's thread in the order of
 * emission: started, progress, error or warning, finished. The error flag collects the outcome; it
 * picks the last page in the window and remains readable through hasError().
 */
#include "FirmwareUpdateDialog.h"

#include "CameraList.h"
#include "MessagePresenter.h"
#include "ui_FirmwareUpdateDialog.h"

#include <TalvoCommon/Version.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>

#include <ostream>

namespace TalvoQt {

namespace {

const char* const doNotClose
    = "Do NOT close this application or disconnect the Talvo camera until the update is finished!";

// Console progress: a report of the same message as the one before overwrites its line.
QString previousProgressMessage;

QString introduction()
{
    return QObject::tr("<b>This tool will update the camera firmware to version %1.</b><br><br>")
               .arg(QString::fromStdString(Talvo::Version::firmwareVersion()))
        + QObject::tr("This is required to use Talvo version %1.<br><br>")
              .arg(QString::fromStdString(Talvo::Version::libraryVersion()))
        + QObject::tr(" Please make sure that only one Talvo camera is connected, and press Connect to connect to it.")
        + QObject::tr(" No update will start until you press another button on the next page.");
}

} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(CameraList* cameras, dlp::LCr4500::Hooks hooks, MessagePresenter& presenter,
    std::ostream& out, std::ostream& err, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::FirmwareUpdateDialog>()),
      updateThread(nullptr),
      cameras(cameras),
      lcr(std::move(hooks)),
      presenter(presenter),
      out(out),
      err(err)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The worker keeps a pointer to the member lcr, so lcr has to outlive every run; the
    // destructor sees to that.
    updateThread = new FirmwareUpdateThread(&lcr, this);
    ui->startMessageTextBrowser->setHtml(introduction());
    ui->stackedWidget->setCurrentWidget(ui->startPage);

    connect(ui->connectButton, &QPushButton::clicked, this, [this] { connectToCamera(); });
    connect(ui->startButton, &QPushButton::clicked, this, &FirmwareUpdateDialog::onStartClicked);
    connect(ui->updateAnotherCameraButton, &QPushButton::clicked, this, &FirmwareUpdateDialog::onUpdateAnotherCamera);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &FirmwareUpdateDialog::reject);
    // Queued, so that the boxes show on this thread and the error flag is set before the end.
    connect(updateThread, &FirmwareUpdateThread::progressUpdate, this, &FirmwareUpdateDialog::onProgressUpdate,
        Qt::QueuedConnection);
    connect(updateThread, &FirmwareUpdateThread::updateError, this, &FirmwareUpdateDialog::onUpdateError,
        Qt::QueuedConnection);
    connect(updateThread, &FirmwareUpdateThread::updateWarning, this, &FirmwareUpdateDialog::onUpdateWarning,
        Qt::QueuedConnection);
    connect(updateThread, &FirmwareUpdateThread::updateStarted, this, &FirmwareUpdateDialog::onUpdateStarted,
        Qt::QueuedConnection);
    connect(updateThread, &FirmwareUpdateThread::updateFinished, this, &FirmwareUpdateDialog::onUpdateFinished,
        Qt::QueuedConnection);
}

FirmwareUpdateDialog::~FirmwareUpdateDialog()
{
    // Members such as lcr are destroyed before the QObject children, and the thread is such a
    // child. It must have ended before this body returns, or it would go on using a destroyed
    // controller object.
    updateThread->wait();
    // Override cursors form a stack for the whole application, so the one pushed in
    // onUpdateStarted() is popped once, here or in onUpdateFinished(). The flag tells whether it
    // is still there.
    if (waitCursor)
        QApplication::restoreOverrideCursor();
}

void FirmwareUpdateDialog::setFirmwareFileName(const QString& path) { updateThread->setFirmwareFileName(path); }

void FirmwareUpdateDialog::setFlashParametersFileName(const QString& path)
{
    updateThread->setFlashParametersFileName(path);
}

// Returns true only when exactly one camera is listed and its controller could be opened. Each
// failure is reported here, so callers need no message of their own. In the window, success also
// enables Start and shows the progress page.
bool FirmwareUpdateDialog::connectToCamera()
{
    // Drops the link of an earlier attempt before counting, because the count may open the
    // controllers itself to find those in programming mode.
    if (lcr.isConnected())
        lcr.disconnect();

    const std::vector<std::string> serials = cameras->serialNumbers();
    if (serials.empty()) {
        if (consoleMode)
            err << "No camera found. Please connect a Talvo camera." << std::endl;
        else
            presenter.information(this, tr("No camera found"), tr("Please connect a Talvo camera"));
        return false;
    }
    if (serials.size() > 1) {
        if (consoleMode)
            err << "More than one camera found. Please make sure only one Talvo camera is connected." << std::endl;
        else
            presenter.information(
                this, tr("More than one camera found"), tr("Please make sure only one Talvo camera is connected."));
        return false;
    }

    const QString serial = QString::fromStdString(serials.front());
    // The empty identifier makes connect() look up the single controller present. It is also what
    // lcr remembers, so the reconnections during the flash look it up again instead of insisting
    // on a path that may have changed.
    const dlp::ReturnCode connected = lcr.connect("");
    if (connected.hasErrors()) {
        showError(FirmwareUpdateThread::errorsToText(connected));
        return false;
    }

    const QString line = tr("Connected to a Talvo camera with serial number %1.").arg(serial);
    if (consoleMode) {
        setStatusText(line);
        setStatusText(tr(doNotClose));
    } else {
        setStatusText(
            line + tr(" Press Start to start the update.<br><br>") + QString("<b>%1</b>").arg(tr(doNotClose)));
        ui->progressBar->setValue(0);
        ui->startButton->setEnabled(true);
        ui->stackedWidget->setCurrentWidget(ui->progressPage);
    }
    return true;
}

void FirmwareUpdateDialog::startWithoutGui()
{
    // Set before connecting, because connectToCamera() and the text helpers choose between stream
    // and window by this flag.
    consoleMode = true;
    if (connectToCamera()) {
        error = false;
        updateThread->start();
    } else {
        // No worker has run, so no finished signal will come to end the console session; it is
        // ended here, with the flag set for hasError().
        error = true;
        finishConsole();
    }
}

void FirmwareUpdateDialog::finishConsole()
{
    close();
    // The dialog was never shown, so its closing is no last window closing.
    QCoreApplication::quit();
}

void FirmwareUpdateDialog::onStartClicked()
{
    // Clears the outcome of an earlier run; otherwise a successful retry would still end on the
    // start page.
    error = false;
    updateThread->start();
}

void FirmwareUpdateDialog::onUpdateStarted()
{
    setStatusText(tr("Firmware update in progress..."));
    ui->startButton->setEnabled(false);
    // The flag keeps pushes and pops of the override cursor in pairs, and console mode never
    // touches the cursor.
    if (!consoleMode && !waitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor = true;
    }
}

void FirmwareUpdateDialog::onProgressUpdate(const QString& message, int currentStep, int totalSteps)
{
    if (!consoleMode) {
        setStatusText(message);
        ui->progressBar->setMaximum(totalSteps);
        ui->progressBar->setValue(currentStep);
        return;
    }
    // Step 300 of 500 prints as 60.0%. A total of 0 prints 0.0% instead of dividing by zero.
    const double percent = totalSteps == 0 ? 0.0 : double(currentStep) / double(totalSteps) * 100.0;
    out << message.toStdString() << " [" << QString::number(percent, 'f', 1).toStdString() << "%]"
        << (message == previousProgressMessage ? "\r" : "\n") << std::flush;
    previousProgressMessage = message;
}

void FirmwareUpdateDialog::onUpdateError(const QString& message)
{
    showError(message);
    error = true;
}

// A warning counts as a failure for the outcome: hasError() becomes true and the window returns to
// the start page, as after an error.
void FirmwareUpdateDialog::onUpdateWarning(const QString& message)
{
    showWarning(message);
    error = true;
}

void FirmwareUpdateDialog::onUpdateFinished()
{
    if (consoleMode) {
        finishConsole();
        return;
    }
    ui->startButton->setEnabled(true);
    if (waitCursor) {
        QApplication::restoreOverrideCursor();
        waitCursor = false;
    }
    // The worker emits its finished signal after any error or warning, so the flag already has its
    // final value here.
    ui->stackedWidget->setCurrentWidget(error ? ui->startPage : ui->finishedPage);
}

void FirmwareUpdateDialog::onUpdateAnotherCamera() { ui->stackedWidget->setCurrentWidget(ui->startPage); }

// Handles the dialog's own ways out, while closeEvent() handles the closing of the window. Both
// ask first during a flash. Once waitForWorker() has returned the thread is no longer running, so
// a close event that follows does not ask again.
void FirmwareUpdateDialog::reject()
{
    if (updateThread->isRunning()) {
        if (!confirmCloseDuringUpdate())
            return;
        waitForWorker();
    }
    QDialog::reject();
}

void FirmwareUpdateDialog::closeEvent(QCloseEvent* event)
{
    if (updateThread->isRunning()) {
        if (!confirmCloseDuringUpdate()) {
            // Ignoring the event keeps the window open and leaves the update running undisturbed.
            event->ignore();
            return;
        }
        waitForWorker();
    }
    event->accept();
}

void FirmwareUpdateDialog::waitForWorker()
{
    hide();
    // Blocks this thread until the flash has ended, so progress reports pile up in the queue
    // meanwhile. Delivering them afterwards also runs onUpdateFinished(), which takes the wait
    // cursor away, and a failure still gets its box.
    updateThread->wait();
    // The worker's last reports are still queued for this dialog: they set the error flag.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QCoreApplication::quit();
}

void FirmwareUpdateDialog::setStatusText(const QString& text)
{
    if (consoleMode)
        out << text.toStdString() << std::endl;
    else
        ui->statusTextBrowser->setText(text);
}

void FirmwareUpdateDialog::showError(const QString& text)
{
    if (consoleMode)
        err << "Error: " << text.toStdString() << std::endl;
    else
        presenter.critical(this, tr("Error"), text);
}

void FirmwareUpdateDialog::showWarning(const QString& text)
{
    if (consoleMode)
        err << "Warning: " << text.toStdString() << std::endl;
    else
        presenter.warning(this, tr("Warning"), text);
}

bool FirmwareUpdateDialog::confirmCloseDuringUpdate()
{
    return presenter.askYesNo(this, tr("Warning"),
        tr("You should not close this application until the firmware update is finished! Are you sure?"));
}

} // namespace TalvoQt
