#pragma once

// What the program's tests and tools share: a private home for one run of the program, its own
// lock places, stored settings that choose a recording as the camera, and a look-up of the
// window's actions.

#include "SingleInstance.h"

#include <QAction>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Talvo::ProgramTesting {

// Points configuration, log, settings store, cache and runtime folder of the program into `home`.
inline void useHome(const std::filesystem::path& home)
{
    for (const char* folder : {"config", "run"})
        std::filesystem::create_directories(home / folder);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("LOCALAPPDATA", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // Qt keeps the shader cache folder it found first for the whole process, which would bring back
    // the folder of a test that ended.
    ::setenv("QT_DISABLE_SHADER_DISK_CACHE", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    QSettings::setPath(
        QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((home / "config").string()));
}

// Lock places of the run's own in `home`, so that runs side by side, and beside the user's own
// program, do not meet.
inline SingleInstance::Places lockPlaces(const std::filesystem::path& home)
{
    for (const char* folder : {"lock-run", "lock-tmp", "lock-home"})
        std::filesystem::create_directories(home / folder);
    return {QString::fromStdString((home / "lock-run").string()), QString::fromStdString((home / "lock-tmp").string()),
        QString::fromStdString((home / "lock-home").string())};
}

// The expert settings a user stores to replay a recording: the replay driver, the recording,
// and the calibration it carries.
inline void storeReplaySettings(const std::filesystem::path& home, const std::string& recording)
{
    QSettings store(
        QString::fromStdString((home / "config" / "Talvo Labs" / "Talvo Studio.conf").string()), QSettings::IniFormat);
    store.setValue(QStringLiteral("Internal/Camera/Driver"), QStringLiteral("NetCDF"));
    store.setValue(QStringLiteral("Internal/Camera/MeasurementFile"), QString::fromStdString(recording));
    store.setValue(QStringLiteral("Internal/Measurement/CalibrationFile"), QString::fromStdString(recording));
    store.sync();
}

// The window's action with this text, or null.
inline QAction* findAction(const QWidget& window, const QString& text)
{
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace Talvo::ProgramTesting
