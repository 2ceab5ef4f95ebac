// Runs the desktop program on a rendered recording in a private home, grabs one frame, waits
// until the 3D view has drawn it, and saves the main window, at the size it opened with, as a
// PNG. Prints the sizes of the window and of its 3D view, then the path of the image.
//   TalvoStudioScreenshot OUTPUT.png
// Needs a display (xvfb-run). Exit code 1 when a step failed.

#include "ProgramTesting.h"
#include "RenderedRecording.h"
#include "StudioProgram.h"

#include <TalvoStudio/MainWindow.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoTesting/TemporaryFolder.h>
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

bool waitFor(const std::function<bool()>& condition, const char* what)
{
    if (QTest::qWaitFor(condition, 120000))
        return true;
    std::cerr << "Timed out waiting for " << what << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " OUTPUT.png\n";
        return 2;
    }
    const std::string output = std::filesystem::absolute(argv[1]).string();
    try {
        Talvo::Testing::TemporaryFolder home;
        const std::string recording = home.file("sphere-before-plane.tdf");
        Talvo::EngineTesting::writeSceneRecording(Talvo::EngineTesting::renderSphereBeforePlane(600, 960), recording);
        Talvo::ProgramTesting::useHome(home.path());
        Talvo::ProgramTesting::storeReplaySettings(home.path(), recording);

        bool saved = false;
        Talvo::StartupHooks hooks;
        hooks.lockPlaces = Talvo::ProgramTesting::lockPlaces(home.path());
        hooks.message = [](QMessageBox::Icon, const QString& title, const QString& text) {
            std::cerr << "Box: " << title.toStdString() << ": " << text.toStdString() << "\n";
        };
        hooks.started = [&](Talvo::Studio& studio, MainWindow& window) {
            // The event loop ends right after it starts, whatever happens below.
            struct QuitLater {
                Talvo::Studio& studio;
                ~QuitLater() { QTimer::singleShot(0, &studio, &QCoreApplication::quit); }
            } quitLater{studio};
            Talvo::TalvoInterface& controller = *studio.talvoInterface();
            if (!waitFor([&] { return controller.status().available; }, "the replay camera"))
                return;
            QAction* grab = Talvo::ProgramTesting::findAction(window, QStringLiteral("&Grab"));
            if (grab == nullptr || !grab->isEnabled()) {
                std::cerr << "Grab is not available\n";
                return;
            }
            grab->trigger();
            if (!waitFor([&] { return controller.cloudData() && !controller.isBusy(); }, "the grabbed frame"))
                return;
            // The view holds the camera's own cloud; grabbing the window draws it.
            auto* view = window.findChild<Talvo::DX11PointCloudWidget*>(QStringLiteral("PointCloudWidget"));
            if (!waitFor([&] { return view->viewer().getVertices().rows() == 600; }, "the cloud in the 3D view"))
                return;
            // The window as it opens: without a window manager nothing maximises it, so this is
            // the size a first start shows where maximising is not honoured.
            QTest::qWait(200);
            std::cout << "Window " << window.width() << " x " << window.height() << ", 3D view " << view->width()
                      << " x " << view->height() << "\n";
            saved = static_cast<QWidget&>(window).grab().save(QString::fromStdString(output), "PNG");
            if (!saved)
                std::cerr << "Cannot write " << output << "\n";
        };
        // The program sees no file to open.
        int programArgc = 1;
        char* programArgv[] = {argv[0], nullptr};
        const int result = Talvo::runStudio(programArgc, programArgv, hooks);
        if (result != 0 || !saved)
            return 1;
        std::cout << output << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
