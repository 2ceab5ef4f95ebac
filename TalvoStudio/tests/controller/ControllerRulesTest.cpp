// The controller's decisions that need no camera: the camera choice list, where the driver
// library is looked for, what the firmware updater's exit code means, and the places of the
// controller's signals and slots, which connections by index rely on.

#include "ControllerRules.h"

#include <TalvoStudio/TalvoInterface.h>

#include <QMetaMethod>
#include <QMetaObject>

#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Talvo::Controller {
namespace {

// Order counts as well as names: a signal or slot inserted, removed or moved in one of these
// classes fails here although the code may still compile, so a new one must be entered at the
// place where it is declared.
TEST(ControllerRules, SignalsAndSlotsKeepTheirPlaces)
{
    struct Class {
        const QMetaObject& meta;
        std::vector<const char*> methods;
    };
    const std::vector<Class> classes = {
        {TalvoInterface::staticMetaObject,
            {"statusChanged", "settingsChanged", "deviceCloudUpdated", "measurementUpdated", "deviceCloudsUpdatedHDR",
                "pointCloudDataUpdated", "infoMessage", "warningMessage", "temporaryStatusMessage", "settingsLoaded",
                "slotHandleMaskUpdate", "slotHandleCameraInitialized", "slotHandleCameraInitializationFailed",
                "slotHandleFirstCameraConnected", "slotHandleCameraPollTimer", "slotHandleMeasurementUpdated"}},
        {TalvoCameraInitializerThread::staticMetaObject, {"initialized", "initializationFailed"}},
        {TalvoCameraDetectionThread::staticMetaObject, {"cameraAvailable"}},
    };
    for (const Class& c : classes) {
        SCOPED_TRACE(c.meta.className());
        std::vector<std::string> declared;
        // methodOffset() is the index of the first method the class declares itself; starting
        // there leaves out what it inherits from QObject.
        for (int i = c.meta.methodOffset(); i < c.meta.methodCount(); ++i)
            declared.push_back(c.meta.method(i).name().toStdString());
        // Both sides are vectors of std::string, so the names are compared as text and not by
        // pointer.
        EXPECT_EQ(declared, std::vector<std::string>(c.methods.begin(), c.methods.end()));
    }
}

TEST(ControllerRules, CameraChoicesAreKeyedByModelAndSerialInKeyOrder)
{
    // The value of each entry is the camera's index in the given list. T3D-1 with TS-2 is given at
    // 0 and again at 3, so four cameras make three entries.
    const std::map<QString, std::size_t> choices
        = cameraChoices({{"T3D-1", "TS-2"}, {"T3D-1", "TS-1"}, {"Alpha", "TS-9"}, {"T3D-1", "TS-2"}});
    ASSERT_EQ(choices.size(), 3u);
    auto entry = choices.begin();
    EXPECT_EQ(entry->first, "Alpha: TS-9");
    // The same iterator moves on with each check, so their order matters: after the next one it
    // stands on the entry whose index is checked last.
    EXPECT_EQ((++entry)->first, "T3D-1: TS-1");
    EXPECT_EQ((++entry)->first, "T3D-1: TS-2");
    // The later camera with the same key takes its place.
    EXPECT_EQ(entry->second, 3u);
}

TEST(ControllerRules, FirmwareUpdaterExitCodes)
{
    // No value means success. The codes -2 and -1 are those QProcess::execute returns for a
    // program that did not start and one that crashed. Linux keeps eight bits of an exit status,
    // so -1 arrives as 255, while 254 remains an ordinary exit code although -2 would be cut to
    // it.
    const std::vector<std::pair<int, std::optional<std::string>>> cases = {
        {0, std::nullopt},
        {-2, "Firmware updater cannot be started"},
        {-1, "Firmware updater crashed"},
        // The updater's own -1 as a Linux exit status.
        {255, "Firmware updater crashed"},
        {1, "Firmware updater exited with exit code: 1"},
        {5, "Firmware updater exited with exit code: 5"},
        {254, "Firmware updater exited with exit code: 254"},
    };
    for (const auto& [code, failure] : cases)
        EXPECT_EQ(firmwareUpdaterFailure(code), failure) << code;
}

TEST(ControllerRules, InitializationFailureMessage)
{
    // Without a cause the message ends in a full stop; with one, a colon follows and the cause
    // gets a line of its own.
    EXPECT_EQ(initializationFailureMessage(""), "Failed to initialize camera.");
    EXPECT_EQ(initializationFailureMessage("No projector"), "Failed to initialize camera: \nNo projector\n");
}

TEST(ControllerRules, DriverLibraryBesideTheProgramOrInItsLibraryFolder)
{
    Testing::TemporaryFolder root;
    const std::filesystem::path bin = root.path() / "bin";
    const std::filesystem::path lib = root.path() / "lib";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(lib);
    const QString program = QString::fromStdString(bin.string());

    // The steps build on each other: both folders start empty, then the library is put in lib,
    // then also in bin.
    EXPECT_EQ(findDriverLibrary(program, "NetCDF"), std::nullopt);
    std::ofstream(lib / "libTalvoCameraNetCDF.so").put('\n');
    // The expected path is the plain one through lib, with no "bin/.." left in it.
    EXPECT_EQ(findDriverLibrary(program, "NetCDF"), QString::fromStdString((lib / "libTalvoCameraNetCDF.so").string()));
    std::ofstream(bin / "libTalvoCameraNetCDF.so").put('\n');
    // The copy in lib is still there, so this shows that the program's own folder goes first.
    EXPECT_EQ(findDriverLibrary(program, "NetCDF"), QString::fromStdString((bin / "libTalvoCameraNetCDF.so").string()));
    // The driver's name is part of the file name, so the NetCDF library in both folders does not
    // answer for another driver.
    EXPECT_EQ(findDriverLibrary(program, "ToshibaTeli"), std::nullopt);
    // A folder of that name is no library.
    std::filesystem::create_directories(bin / "libTalvoCameraIDS.so");
    EXPECT_EQ(findDriverLibrary(program, "IDS"), std::nullopt);
}

TEST(ControllerRules, DriverLibraryInTheLibraryFolderOfTheInstallation)
{
    // Installed as Debian lays it out: the programs in bin/, the plug-ins in lib/<triplet>/.
    struct Case {
        const char* pluginFolder;
        const char* libraryFolder;
        bool found;
    };
    // libraryFolder is relative to the program's folder. The third row finds a plug-in directly in
    // lib although a subfolder was named; the fourth shows that the reverse fails, as subfolders
    // of lib are not searched unless named.
    const Case cases[] = {
        {"lib/x86_64-linux-gnu", "../lib/x86_64-linux-gnu", true},
        {"lib64", "../lib64", true},
        {"lib", "../lib/x86_64-linux-gnu", true},
        {"lib/x86_64-linux-gnu", "../lib", false},
        {"lib/other", "../lib/x86_64-linux-gnu", false},
    };
    for (const Case& c : cases) {
        // A new root for each row, so that a library written for an earlier row cannot be found.
        Testing::TemporaryFolder root;
        const std::filesystem::path bin = root.path() / "bin";
        const std::filesystem::path plugins = root.path() / c.pluginFolder;
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(plugins);
        std::ofstream(plugins / "libTalvoCameraNetCDF.so").put('\n');
        const QString program = QString::fromStdString(bin.string());
        const std::optional<QString> found = findDriverLibrary(program, "NetCDF", c.libraryFolder);
        if (c.found)
            EXPECT_EQ(found, QString::fromStdString((plugins / "libTalvoCameraNetCDF.so").string())) << c.pluginFolder;
        else
            EXPECT_EQ(found, std::nullopt) << c.pluginFolder << " " << c.libraryFolder;
        // Checked for the rows that find nothing too: the named folder is in the search list,
        // spelt as joined, such as <root>/bin/../lib64.
        EXPECT_TRUE(driverFolders(program, c.libraryFolder).contains(program + "/" + c.libraryFolder))
            << c.libraryFolder;
    }
}

TEST(ControllerRules, UpdaterIsTheProgramBesideTheApplication)
{
    EXPECT_EQ(firmwareUpdaterProgram("/opt/talvo/bin"), "/opt/talvo/bin/TalvoFirmwareUpdater");
}

} // namespace
} // namespace Talvo::Controller
