#pragma once

// The program TalvoStudio from start to end, for `main` and for tests that run it in-process.

#include "SingleInstance.h"

#include <QMessageBox>
#include <QString>

#include <functional>

class MainWindow;

namespace Talvo {

class Studio;

struct StartupHooks {
    // Shows every box of the program in place of the standard one: the start-up boxes, the main
    // window's and the application object's "An exception occurred".
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // Called once the application object exists, before the stored recording is checked (tests:
    // a stub checker, timers that act during start-up).
    std::function<void(Studio& studio)> applicationMade;
    // Called once the window is shown, before the file named on the command line is opened.
    std::function<void(Studio& studio, MainWindow& window)> windowShown;
    // Called once start-up is done (the window shown, a file named on the command line opened),
    // right before the event loop runs.
    std::function<void(Studio& studio, MainWindow& window)> started;
    // Where the single-instance lock is made; tests that run the program side by side give each
    // run places of its own.
    SingleInstance::Places lockPlaces;
};

// The exit code of a start refused for a library configuration file ("Config.yml" in the
// per-user folder) that does not read: EX_CONFIG of sysexits.h.
constexpr int configurationExitCode = 78;

// Runs the program: single-instance rule, the camera API's application object, the application
// object, the replay camera that the stored settings ask for, the main window, the file named
// on the command line, the event loop. Returns the exit code: the event loop's result, 0 when
// another instance runs, configurationExitCode with a box that names the file, what is wrong with
// it and what to do when the configuration file does not read, -1 when start-up failed with
// another exception.
int runStudio(int& argc, char** argv, const StartupHooks& hooks = {});

} // namespace Talvo
