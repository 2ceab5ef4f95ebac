/*
 * Checks how the persistent store reads, writes and refuses values, using a settings file that the
 * tests either write by hand or let the store produce. The fixture collects warnings through the
 * global warning handler and owns the single store instance. A typical test saves through one
 * store, replaces it with restartStore(), and reads back through the new one, so the values must
 * have survived in the file. Corrupted input is placed with writeStoreFile() before the store is
 * opened, and the raw result is inspected with section().
 */
#include "StudioTestSupport.h"

#include <TalvoStudio/AppSettings.h>

#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace TalvoQt {
namespace {

using Talvo::Settings;

// Owns the store under test and gathers its warnings as plain text; the handler is global, so it
// is installed and removed around each test.
class AppSettingsTest : public Testing::StoreTest {
protected:
    AppSettingsTest()
    {
        setSettingsWarningHandler([this](const std::string& message) { warnings.push_back(message); });
    }
    // The installed lambda holds this, so it is dropped here, before warnings and store are
    // destroyed.
    ~AppSettingsTest() override { setSettingsWarningHandler({}); }

    // A new instance, as after a restart of the program.
    AppSettings& restartStore()
    {
        // make_unique would build the new store before the assignment released the old one,
        // leaving two alive at once. Resetting first avoids that, and it also means that
        // references returned by earlier calls are no longer valid.
        store.reset();
        store = std::make_unique<AppSettings>(qApp);
        return *store;
    }

    // Creates a real file, because recentFiles() leaves out paths that do not exist. The temporary
    // stream closes at the end of its statement, so the file is complete on return.
    std::string touch(const std::string& name) const
    {
        const std::string path = folder.file(name);
        std::ofstream(path) << "x";
        return path;
    }

