#pragma once

// The desktop program's persistent store: Qt's native per-user settings (on Linux the INI file
// "$XDG_CONFIG_HOME/<organisation>/<application>.conf"), named by the application object.
// Capture settings are kept as the text forms of the typed-tree leaves, keyed by leaf path:
// the public leaves under "Settings", the expert leaves that differ from their defaults under
// "Internal". GUI thread only.

#include <TalvoCommon/Settings.h>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TalvoQt {

// Where the store reports the stored values it rejects. The program points it at its log
// handler; until then, and after an empty function, the reports go to the camera API's
// logger (or to Qt's message handler when there is none).
using SettingsWarningHandler = std::function<void(const std::string& message)>;
void setSettingsWarningHandler(SettingsWarningHandler handler);

class AppSettings : public QSettings {
public:
    // The organisation and application names come from the application object.
    explicit AppSettings(QObject* parent);
    ~AppSettings() override;
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // The one instance; null before it is created and after it is destroyed.
    static AppSettings* instance();

    QString stringValue(const char* key, const QString& defaultValue) const;
    void setStringValue(const char* key, const QString& value);
    // Stored as the integer 1 or 0; a text that is no number reads as false.
    bool boolValue(const char* key, bool defaultValue) const;
    void setBoolValue(const char* key, bool value);
    QByteArray byteArrayValue(const char* key, const QByteArray& defaultValue) const;
    void setByteArrayValue(const char* key, const QByteArray& value);
    // Unsigned decimal numbers separated by single spaces; parts that are no such number
    // (empty, signed, letters, too large) are skipped.
    std::vector<std::uint64_t> unsignedListValue(const char* key) const;
    void setUnsignedListValue(const char* key, const std::vector<std::uint64_t>& values);

    // The stored recent files that still exist, in the order the store lists their keys.
    QStringList recentFiles() const;
    void setRecentFiles(const QStringList& files);

    // Overlays the stored capture settings: "Settings", then "Internal". A stored value that
    // its leaf rejects, or that lies outside the leaf's range, is reported with a warning and
    // the leaf keeps its value; loading goes on.
    void loadSettings(Talvo::Settings& settings) const;
    // Writes the 11 public leaves and rewrites "Internal" with the changed expert leaves.
    void saveSettings(const Talvo::Settings& settings);

private:
    static void readSettingsGroup(QSettings& group, Talvo::Settings& settings);
    void writeSettingsGroup(const Talvo::Settings& settings);
    static QMap<QString, QString> readExpertSettings(QSettings& group);
    void writeExpertSettings(const QMap<QString, QString>& expertSettings);
    // Writes the store's pending changes and reports a failed write.
    static void flush(QSettings& store);
};

} // namespace TalvoQt
