/*
 * Exercises the Application with spy cameras in place of an engine: start and logging, the camera
 * list, connecting, handle lifetimes and the end of the process. A test installs its discovery in
 * the process-wide engine seam, drives the Application, and reads the effects from the spies'
 * journals; the fixture redirects the user's data folder and puts the seam back. Since one global
 * logger exists at a time, a test that starts several Applications ends each before the next. The
 * DataPath test stands apart from the fixture and checks how the test data folder is found.
 */
#include "SpyCamera.h"
#include "application/CameraEngineSeam.h"

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>

#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/LogTail.h>
#include <TalvoCommon/Version.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Talvo {
namespace {

namespace fs = std::filesystem;
using Testing::SpyJournal;

// Units attached to the computer, found by a stand-in for the engine's discovery: every
// discovery makes a new, unconnected spy per unit that no live connected spy holds.
class AttachedUnits {
public:
    explicit AttachedUnits(std::vector<std::string> serials) : serials(std::move(serials)) {}

    // With units A and B, of which A is connected, a second call returns a new spy for B alone,
    // and B then has two journals.
    std::vector<Camera> discover()
    {
        std::vector<Camera> found;
        for (const std::string& serial : serials) {
            // The first lookup of a serial creates an empty list, for which any_of is false, so a
            // new unit counts as free.
            const auto& engines = made[serial];
            // Both flags are needed: connected stays true after a spy's destruction, so without
            // the second test a unit once connected would never be found again.
            const bool inUse = std::any_of(
                engines.begin(), engines.end(), [](const auto& j) { return j->connected && !j->destroyed; });
            if (inUse)
                continue;
            auto journal = std::make_shared<SpyJournal>();
            journal->serial = serial;
            // Kept here so a test can inspect an engine even after the Application has dropped it.
            made[serial].push_back(journal);
            found.push_back(Testing::spyCamera(journal));
        }
        return found;
    }

    // The engine made first, and last, for the unit.
    SpyJournal& first(const std::string& serial) { return *made.at(serial).front(); }
    // The reference stays valid while this object lives, since journals are added but not removed.
    // An unknown serial throws std::out_of_range.
    SpyJournal& latest(const std::string& serial) { return *made.at(serial).back(); }
    // An unknown serial gives 0 instead of throwing.
    std::size_t enginesMade(const std::string& serial) { return made[serial].size(); }

private:
    std::vector<std::string> serials;
    std::map<std::string, std::vector<std::shared_ptr<SpyJournal>>> made;
};

std::vector<std::string> serialsOf(const std::vector<Camera>& cameras)
{
    std::vector<std::string> serials;
    for (const Camera& camera : cameras)
        serials.push_back(camera.serialNumber().toString());
    return serials;
}

// Members are built in declaration order: home must precede environment, which takes its path, and
// saved is filled before a test body can change the seam.
class ApplicationTest : public testing::Test {
protected:
    // Runs after the test body's locals are gone. Without it the next test would inherit callbacks
    // that refer to those locals.
    ~ApplicationTest() override { Detail::cameraEngineSeam() = saved; }

    // Replaces the discovery alone. The units are captured by reference, so tests declare them
    // before the Application that calls back into them.
    void attach(AttachedUnits& units)
    {
        Detail::cameraEngineSeam().unusedCameras = [&units] { return units.discover(); };
    }

