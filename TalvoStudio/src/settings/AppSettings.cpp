/*
 * Keeps the program's settings in Qt's persistent store and moves the camera settings between that
 * store and a Talvo::Settings tree. Public leaves lie in a group named by Talvo::Settings::name,
 * internal ones in the group "Internal", where a save puts just those reported as changed. On
 * loading, each stored text passes applyStoredText, so a bad entry costs a warning and not the
 * load. saveSettings and setRecentFiles end in flush, while the simple typed setters leave the
 * writing to QSettings. Warnings go through one handler shared by the whole program.
 */
#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/ExpertSettings.h>

#include "SettingsLeaves.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Log.h>

#include <QFileInfo>
#include <QVariant>
#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <utility>

namespace TalvoQt {

namespace {

// The AppSettings constructed last, or null once that one is destroyed; it is not owned here.
AppSettings* theInstance = nullptr;
SettingsWarningHandler& warningHandler()
{
    // Created on first use, so a handler can be set even while other static objects are still
    // being initialised.
    static SettingsWarningHandler handler;
    return handler;
}

void warn(const std::string& message)
{
    if (const SettingsWarningHandler& handler = warningHandler()) {
        handler(message);
    } else if (Talvo::Log::LoggerInterface* logger = Talvo::Log::Detail::tryGetLogger()) {
        logger->addMessage(Talvo::Log::Level::Warning, __FILE__, __LINE__, message);
    } else {
        // The message is passed as an argument, not as the format, so a percent sign in a path or
        // value is printed as it stands.
        qWarning("%s", message.c_str());
    }
}

// Applies one stored text to its leaf. A text the leaf's parser rejects, one that is not in the
// leaf's own form, or a value outside the leaf's range leaves the leaf as it was and is reported
// with the value it keeps: one corrupted value must not end the program's start.
void applyStoredText(Talvo::Settings& settings, const Detail::LeafInfo& leaf, const std::string& text)
{
    // Read before anything is applied, because the warning names the value the leaf keeps. This
    // call stands outside the try block, so a failure here reaches the caller.
    const std::string before = settings.getString(leaf.path);
    try {
        // Both checks come before set: a stored "5abc" that a number parser would read as 5 is
        // stopped by checkExactText and never reaches the leaf.
        leaf.checkValue(text);
        Detail::checkExactText(leaf, text);
        settings.set(leaf.path, text);
    } catch (const std::exception& e) {
        warn(std::string(e.what()) + " - defaulting to " + before);
    }
}

} // namespace

// An empty handler sends later warnings to the log again, or to qWarning while there is no logger.
void setSettingsWarningHandler(SettingsWarningHandler handler) { warningHandler() = std::move(handler); }

// QSettings takes its location from the application's organization and application names, so these
// must be set before construction.
AppSettings::AppSettings(QObject* parent) : QSettings(parent) { theInstance = this; }

AppSettings::~AppSettings()
{
    // Destroying an older object must not clear the pointer to a newer one.
    if (theInstance == this)
        theInstance = nullptr;
}

AppSettings* AppSettings::instance() { return theInstance; }

QString AppSettings::stringValue(const char* key, const QString& defaultValue) const
{
    return value(QString::fromUtf8(key), defaultValue).toString();
}

void AppSettings::setStringValue(const char* key, const QString& value) { setValue(QString::fromUtf8(key), value); }

// Works on the numbers setBoolValue stores: 0 is false, any other integer true. A stored word such
// as "true" converts to 0 and so reads as false; the default counts only when the key is absent.
bool AppSettings::boolValue(const char* key, bool defaultValue) const
{
    return value(QString::fromUtf8(key), defaultValue ? 1 : 0).toInt() != 0;
}

void AppSettings::setBoolValue(const char* key, bool value) { setValue(QString::fromUtf8(key), value ? 1 : 0); }

QByteArray AppSettings::byteArrayValue(const char* key, const QByteArray& defaultValue) const
{
    return value(QString::fromUtf8(key), defaultValue).toByteArray();
}

void AppSettings::setByteArrayValue(const char* key, const QByteArray& value)
{
    setValue(QString::fromUtf8(key), value);
}

// Parts that are not plain digits or do not fit 64 bits are dropped, so later numbers move up: "10
// -3 abc 20" gives {10, 20}. A missing key splits into one empty part, which is dropped too, and
// the list is empty.
std::vector<std::uint64_t> AppSettings::unsignedListValue(const char* key) const
{
    std::vector<std::uint64_t> numbers;
    const QStringList parts = stringValue(key, QString()).split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        // toULongLong alone takes a sign ("-3" would wrap to a huge iris), so digits only.
        const bool digitsOnly = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        bool ok = false;
        const qulonglong number = part.toULongLong(&ok, 10);
        if (digitsOnly && ok)
            numbers.push_back(number);
    }
    return numbers;
}

