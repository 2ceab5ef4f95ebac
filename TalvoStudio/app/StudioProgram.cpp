#include "StudioProgram.h"

#include "SingleInstance.h"

#include <TalvoStudio/CameraStatus.h>
#include <TalvoStudio/CloudWithImagesAndMask.h>
#include <TalvoStudio/CopyFolder.h>
#include <TalvoStudio/LogEvent.h>
#include <TalvoStudio/MainWindow.h>
#include <TalvoStudio/ReplayCamera.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/StudioLog.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoCommon/ConfigurationFile.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QMetaType>
#include <QProgressDialog>
#include <QTimer>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <functional>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sysexits.h>

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(std::string)

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<Talvo::PointCloud>("PointCloud");
    qRegisterMetaType<Talvo::DeviceCloud>("Talvo::DeviceCloud");
    qRegisterMetaType<std::shared_ptr<Talvo::CloudWithImagesAndMask>>("std::shared_ptr<CloudWithImagesAndMask>");
    qRegisterMetaType<cv::Mat>("cv::Mat&");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<Talvo::CameraStatus>("Talvo::CameraStatus");
    qRegisterMetaType<TalvoQt::LogEvent>("TalvoQt::LogEvent");
}

// The first positional argument, or empty. Parse errors are ignored: there are no options.
QString fileArgument(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("filename"), QStringLiteral("Name of file to open (.tdf)"));
    parser.parse(arguments);
    const QStringList positional = parser.positionalArguments();
    return positional.isEmpty() ? QString() : positional.first();
}

// A box of the program: the hook's, or the standard one, over a temporary application object
// when none exists.
void showBox(const Talvo::StartupHooks& hooks, int& argc, char** argv, QMessageBox::Icon icon, const QString& title,
    const QString& text)
{
    if (hooks.message) {
        hooks.message(icon, title, text);
        return;
    }
    std::optional<QApplication> temporary;
    if (QCoreApplication::instance() == nullptr)
        temporary.emplace(argc, argv);
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.exec();
}

// Why the library configuration file does not read, or nothing where it reads or is not there.
std::optional<Talvo::IOException> configurationRefusal()
{
    try {
        Talvo::loadConfiguration();
        return std::nullopt;
    } catch (const Talvo::IOException& e) {
        return e;
    }
}

// The image sets the checker read of the total, told on the checking thread and shown on the
// GUI thread.
struct CheckProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
};

// Shown while the stored recording is read in the checker, before the window exists: that may
// take up to the checker's time limit. Escape or its button ends the check and the start.
class RecordingNotice {
public:
    RecordingNotice(
        const std::string& recording, std::shared_ptr<const CheckProgress> progress, std::function<void()> stopCheck)
        : label(QStringLiteral("Checking the recording %1 before it is replayed...")
                    .arg(QFile::decodeName(recording.c_str()))),
          progress(std::move(progress)),
          dialog(label, QStringLiteral("Cancel Start"), 0, 0)
    {
        dialog.setWindowTitle(QStringLiteral("Talvo Studio"));
        // Shown until the check ends, also once every set was read.
        dialog.setAutoReset(false);
        dialog.setAutoClose(false);
        dialog.setMinimumDuration(0);
        // The button and Escape cancel; a dialog hidden by other means does not leave the check
        // running unseen either.
        const auto stop = [this, stopCheck = std::move(stopCheck)] {
            if (std::exchange(stopped, true))
                return;
            Talvo::StudioLog::logInfo("Start-up cancelled during the check of the recording");
            stopCheck();
        };
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, stop);
        QObject::connect(&dialog, &QDialog::rejected, &dialog, stop);
        QObject::connect(&timer, &QTimer::timeout, &dialog, [this] { showProgress(); });
        timer.start(100);
        dialog.show();
    }

    bool wasStopped() const { return stopped; }

private:
    void showProgress()
    {
        const int total = progress->total;
        const int done = progress->done;
        if (total <= 0 || stopped)
            return;
        dialog.setMaximum(total);
        dialog.setValue(std::min(done, total));
        dialog.setLabelText(label + QStringLiteral("\n%1 of %2 images read").arg(done).arg(total));
    }

    const QString label;
    std::shared_ptr<const CheckProgress> progress;
    QProgressDialog dialog;
    QTimer timer;
    bool stopped = false;
};

} // namespace