    void writeConfiguration(const fs::path& file, const std::string& text)
    {
        // An ofstream creates no folders. The temporary stream closes at the end of its statement,
        // so the text is in the file before an Application starts.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment environment{{"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}};
    const Detail::CameraEngineSeam saved = Detail::cameraEngineSeam();
};

TEST_F(ApplicationTest, StartsWithOnlyHomeSetAndLogsTheSystemInformation)
{
    // Layered over the fixture's environment, which already unset XDG_DATA_HOME; the user folder
    // is then expected under .local/share of HOME.
    const Testing::ScopedEnvironment onlyHome{{"LOCALAPPDATA", std::nullopt}, {"HOME", home.path().string()}};
    const fs::path userFolder = home.path() / ".local" / "share" / "TalvoLabs";
    writeConfiguration(userFolder / "Config.yml",
        "Configuration:\n  Logging:\n    Console:\n    WindowsDebugger:\n    File:\n"
        "      RotationCount: 0\n      WriteInterval: 10\n");
    {
        // The block ends the Application, and with it the logging, before the log is read.
        Application application;
        // Checked while the first Application still lives; the refusal must leave that one
        // working.
        Testing::expectThrowWithText<LogicException>(
            [] { Application second; }, "The global logger is already created");
    }

    std::vector<std::string> lines;
    {
        // The callback holds lines by reference; the tail's block closes before the lines are
        // examined.
        LogTail tail([&](const std::string&, const std::string& line) { lines.push_back(line); });
        for (const auto& entry : fs::directory_iterator(userFolder / "Log"))
            tail.addFile(entry.path().string());
    }
    // Gives the index of the first line with the text. A missing text fails the test without
    // ending it and gives lines.size(), past each real index.
    const auto position = [&](const std::string& text) {
        const auto found = std::find_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
        EXPECT_NE(found, lines.end()) << text;
        return found - lines.begin();
    };
    const auto system = position("System information:");
    const auto os = position("OS type is: Linux ");
    const auto version = position("Talvo API version is: " + Version::libraryVersion());
    EXPECT_LT(position("Initialization complete, configuration is:"), system);
    EXPECT_LT(system, os);
    EXPECT_LT(os, version);
}

TEST_F(ApplicationTest, AConfigurationFolderInPlaceOfTheFileMeansDefaultsABrokenFileFails)
{
    const fs::path config = home.path() / "TalvoLabs" / "Config.yml";
    // Makes a folder named Config.yml, with which the Application must still start.
    fs::create_directories(config);
    {
        Application application;
    }
    // Removes the empty folder, since a file cannot be written at a path that is a folder.
    fs::remove(config);
    writeConfiguration(config, "Configuration: [unclosed\n");
    EXPECT_ANY_THROW(Application());
    // The broken file goes first, so that a failure of the last start could come just from
    // leftovers of the failed one.
    fs::remove(config);
    {
        Application afterwards;
    } // the failed construction left no logger behind
}

TEST_F(ApplicationTest, TheListKeepsListedCamerasAndRediscoversDroppedOnes)
{
    AttachedUnits units({"A", "B"});
    attach(units);
    Application application;

    std::vector<Camera> first = application.cameras();
    EXPECT_EQ(serialsOf(first), (std::vector<std::string>{"A", "B"}));
    // A second handle to A, so clearing the vector takes away the last client handle of B alone.
    Camera a = first[0];
    a.connect();
    first.clear(); // B's only client handle goes: B is disconnected
    EXPECT_TRUE(units.latest("B").destroyed);
    EXPECT_FALSE(units.latest("A").destroyed);

    // Keeping this vector holds a handle to the new B, so B stays listed in the next call.
    const std::vector<Camera> second = application.cameras();
    EXPECT_EQ(serialsOf(second), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(units.enginesMade("A"), 1u); // A kept its engine: in use, it is not found again
    EXPECT_EQ(units.enginesMade("B"), 2u); // found afresh
    EXPECT_TRUE(second[0].state().isConnected().value());
    EXPECT_FALSE(second[1].state().isConnected().value());

    // A listed, unconnected unit is found again by discovery; the new engine is dropped at once.
    EXPECT_EQ(serialsOf(application.cameras()), (std::vector<std::string>{"A", "B"}));
    // One engine from the first list, one after B was dropped, and one from the call just made.
    EXPECT_EQ(units.enginesMade("B"), 3u);
    // The latest engine is the surplus third one; the second is the one still listed.
    EXPECT_TRUE(units.latest("B").destroyed);
}

TEST_F(ApplicationTest, ConnectingChoosesByserialNumberOrTheFirstFreeCamera)
{
    AttachedUnits units({"A", "B"});
    attach(units);
    Application application;

    // An unknown serial is reported as a bad argument, whereas a known unit in use gives a
    // RuntimeException below.
    Testing::expectThrowExactlyWithText<ArgumentInvalidException>(
        [&] { application.connectCamera(SerialNumber("X"), Settings()); },
        "Camera with the serial number X was not found. Invalid parameter: serialNumber: X");
    const Camera a = application.connectCamera(SerialNumber("A"), Settings());
    EXPECT_EQ(units.first("A").calls.back(), "connect");
    Testing::expectThrowExactlyWithText<RuntimeException>(
        [&] { application.connectCamera(SerialNumber("A"), Settings()); }, "Camera (A) is already in use");

    // A is in use, so the first free camera is B.
    const Camera b = application.connectCamera(Settings());
    EXPECT_EQ(b.serialNumber().toString(), "B");
    const std::vector<std::string> expected = {"setSettings", "connect"};
    const std::vector<std::string>& calls = units.first("B").calls;
    // The serialNumber call above was noted too, so "connect" is no longer last. The search asks
    // for the two calls side by side and in this order, wherever they are.
    EXPECT_TRUE(std::search(calls.begin(), calls.end(), expected.begin(), expected.end()) != calls.end());
    Testing::expectThrowExactlyWithText<RuntimeException>(
        [&] { application.connectCamera(Settings()); }, "Unable to find a usable camera");
}

TEST_F(ApplicationTest, ACameraWhoseStateFailsLeavesTheListInsteadOfFailingIt)
{
    AttachedUnits units({"A", "B"});
    attach(units);
    Application application;
    // These handles keep both cameras listed. Without them A and B would be dropped and found
    // afresh in the order A, B.
    std::vector<Camera> listed = application.cameras();
    // Set before the next discovery, so it hits the listed engine; the spy made afterwards has a
    // journal of its own that does not throw.
    units.latest("A").stateThrows = true;
    std::vector<std::string> serials;
    EXPECT_NO_THROW(serials = serialsOf(application.cameras()));
    // B keeps its place, while A leaves the list and returns behind it with the newly discovered
    // engine.
    EXPECT_EQ(serials, (std::vector<std::string>{"B", "A"}));
}

TEST_F(ApplicationTest, ClientHandlesAloneDecideWhenACameraDisconnects)
{
    AttachedUnits units({"A"});
    attach(units);
    Application application;

    // The list dropped the camera (its unit did not answer once); the client holds two copies.
    Camera first = application.connectCamera(Settings());
    SpyJournal& engine = units.latest("A");
    Camera second = first;
    // Unavailable but still connected: the list lets the camera go, and discovery makes no second
    // engine for the unit.
    engine.available = false;
    application.cameras();
    engine.available = true;
    {
        // Takes over one of the two handles and ends it; first still holds the engine.
        Camera gone = std::move(second);
    }
    EXPECT_FALSE(engine.destroyed);
    {
        // Moves the last handle into a local, whose end must destroy the engine because the list
        // no longer holds it.
        Camera last = std::move(first);
    }
    EXPECT_TRUE(engine.destroyed);

    // Listed camera: overwriting the only client handle leaves it connected in the list.
    Camera again = application.connectCamera(Settings());
    // The first engine is destroyed, so connecting made a second one; this must be read after the
    // connect to refer to it.
    SpyJournal& listed = units.latest("A");
    // Unlike the unconnected B in the list test, a connected camera stays alive through the list
    // alone.
    again = Camera();
    EXPECT_FALSE(listed.destroyed);
    EXPECT_TRUE(application.cameras().at(0).state().isConnected().value());
}

TEST_F(ApplicationTest, FileCamerasComeFromTheEngineAndAreListedEveryTime)
{
    Application application;
    // Swapped after the Application's start, yet it takes effect: the seam is consulted when a
    // file camera is asked for.
    Detail::cameraEngineSeam() = Detail::noCameraEngine();
    Testing::expectThrowWithText<RuntimeException>(
        [&] { application.createFileCamera("scan.tdf", Settings()); }, "No camera connected");

    // Destroyed before the Application, but each spy shares its own journal and can still mark its
    // destruction there.
    std::vector<std::shared_ptr<SpyJournal>> made;
    std::vector<std::string> paths;
    Detail::cameraEngineSeam().createFileCamera = [&](const std::string& path, const Settings&, const ComputeDevice&) {
        paths.push_back(path);
        made.push_back(std::make_shared<SpyJournal>());
        made.back()->serial = "";
        // A file camera starts out connected, without a connect call.
        made.back()->connected = true;
        return Testing::spyCamera(made.back());
    };
    const Camera one = application.createFileCamera("scan.tdf", Settings());
    const Camera two = application.createFileCamera("scan.tdf", Settings());
    EXPECT_EQ(paths, (std::vector<std::string>{"scan.tdf", "scan.tdf"}));
    // The same path given twice makes two cameras, and listing them neither merges nor drops them.
    EXPECT_EQ(application.cameras().size(), 2u);
    EXPECT_FALSE(made[0]->destroyed);
    EXPECT_FALSE(made[1]->destroyed);
}

TEST_F(ApplicationTest, DestroyingTheApplicationDisconnectsCamerasClientsStillHold)
{
    AttachedUnits units({"A"});
    attach(units);
    // Declared outside the block so that the handle outlives the Application.
    Camera held;
    {
        Application application;
        held = application.connectCamera(Settings());
    }
    EXPECT_TRUE(units.latest("A").destroyed);
    // The handle must refuse the call itself, as the spy behind it is gone.
    Testing::expectThrowWithText<RuntimeException>([&] { held.capture(); }, "No camera connected");
    Testing::expectThrowWithText<RuntimeException>([&] { held.settings(); }, "No camera connected");
    // Asking for the state does not throw here, so a client can find out that the camera is lost.
    const CameraState state = held.state();
    EXPECT_FALSE(state.isConnected().value());
    EXPECT_FALSE(state.isAvailable().value());
    EXPECT_FALSE(state.live().value());
}

TEST_F(ApplicationTest, MovedApplicationsHandOverTheirState)
{
    Application application;
    Application moved(std::move(application));
    Testing::expectThrowWithText<LogicException>([&] { application.cameras(); }, "No Application implementation");
    EXPECT_TRUE(moved.cameras().empty());
    // Moving onto itself must keep the implementation, or the getImpl calls below would fail.
    moved = std::move(moved);
    EXPECT_NO_THROW(moved.getImpl().setLogLevel(Log::Severity::Debug));
    EXPECT_EQ(moved.getImpl().getLogLevel(), Log::Severity::Debug);
}

// A client may end while it holds an Application: std::exit on an error path, or an Application
// kept for the process's life. The process ends with the client's exit code, not by a thread of
// the logger nor by writing the log with what the libraries under it destroyed already, and the
// log ends with the library's last record: its closing at process exit, or, for an Application
// destroyed before what its start made, the logger's orderly shutdown.
TEST_F(ApplicationTest, AClientEndsWithItsOwnExitCodeWhileItHoldsAnApplication)
{
    const fs::path folder = home.path() / "TalvoLabs";
    writeConfiguration(folder / "Config.yml",
        "Configuration:\n  Logging:\n    Console:\n    WindowsDebugger:\n    File:\n"
        "      RotationCount: 0\n      WriteInterval: 10\n");
    // Statics are destroyed in reverse order of their finished construction. The static
    // Application is finished after what its start made and so goes first, with an orderly
    // shutdown; holder predates both and goes later. With exit and leaked no destructor of the
    // Application runs at all.
    const struct {
        const char* how;
        int code;
        const char* lastRecord;
    } table[] = {
        {"exit", 1, "Shutting down logger at process exit"},
        {"leaked", 3, "Shutting down logger at process exit"},
        {"holder", 0, "Shutting down logger at process exit"},
        {"static", 0, "Shutting down logger"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.how);
        // Each row starts with no log, so a record of the previous child cannot satisfy the
        // checks.
        fs::remove_all(folder / "Log");
        // A crash must end the child by its signal, and a sanitizer's report by a code of its own.
        const auto result = Testing::runChild({TALVO_APPLICATION_EXIT_CHILD, row.how},
            {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:exitcode=86",
                "UBSAN_OPTIONS=halt_on_error=1:exitcode=86"},
            std::chrono::seconds(60));
        // Ends the test here, since the exit code and log of a child that ran out of time say
        // nothing about its ending.
        ASSERT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exited) << "signal " << result.signal;
        EXPECT_EQ(result.code, row.code);

        std::vector<std::string> lines;
        {
            LogTail tail([&](const std::string&, const std::string& line) { lines.push_back(line); });
            for (const auto& entry : fs::directory_iterator(folder / "Log"))
                tail.addFile(entry.path().string());
        }
        const auto version = std::find_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("Talvo API version is: ") != std::string::npos; });
        EXPECT_NE(version, lines.end());
        // The bracket before the text and the line end after it pin the whole message: "Shutting
        // down logger at process exit" does not pass for the row that expects "Shutting down
        // logger".
        const std::string ending = std::string("] ") + row.lastRecord + "\r\n";
        // The emptiness test comes first in both places because back() on an empty vector is
        // undefined.
        EXPECT_TRUE(!lines.empty() && lines.back().ends_with(ending)) << (lines.empty() ? "no record" : lines.back());
    }
}

