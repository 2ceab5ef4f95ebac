/*
 * Starts one Qt application for the whole test run and gives each test an INI store that it can
 * write and read as plain text. The organisation and application names set in SetUp() decide where
 * QSettings puts its file, and storeFile() spells out the same two names, so both places must
 * change together. writeStoreFile() and section() work on that file directly, without going
 * through QSettings.
 */
#include "StudioTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <fstream>

namespace TalvoQt::Testing {

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never destroyed: the offscreen platform leaves its screen behind when the
        // application goes, which the leak checker would report on every run.
        if (application == nullptr)
            application = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Talvo Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Talvo Studio"));
    }

private:
    // QApplication takes argc by reference and goes on using both after construction, so locals of
    // SetUp() would not do.
    int argc = 1;
    char name[16] = "settings-tests";
    char* argv[2] = {name, nullptr};
    QApplication* application = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

} // namespace

// The folder is declared before configHome in the class, so its path exists by the time the
// variable is set.
StoreTest::StoreTest() : configHome("XDG_CONFIG_HOME", folder.path().string())
{
    // Qt reads XDG_CONFIG_HOME once per process; the path is set again for every test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.path().string()));
}

StoreTest::~StoreTest() = default;

QString StoreTest::storeFile() const { return QString::fromStdString(folder.file("Talvo Labs/Talvo Studio.conf")); }

void StoreTest::writeStoreFile(const std::string& text) const
{
    QDir().mkpath(QString::fromStdString(folder.file("Talvo Labs")));
    std::ofstream(storeFile().toStdString()) << text;
}

QStringList StoreTest::section(const QString& name) const
{
    QFile file(storeFile());
    // A store that was never written reads as an empty section.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    bool inside = false;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        // Each header line switches collecting on or off: for the name "Updater", "[Updater]"
        // starts it and the next header ends it.
        if (line.startsWith(QLatin1Char('[')))
            inside = line == QLatin1Char('[') + name + QLatin1Char(']');
        else if (inside && !line.isEmpty())
            lines.append(line);
    }
    return lines;
}

} // namespace TalvoQt::Testing