    std::vector<std::string> warnings;
    std::unique_ptr<AppSettings> store;
};

TEST_F(AppSettingsTest, InstanceIsTheOneStoreWhileItLives)
{
    // No store has been created yet; the fixture leaves the pointer empty until restartStore() is
    // called.
    EXPECT_EQ(AppSettings::instance(), nullptr);
    restartStore();
    EXPECT_EQ(AppSettings::instance(), store.get());
    EXPECT_EQ(store->fileName(), storeFile());
    store.reset();
    EXPECT_EQ(AppSettings::instance(), nullptr);
}

TEST_F(AppSettingsTest, FirstRunReadsEveryDefault)
{
    AppSettings& settings = restartStore();
    EXPECT_EQ(settings.stringValue("GUI/LastFileOpenFolder", ""), "");
    EXPECT_EQ(settings.stringValue("GUI/LogThreshold", "fallback"), "fallback");
    // Asking for the same missing key with both fallbacks shows that the result comes from the
    // caller and not from a fixed default.
    EXPECT_FALSE(settings.boolValue("GUI/MaxLEDForSingle", false));
    EXPECT_TRUE(settings.boolValue("GUI/MaxLEDForSingle", true));
    EXPECT_TRUE(settings.byteArrayValue("GUI/Geometry", QByteArray()).isEmpty());
    EXPECT_TRUE(settings.unsignedListValue("GUI/HDRIris").empty());
    EXPECT_TRUE(settings.recentFiles().isEmpty());
    Settings loaded;
    settings.loadSettings(loaded);
    EXPECT_EQ(loaded, Settings());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(AppSettingsTest, ValuesKeepTheirStoredTypes)
{
    AppSettings& settings = restartStore();
    settings.setBoolValue("GUI/MaxLEDForSingle", true);
    // The length is passed explicitly because the data contains a zero byte, which would otherwise
    // end the array after one byte.
    settings.setByteArrayValue("GUI/Geometry", QByteArray("\x01\x00\xff", 3));
    settings.setStringValue("GUI/LastFileSaveFolder", "/data/frames");
    AppSettings& reopened = restartStore();
    EXPECT_TRUE(reopened.boolValue("GUI/MaxLEDForSingle", false));
    // The flag is kept as the number 1, which is why text that is no number reads as false in the
    // next test.
    EXPECT_EQ(reopened.value("GUI/MaxLEDForSingle").toString(), "1");
    EXPECT_EQ(reopened.byteArrayValue("GUI/Geometry", QByteArray()), QByteArray("\x01\x00\xff", 3));
    EXPECT_EQ(reopened.stringValue("GUI/LastFileSaveFolder", ""), "/data/frames");
}

TEST_F(AppSettingsTest, FlagStoredAsTextThatIsNoNumberReadsFalse)
{
    writeStoreFile("[GUI]\nMaxLEDForSingle=yes\n");
    // The fallback is true, so a false result proves that the stored text was read and the
    // fallback was not used.
    EXPECT_FALSE(restartStore().boolValue("GUI/MaxLEDForSingle", true));
}

TEST_F(AppSettingsTest, IrisListSkipsEveryPartThatIsNoUnsignedNumber)
{
    struct Case {
        const char* stored;
        std::vector<std::uint64_t> expected;
    };
    // A part counts only if it consists wholly of an unsigned 64-bit number. 18446744073709551615
    // is the largest and is kept; one more is skipped rather than clamped, leaving just the 5.
    // Signs, even a plus, and decimals drop the whole part, so "1.5 2" yields only 2.
    const std::vector<Case> cases{
        {"3  7 x 12", {3, 7, 12}},
        {"", {}},
        {"4294967296 18446744073709551615", {4294967296ULL, 18446744073709551615ULL}},
        {"18446744073709551616 5", {5}},
        {"-3 4", {4}},
        {"+3 4", {4}},
        {" 9 ", {9}},
        {"1.5 2", {2}},
    };
    AppSettings& settings = restartStore();
    for (const Case& c : cases) {
        settings.setStringValue("GUI/HDRIris", QString::fromUtf8(c.stored));
        EXPECT_EQ(settings.unsignedListValue("GUI/HDRIris"), c.expected) << '"' << c.stored << '"';
    }
}

TEST_F(AppSettingsTest, IrisListIsWrittenWithSingleSpacesAndPersists)
{
    AppSettings& settings = restartStore();
    settings.setUnsignedListValue("GUI/HDRIris", {});
    // An empty list is stored as an empty string and not removed: the key exists, so the fallback
    // "absent" is not returned.
    EXPECT_EQ(settings.stringValue("GUI/HDRIris", "absent"), "");
    settings.setUnsignedListValue("GUI/HDRIris", {3, 7, 12, 4294967296ULL});
    EXPECT_EQ(settings.stringValue("GUI/HDRIris", ""), "3 7 12 4294967296");
    EXPECT_EQ(restartStore().unsignedListValue("GUI/HDRIris"), (std::vector<std::uint64_t>{3, 7, 12, 4294967296ULL}));
}

TEST_F(AppSettingsTest, RecentFilesPersistAndLeaveOutDeletedFiles)
{
    const QStringList files{QString::fromStdString(touch("a.tdf")), QString::fromStdString(touch("b.tdf")),
        QString::fromStdString(touch("c.tdf"))};
    restartStore().setRecentFiles(files);
    EXPECT_EQ(section("GUI").filter("RecentFiles\\").size(), 3);
    EXPECT_EQ(restartStore().recentFiles(), files);

    // The path is still stored when the file vanishes, so the filtering has to happen on reading,
    // and the remaining files keep their order.
    QFile::remove(files[1]);
    EXPECT_EQ(restartStore().recentFiles(), (QStringList{files[0], files[2]}));
    // A shorter list replaces the whole group.
    store->setRecentFiles({files[2]});
    EXPECT_EQ(restartStore().recentFiles(), QStringList{files[2]});
    // Numbering starts again at 1. Were old keys left behind, RecentFile2 and RecentFile3 would
    // bring earlier entries back.
    EXPECT_EQ(store->value("GUI/RecentFiles/RecentFile1").toString(), files[2]);
    EXPECT_FALSE(store->contains("GUI/RecentFiles/RecentFile2"));
}

TEST_F(AppSettingsTest, RecentFileKeysAreMatchedCaseSensitivelyAnywhereInTheName)
{
    const std::string a = touch("a.tdf");
    const std::string b = touch("b.tdf");
    // The doubled backslash puts a single one in the file, where it separates groups within a key.
    // OldRecentFile1 contains RecentFile and is taken; recentfile2 differs in case and is ignored
    // although its file exists.
    writeStoreFile("[GUI]\nRecentFiles\\OldRecentFile1=" + a + "\nRecentFiles\\recentfile2=" + b + "\n");
    EXPECT_EQ(restartStore().recentFiles(), QStringList{QString::fromStdString(a)});
}

TEST_F(AppSettingsTest, TenOrMoreRecentFilesComeBackInTheStoresKeyOrder)
{
    QStringList files;
    // Ten is the smallest count at which text order and numeric order differ: RecentFile10 holds
    // files[9] and comes back second.
    for (int i = 1; i <= 10; ++i)
        files.append(QString::fromStdString(touch("f" + std::to_string(i) + ".tdf")));
    restartStore().setRecentFiles(files);
    // Keys sorted as text: RecentFile1, RecentFile10, RecentFile2, ...
    const QStringList read = restartStore().recentFiles();
    ASSERT_EQ(read.size(), 10);
    EXPECT_EQ(read[0], files[0]);
    EXPECT_EQ(read[1], files[9]);
    EXPECT_EQ(read[2], files[1]);
}

TEST_F(AppSettingsTest, CaptureSettingsSurviveARestart)
{
    Settings saved;
    saved.set(Settings::Iris(40));
    saved.set(Settings::Brightness(0.25));
    saved.set(Settings::Filters::Outlier::Enabled(false));
    saved.getSettingsInternal().set(
        Talvo::SettingsInternal::Camera::Driver(Talvo::SettingsInternal::Camera::Driver::ValueType::NetCDF));
    saved.getSettingsInternal().set(Talvo::SettingsInternal::Lens::MaxIris(50));
    restartStore().saveSettings(saved);

    // Only the two internal leaves that differ from their defaults are written, whereas the
    // Settings group is written in full: 11 entries although three were changed.
    EXPECT_EQ(section("Internal"), (QStringList{"Camera\\Driver=NetCDF", "Lens\\MaxIris=50"}));
    EXPECT_TRUE(section("Settings").contains("Iris=40"));
    EXPECT_TRUE(section("Settings").contains("Filters\\Outlier\\Enabled=no"));
    EXPECT_EQ(section("Settings").size(), 11);

    Settings loaded;
    restartStore().loadSettings(loaded);
    EXPECT_EQ(loaded, saved);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(AppSettingsTest, SavingDefaultsLeavesNoInternalGroupAndDropsOldExpertKeys)
{
    Settings changed;
    changed.getSettingsInternal().set("Camera/Gain", "3");
    AppSettings& settings = restartStore();
    // The first save must really create the expert key; otherwise the empty group after the second
    // save would prove nothing.
    settings.saveSettings(changed);
    EXPECT_EQ(section("Internal"), QStringList{"Camera\\Gain=3.000000"});
    settings.saveSettings(Settings());
    EXPECT_TRUE(section("Internal").isEmpty());
    EXPECT_FALSE(settings.childGroups().contains("Internal"));
}

TEST_F(AppSettingsTest, DoublesAreStoredWithSixDecimals)
{
    Settings saved;
    // With six decimals this becomes -0.100000, and no key is written for it, while 1.23456789
    // comes back rounded to 1.234568.
    saved.getSettingsInternal().set("Measurement/MinZ", "-0.1000004");
    saved.set(Settings::RedBalance(1.23456789));
    restartStore().saveSettings(saved);
    // A difference below the sixth decimal counts as unchanged.
    EXPECT_TRUE(section("Internal").isEmpty());
    Settings loaded;
    restartStore().loadSettings(loaded);
    EXPECT_EQ(loaded.redBalance().value(), 1.234568);
}

TEST_F(AppSettingsTest, InternalGroupWinsOverStoredSettingsAndUnknownKeysStay)
{
    // Camera\Driver appears in both groups and the Internal one must win. The lower-case driver
    // key and the unknown leaves must neither change a value nor raise a warning.
    writeStoreFile("[Settings]\nIris=30\nNoSuchLeaf=abc\nCamera\\Driver=PtGrey\n"
                   "[Internal]\nCamera\\Driver=NetCDF\nCamera\\driver=IDS\nNoSuch\\Leaf=1\n");
    Settings loaded;
    restartStore().loadSettings(loaded);
    EXPECT_EQ(loaded.iris().value(), 30u);
    EXPECT_EQ(loaded.getString("Camera/Driver"), "NetCDF");
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(store->contains("Settings/NoSuchLeaf"));
}

TEST_F(AppSettingsTest, InternalLeafStoredUnderSettingsIsNotApplied)
{
    // Such a key would come back on every start after its expert setting was deleted.
    writeStoreFile("[Settings]\nCamera\\Driver=NetCDF\n");
    Settings loaded;
    restartStore().loadSettings(loaded);
    EXPECT_EQ(loaded.getString("Camera/Driver"), "ToshibaTeli");
    // The key is ignored on loading but not deleted from the file.
    EXPECT_TRUE(store->contains("Settings/Camera/Driver"));
}

TEST_F(AppSettingsTest, CorruptedValueLoadsWithAWarningAndTheDefault)
{
    struct Case {
        const char* group;
        const char* key;
        const char* stored;
        const char* path;
        std::string warning;
    };
    // The text of the warning shows which check refused the value. "abc" has no leading number, so
    // the conversion itself fails; "5abc" would convert to 5 but is refused because of the
    // trailing letters. 500 converts cleanly and fails the range, and the 20-digit exposure time
    // is too large for a 64-bit integer.
    const std::vector<Case> cases{
        {"Settings", "Brightness", "abc", "Brightness", "invalid stod argument - defaulting to 1.000000"},
        {"Settings", "Iris", "500", "Iris", "Settings: 500, is out of range: {0, 72} - defaulting to 22"},
        {"Settings", "ExposureTime", "99999999999999999999", "ExposureTime",
            "stoll argument out of range - defaulting to 8333"},
        {"Settings", "Iris", "5abc", "Iris", "Invalid value: Iris{ 5abc } - defaulting to 22"},
        {"Settings", "Filters\\Outlier\\Enabled", "true", "Filters/Outlier/Enabled",
            "Invalid value: Filters/Outlier/Enabled{ true } - defaulting to yes"},
        {"Internal", "Camera\\Driver", "Foo", "Camera/Driver",
            "Invalid value: Driver{ Foo } - defaulting to ToshibaTeli"},
        {"Internal", "Projector\\MaxTemperature", "500", "Projector/MaxTemperature",
            "SettingsInternal: 500.000000, is out of range: {20.000000, 80.000000} - defaulting to 60.000000"},
        {"Internal", "Camera\\Gain", "", "Camera/Gain", "invalid stod argument - defaulting to 0.000000"},
        {"Settings", "Brightness", "nan", "Brightness", "Invalid value: Brightness{ nan } - defaulting to 1.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key + "=" + c.stored);
        // The store of the previous case must be gone before its file is replaced, and its warning
        // cleared, so that the count below belongs to this case alone.
        store.reset();
        warnings.clear();
        // Valid keys after the corrupted one (in the store's order) are still applied.
        const std::string line = std::string(c.key) + "=" + c.stored + "\n";
        if (std::string(c.group) == "Settings")
            writeStoreFile("[Settings]\n" + line + "RedBalance=2\n");
        else
            writeStoreFile("[Internal]\n" + line + "Projector\\VirtualTemperature=30\n");
        Settings loaded;
        restartStore().loadSettings(loaded);
        // Comparing by path as text lets one check serve both groups, whatever the type of the
        // leaf.
        EXPECT_EQ(loaded.getString(c.path), Settings().getString(c.path));
        if (std::string(c.group) == "Settings")
            EXPECT_EQ(loaded.redBalance().value(), 2.0);
        else
            EXPECT_EQ(loaded.getString("Projector/VirtualTemperature"), "30.000000");
        // Stops the test before warnings[0] is read from an empty vector; the remaining cases are
        // then not run.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], c.warning);
    }
}

TEST_F(AppSettingsTest, ExpertValuesLeftByTheCallerStayWhenStoredOnesAreRefused)
{
    writeStoreFile("[Internal]\nLens\\MaxIris=x\n");
    Settings loaded;
    // 40 is set by the caller and not stored. The refused x must leave it in place, and the
    // warning names 40, the current value, as the one kept.
    loaded.getSettingsInternal().set("Lens/MaxIris", "40");
    restartStore().loadSettings(loaded);
    EXPECT_EQ(loaded.getString("Lens/MaxIris"), "40");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "invalid stoull argument - defaulting to 40");
}

TEST_F(AppSettingsTest, FailedWriteIsReported)
{
    // A folder where the file should be: nothing can be written there.
    QDir().mkpath(storeFile());
    restartStore().saveSettings(Settings());
    // One failed save gives one warning, not one for each key.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The settings could not be written to " + storeFile().toStdString());
}

TEST_F(AppSettingsTest, WarningsGoToTheLoggerWithoutAHandler)
{
    // Removes the handler set by the fixture, so that the warning takes the logger path; the
    // logger has to exist before the load to capture it.
    setSettingsWarningHandler({});
    Talvo::Testing::CapturingLogger logger;
    writeStoreFile("[Settings]\nBrightness=abc\n");
    Settings loaded;
    restartStore().loadSettings(loaded);
    EXPECT_TRUE(logger.contains(Talvo::Log::Level::Warning, "invalid stod argument - defaulting to 1.000000"));
}

} // namespace
} // namespace TalvoQt