TEST(DataPath, TheVariableTheHomeFolderOrARefusal)
{
    Testing::TemporaryFolder home;
    fs::create_directories(home.path() / "given");
    // Creates an empty regular file: a path that exists but is no folder must be refused like a
    // missing one.
    std::ofstream(home.file("file"));
    // Made before the loop, so it collects the records of all rows for the two checks at the end.
    const Testing::CapturingLogger log;
    const struct {
        // Empty optional means the variable is unset; a variable set to an empty text is expected
        // to behave the same.
        std::optional<std::string> variable;
        bool homeData;
        std::string expected; // the path, or the refusal's text
        bool refused;
    } table[] = {
        {home.file("given"), false, home.file("given"), false},
        {std::nullopt, true, (home.path() / "Data" / "Talvo").string(), false},
        {"", true, (home.path() / "Data" / "Talvo").string(), false},
        {std::nullopt, false, "Test data directory not found. Please set the environment variable TALVO_DATA", true},
        {home.file("file"), false, "TALVO_DATA points to non-existent directory", true},
        {home.file("missing"), false, "TALVO_DATA points to non-existent directory", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.expected);
        // HOME points into the temporary folder, so the real home folder plays no part.
        const Testing::ScopedEnvironment environment{{"TALVO_DATA", row.variable}, {"HOME", home.path().string()}};
        // Created or removed for each row, because the fourth row needs the folder gone that the
        // third row used.
        if (row.homeData)
            fs::create_directories(home.path() / "Data" / "Talvo");
        else
            fs::remove_all(home.path() / "Data");
        if (row.refused)
            Testing::expectThrowExactlyWithText<RuntimeException>([] { Environment::dataPath(); }, row.expected);
        else
            EXPECT_EQ(Environment::dataPath(), row.expected);
    }
    EXPECT_TRUE(log.contains(3,
        "TALVO_DATA environment variable not set. Searching alternate directories: "
            + (home.path() / "Data" / "Talvo").string() + " and /usr/local/share/talvo/data"));
    EXPECT_TRUE(log.contains(2, "Found alternative test data directory: " + (home.path() / "Data" / "Talvo").string()));
}

} // namespace
} // namespace Talvo
