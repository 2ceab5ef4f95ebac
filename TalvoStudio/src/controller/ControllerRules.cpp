/*
 * Turns plain values into camera choices, driver paths and message texts, keeping no state between
 * calls. The driver lookup is layered: the overloads without a library folder fill in the
 * installed one, and the search walks the folder list in order, looking at the disk on each call.
 */
#include "ControllerRules.h"

#include <TalvoUtils/TalvoUtils.h>

#include <QFile>
#include <QFileInfo>

namespace Talvo::Controller {

std::map<QString, std::size_t> cameraChoices(const std::vector<std::pair<std::string, std::string>>& modelAndSerial)
{
    std::map<QString, std::size_t> choices;
    for (std::size_t i = 0; i < modelAndSerial.size(); ++i) {
        const auto& [model, serial] = modelAndSerial[i];
        // Assignment overwrites: with the same model and serial at 0 and 2, one entry remains and
        // holds 2. The map can thus be smaller than the input, and an entry's position in it is
        // not the camera's index.
        choices[QString::fromStdString(model + ": " + serial)] = i;
    }
    return choices;
}

std::optional<QString> findDriverLibrary(const QString& programFolder, const QString& driver)
{
    return findDriverLibrary(programFolder, driver, QString::fromStdString(Utils::installedLibraryFolder()));
}

std::optional<QString> findDriverLibrary(
    const QString& programFolder, const QString& driver, const QString& libraryFolder)
{
    const QString fileName = QStringLiteral("libTalvoCamera%1.so").arg(driver);
    for (const QString& folder : driverFolders(programFolder, libraryFolder)) {
        const QFileInfo candidate(folder + "/" + fileName);
        // Links are followed: a dangling link or a directory is passed over, and the path returned
        // is that of the link's target.
        if (candidate.isFile())
            return candidate.canonicalFilePath();
    }
    return std::nullopt;
}

QStringList driverFolders(const QString& programFolder, const QString& libraryFolder)
{
    QStringList folders;
    for (const std::string& folder : Utils::libraryFolders(
             QFile::encodeName(programFolder).toStdString(), QFile::encodeName(libraryFolder).toStdString()))
        folders << QFile::decodeName(folder.c_str());
    return folders;
}

QStringList driverFolders(const QString& programFolder)
{
    return driverFolders(programFolder, QString::fromStdString(Utils::installedLibraryFolder()));
}

QString firmwareUpdaterProgram(const QString& programFolder) { return programFolder + "/TalvoFirmwareUpdater"; }

std::optional<std::string> firmwareUpdaterFailure(int exitCode)
{
    // QProcess::execute itself returns -2 and -1; a program's own status on Linux is 0 to 255, so
    // 3 reaches the default.
    switch (exitCode) {
    case 0:
        return std::nullopt;
    case -2:
        return "Firmware updater cannot be started";
    case -1:
    case 255:
        return "Firmware updater crashed";
    default:
        return "Firmware updater exited with exit code: " + std::to_string(exitCode);
    }
}

QString initializationFailureMessage(const QString& errorText)
{
    QString message = "Failed to initialize camera";
    // Without a text the sentence ends here, leaving no colon with nothing after it.
    if (errorText.isEmpty())
        return message + ".";
    return message + ": \n" + errorText + "\n";
}

} // namespace Talvo::Controller