void AppSettings::setUnsignedListValue(const char* key, const std::vector<std::uint64_t>& values)
{
    QString text;
    for (const std::uint64_t number : values)
        text += QStringLiteral("%1 ").arg(static_cast<qulonglong>(number));
    // The loop leaves a space after each number, so {100, 200} becomes "100 200 " and is stored as
    // "100 200". An empty list is stored as empty text and reads back as an empty list.
    setStringValue(key, text.trimmed());
}

QStringList AppSettings::recentFiles() const
{
    // A second QSettings on the same store, since opening a group would change this object and the
    // method is const.
    QSettings store;
    store.beginGroup(QStringLiteral("GUI/RecentFiles"));
    QStringList files;
    for (const QString& key : store.childKeys()) {
        if (!key.contains(QStringLiteral("RecentFile")))
            continue;
        const QString file = store.value(key).toString();
        // A file that is gone is left out of the result, but its entry stays in the store until
        // setRecentFiles rewrites the group.
        if (QFileInfo::exists(file))
            files.append(file);
    }
    return files;
}

void AppSettings::setRecentFiles(const QStringList& files)
{
    QSettings store;
    // Without this, a list shorter than the last one would leave the old entries with higher
    // numbers behind.
    store.remove(QStringLiteral("GUI/RecentFiles"));
    store.beginGroup(QStringLiteral("GUI/RecentFiles"));
    for (int i = 0; i < files.size(); ++i)
        store.setValue(QStringLiteral("RecentFile%1").arg(i + 1), files[i]);
    store.endGroup();
    flush(store);
}

// Leaves without a stored entry keep the value `settings` came with, so the caller decides the
// defaults.
void AppSettings::loadSettings(Talvo::Settings& settings) const
{
    QSettings publicGroup;
    publicGroup.beginGroup(QString::fromUtf8(Talvo::Settings::name));
    readSettingsGroup(publicGroup, settings);

    QSettings internalGroup;
    internalGroup.beginGroup(QStringLiteral("Internal"));
    const QMap<QString, QString> expert = readExpertSettings(internalGroup);
    for (auto entry = expert.cbegin(); entry != expert.cend(); ++entry) {
        // findLeaf cannot give null here, because readExpertSettings returned only keys it had
        // found among the internal leaves.
        applyStoredText(settings, *Detail::findLeaf(Detail::internalLeaves(), entry.key().toStdString()),
            entry.value().toStdString());
    }
}

// Must be called with no group open on this object, since the group names are relative to the
// current one. For the same reason the first group is ended before writeExpertSettings opens its
// own.
void AppSettings::saveSettings(const Talvo::Settings& settings)
{
    beginGroup(QString::fromUtf8(Talvo::Settings::name));
    writeSettingsGroup(settings);
    endGroup();
    writeExpertSettings(Talvo::changedExpertSettings(settings));
    flush(*this);
}

// allKeys also lists the keys of subgroups, with slashes, and so matches leaf paths that contain
// them. Keys that name no public leaf are skipped without a warning.
void AppSettings::readSettingsGroup(QSettings& group, Talvo::Settings& settings)
{
    // Only the public leaves: an internal leaf stored here would come back on every start,
    // over a reset of its expert setting, and no dialog could remove it.
    for (const QString& key : group.allKeys()) {
        if (const Detail::LeafInfo* leaf = Detail::findLeaf(Detail::publicLeaves(), key.toStdString()))
            applyStoredText(settings, *leaf, group.value(key).toString().toStdString());
    }
}

void AppSettings::writeSettingsGroup(const Talvo::Settings& settings)
{
    for (const Detail::LeafInfo& leaf : Detail::publicLeaves())
        setValue(QString::fromStdString(leaf.path), QString::fromStdString(settings.getString(leaf.path)));
}

// Filters by name only; the texts are checked later, when loadSettings applies them.
QMap<QString, QString> AppSettings::readExpertSettings(QSettings& group)
{
    QMap<QString, QString> expert;
    for (const QString& key : group.allKeys()) {
        if (Detail::findLeaf(Detail::internalLeaves(), key.toStdString()) != nullptr)
            expert.insert(key, group.value(key).toString());
    }
    return expert;
}

void AppSettings::writeExpertSettings(const QMap<QString, QString>& expertSettings)
{
    // The whole group goes first, so an expert setting that is no longer in the map disappears
    // from the store; an empty map clears them all.
    remove(QStringLiteral("Internal"));
    beginGroup(QStringLiteral("Internal"));
    for (auto entry = expertSettings.cbegin(); entry != expertSettings.cend(); ++entry) {
        if (Detail::findLeaf(Detail::internalLeaves(), entry.key().toStdString()) != nullptr)
            setValue(entry.key(), entry.value());
    }
    endGroup();
}

void AppSettings::flush(QSettings& store)
{
    // Written now, so a crash or an abort after the call loses nothing.
    store.sync();
    // A failed write is only reported as a warning; the caller gets no result to test.
    if (store.status() != QSettings::NoError)
        warn("The settings could not be written to " + store.fileName().toStdString());
}

} // namespace TalvoQt
