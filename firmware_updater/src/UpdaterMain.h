#pragma once

#include "LCr4500.h"

#include <QString>

#include <functional>
#include <iosfwd>
#include <memory>

namespace TalvoQt {

class CameraList;
class MessagePresenter;

// What the program works with; tests replace parts of it.
struct UpdaterServices {
    // The attached cameras; without one the camera API's application lists them.
    std::function<std::unique_ptr<CameraList>()> cameras;
    dlp::LCr4500::Hooks hooks;
    MessagePresenter* presenter = nullptr; // Qt's message boxes without one
    std::ostream* out = nullptr; // standard output without one
    std::ostream* err = nullptr; // standard error without one
    // Where the default firmware and the flash-parameter file lie; the executable's folder
    // when empty.
    QString programFolder;
    // Runs in the event loop once the dialog is up (tests drive the dialog from there).
    std::function<void(class FirmwareUpdateDialog&)> onStarted;
};

// The program: 0 without an error, -1 with one, 1 when an exception ended it.
int runFirmwareUpdater(int argc, char** argv, const UpdaterServices& services = {});

} // namespace TalvoQt