namespace Talvo {

static_assert(configurationExitCode == EX_CONFIG);

int runStudio(int& argc, char** argv, const StartupHooks& hooks)
{
    try {
        registerMetaTypes();

        SingleInstance instance(hooks.lockPlaces);
        if (!instance.acquire()) {
            // Also where no one sees the box (a start from a script or over ssh).
            const QString text
                = QStringLiteral("An instance of the application is running already. Only one instance is allowed.");
            std::cerr << text.toStdString() << std::endl;
            showBox(hooks, argc, argv, QMessageBox::Information, QStringLiteral("Talvo Studio"), text);
            return 0;
        }

        QLocale::setDefault(QLocale(QLocale::English));
        // The camera API refuses a configuration file that does not read; the user is told what
        // to do about it (stderr too, for starts where no one sees the box).
        if (const std::optional<IOException> refused = configurationRefusal()) {
            const std::string text = std::string(refused->what())
                + "\nMend the file, or remove it: without it Talvo Studio starts with the default configuration.";
            std::cerr << text << std::endl;
            showBox(hooks, argc, argv, QMessageBox::Critical, QStringLiteral("Configuration Error"),
                QString::fromUtf8(text.c_str()));
            return configurationExitCode;
        }
        Application application;
        Studio studio(&application, argc, argv);
        // QApplication takes LC_NUMERIC from the environment; number texts must not follow it.
        std::setlocale(LC_NUMERIC, "C");
        if (hooks.message) {
            studio.setExceptionPresenter(Studio::TitledPresenter([&hooks](const QString& title, const QString& text) {
                hooks.message(QMessageBox::Warning, title, text);
            }));
        }
        // The copies of checked files: those a killed program left go, and a terminating signal
        // takes this program's with it.
        CopyFolder::removeLeftOver();
        const CopiesRemovedOnTermination copiesRemoved;
        if (hooks.applicationMade)
            hooks.applicationMade(studio);

        // Before the window lists the cameras: the list is not shared with the detection thread.
        // The handle keeps the camera connected until the controller holds it.
        TalvoInterface& controller = *studio.talvoInterface();
        std::unique_ptr<RecordingNotice> notice;
        const auto progress = std::make_shared<CheckProgress>();
        controller.recordingCheck().setProgress([progress](int done, int total) {
            progress->done = done;
            progress->total = total;
        });
        const ReplayCameraOffer replay = offerReplayCamera(application, controller.settings(),
            controller.recordingCheck(), [&notice, &controller, progress](const std::string& recording) {
                notice = std::make_unique<RecordingNotice>(
                    recording, progress, [&controller] { controller.stopChecks(); });
            });
        controller.recordingCheck().setProgress({});
        const bool cancelled = notice && notice->wasStopped();
        notice.reset();
        // The user ended the start: no box about the check that was stopped.
        if (cancelled)
            return 0;
        if (replay.refused) {
            // The user asked for the recording, not for a camera: no box that says to connect one.
            controller.setRecordingRefusalShown(QFile::decodeName(replay.recording.c_str()));
            // Said before the window looks for a camera, which then finds none.
            showBox(hooks, argc, argv, QMessageBox::Critical, QStringLiteral("Recording Error"),
                QString::fromLocal8Bit(replay.failure.c_str())
                    + QStringLiteral("\nThe program starts without a camera. Name a recording that can be "
                                     "replayed in Preferences, expert settings Camera/MeasurementFile and, for its "
                                     "calibration, Measurement/CalibrationFile, to connect it without a restart."));
        }

        const QString file = fileArgument(QCoreApplication::arguments());
        auto window = std::make_unique<MainWindow>(&application, nullptr);
        if (hooks.message)
            window->setPrompts(MainWindowPrompts{hooks.message, {}, {}});
        window->show();
        if (hooks.windowShown)
            hooks.windowShown(studio, *window);
        // A file of another type than a frame file ends start-up with its box.
        std::optional<QString> refusedType;
        if (!file.isEmpty()) {
            // The file's box, or the application object's for what opening it threw, comes before
            // the one about a missing camera.
            const MainWindow::ConnectionHold hold(*window);
            try {
                window->openFile(file);
            } catch (...) {
                // A name of another type than a frame file ends start-up; a frame file that
                // cannot be opened is shown as one opened from the window is, and the program
                // goes on.
                const QString text = Studio::currentExceptionText();
                if (!MainWindow::isFrameFileName(file))
                    refusedType = text;
                else
                    studio.present(MainWindow::fileOpenErrorTitle(), text);
            }
        }
        if (refusedType) {
            // Also where no one sees the box (no display, a script).
            std::cerr << MainWindow::fileOpenErrorTitle().toStdString() << ": " << refusedType->toStdString()
                      << std::endl;
            window.reset();
            showBox(hooks, argc, argv, QMessageBox::Critical, MainWindow::fileOpenErrorTitle(), *refusedType);
            return -1;
        }
        // Closed while its file was opened: the event loop would run with no window.
        if (!file.isEmpty() && !window->isVisible())
            return 0;
        if (hooks.started)
            hooks.started(studio, *window);
        const int result = QApplication::exec();
        window.reset();
        return result;
    } catch (const std::exception& e) {
        // Also where no one sees the box (no display, a script).
        const std::string text = Talvo::toString(e);
        std::cerr << "An exception occurred: " << text << std::endl;
        showBox(hooks, argc, argv, QMessageBox::Critical, QStringLiteral("An exception occurred"),
            QString::fromUtf8(text.c_str()));
        return -1;
    }
}

} // namespace Talvo
