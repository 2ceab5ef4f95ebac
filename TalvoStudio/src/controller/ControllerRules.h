#pragma once

// The controller's decisions that need no camera and no dialog.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Talvo::Controller {

// The firmware text the camera must report, exactly.
inline constexpr const char* requiredFirmware = "TALVO 0.9.21";

// The selection list: each camera keyed by model, ": " and serial number, ordered by key; a
// later camera with the key of an earlier one takes its place. Maps a key to the camera's index.
std::map<QString, std::size_t> cameraChoices(const std::vector<std::pair<std::string, std::string>>& modelAndSerial);

// The camera driver library, as the plug-in loader names it, in the first of the driver folders
// that holds it; nothing when none does.
std::optional<QString> findDriverLibrary(const QString& programFolder, const QString& driver);
// The same with the installation's library folder given, relative to the program's folder.
std::optional<QString> findDriverLibrary(
    const QString& programFolder, const QString& driver, const QString& libraryFolder);

// Where the driver libraries are looked for: beside the program, in its ../lib folder and in the
// library folder of the installation (lib/x86_64-linux-gnu beside bin/ in Debian's layout).
QStringList driverFolders(const QString& programFolder);
QStringList driverFolders(const QString& programFolder, const QString& libraryFolder);

// The firmware updater beside the program.
QString firmwareUpdaterProgram(const QString& programFolder);

// What an exit code of the firmware updater (as QProcess::execute reports it) means: nothing
// for success, else the failure's message. The updater's own -1 arrives as 255.
std::optional<std::string> firmwareUpdaterFailure(int exitCode);

// The text of the initialization failure message.
QString initializationFailureMessage(const QString& errorText);

} // namespace Talvo::Controller
