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

// The camera driver library beside the program or in the library folder next to it, as the
// plug-in loader names it; nothing when neither exists.
std::optional<QString> findDriverLibrary(const QString& programFolder, const QString& driver);

// The firmware updater beside the program.
QString firmwareUpdaterProgram(const QString& programFolder);

// What an exit code of the firmware updater (as QProcess::execute reports it) means: nothing
// for success, else the failure's message. The updater's own -1 arrives as 255.
std::optional<std::string> firmwareUpdaterFailure(int exitCode);

// The text of the initialization failure message.
QString initializationFailureMessage(const QString& errorText);

} // namespace Talvo::Controller
