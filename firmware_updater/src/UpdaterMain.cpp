/*
 * Takes the program from its command line to its exit code: it picks streams and message boxes,
 * builds the Qt application, parses the options and gives the dialog its camera list and file
 * paths. Console and window mode share one dialog, which is either started from a timer or shown.
 * Its error flag is read once the event loop has ended.
 */
#include "UpdaterMain.h"

#include "CameraList.h"
#include "FirmwareUpdateDialog.h"
#include "FirmwareUpdater.h"
#include "MessagePresenter.h"

#include <TalvoAPI/Application.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Version.h>

#include <QCommandLineParser>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace TalvoQt {

namespace {

// Reads the raw arguments because Qt picks its platform while the application object is built,
// before the option parser can run.
bool asksForConsole(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "nogui") || !std::strcmp(argv[i], "-nogui") || !std::strcmp(argv[i], "--nogui"))
            return true;
    }
    return false;
}

} // namespace

int runFirmwareUpdater(int argc, char** argv, const UpdaterServices& services)
{
    std::ostream& out = services.out ? *services.out : std::cout;
    std::ostream& err = services.err ? *services.err : std::cerr;
    MessagePresenter& presenter = services.presenter ? *services.presenter : standardMessagePresenter();
    try {
        // Console mode must run without a display (over ssh, in a service).
        if (asksForConsole(argc, argv) && !std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);

        // Lives outside the block so that dialog and application are already destroyed when the
        // exit code is returned.
        bool hasError = false;
        {
            FirmwareUpdater app(argc, argv, presenter, err);
            QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[0]));

            const QString defaultFirmware = QString::fromStdString(Talvo::Version::firmwareFileName());
            QCommandLineParser parser;
            // Without this mode Qt would read -nogui as the five short options n, o, g, u and i.
            parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
            const QCommandLineOption noGui(
                "nogui", QCoreApplication::translate("main", "Run from console with no GUI"));
            const QCommandLineOption file("f",
                QCoreApplication::translate("main", "Specify firmware filename (default: %1)").arg(defaultFirmware),
                "filename", defaultFirmware);
            parser.addOption(noGui);
            parser.addOption(file);
            parser.addHelpOption();
            // Ends the process by itself after a help request or an unknown option.
            parser.process(app);
            const bool console = parser.isSet(noGui);
            app.setConsoleMode(console);

            // Declared before the camera list that refers to it, so it is destroyed after the
            // list; the dialog, declared last, goes first.
            std::optional<Talvo::Application> application;
            std::unique_ptr<CameraList> cameras;
            if (services.cameras) {
                cameras = services.cameras();
            } else {
                application.emplace();
                cameras = std::make_unique<ApplicationCameraList>(*application);
            }

            FirmwareUpdateDialog dialog(cameras.get(), services.hooks, presenter, out, err);
            const QString folder
                = services.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : services.programFolder;
            dialog.setFlashParametersFileName(folder + "/" + "TalvoFlashParams.txt");
            // A name given with -f is used as typed; just the default name is looked up in the
            // program folder.
            dialog.setFirmwareFileName(parser.isSet(file) ? parser.value(file) : folder + "/" + defaultFirmware);

            // The zero timer delays the start until exec runs the event loop; a quit requested
            // before that would have no effect.
            if (console)
                QTimer::singleShot(0, &dialog, [&dialog] { dialog.startWithoutGui(); });
            else
                dialog.show();
            if (services.onStarted)
                QTimer::singleShot(0, &dialog, [&] { services.onStarted(dialog); });

            app.exec();
            hasError = dialog.hasError();
        }
        return hasError ? -1 : 0;
    } catch (const std::exception& e) {
        err << "Error: " << Talvo::toString(e) << std::endl;
        return 1;
    }
}

} // namespace TalvoQt
