/*
 * Checks how CameraFactory loads, replaces and releases camera plug-ins, judged by the calls they
 * leave in DriverCallLog. The fixture empties that log before each test; take drains it and
 * renumbers the drivers, so that expected lists can say "driver 1" whatever number the plug-in has
 * reached. The lists pin the order: a new load is initialised and makes its driver before the old
 * driver is destroyed, and a load is released only after its driver. The last test needs no
 * factory and checks the working directory of a CameraDriver.
 */
#include <TalvoAPI/CameraDriver.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DriverCallLog.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <TalvoCommon/Exception.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Talvo {
namespace {

namespace CallLog = Testing::DriverCallLog;
using Calls = std::vector<std::string>;

class CameraFactoryTest : public testing::Test {
protected:
    // The log does not belong to the fixture, so entries left by an earlier test would otherwise
    // turn up in this test's first take.
    CameraFactoryTest() { CallLog::clear(); }

    // The calls since the last look, driver objects numbered in the order this test met them
    // (the plug-in numbers them for the whole process).
    Calls take()
    {
        Calls calls = CallLog::entries();
        CallLog::clear();
        for (std::string& call : calls) {
            for (const std::string prefix : {"driver ", "createCamera "}) {
                // Only an entry with a digit right after the prefix is renumbered; "createCamera
                // null" and "releaseDriver" stay as they are.
                if (call.rfind(prefix, 0) != 0 || call.size() == prefix.size() || !std::isdigit(call[prefix.size()]))
                    continue;
                const std::size_t end = call.find_first_not_of("0123456789", prefix.size());
                const std::string number = call.substr(prefix.size(), end - prefix.size());
                // A number not met before gets the next ordinal, a known one keeps its own. With
                // an empty map, "createCamera 17" becomes "createCamera 1" and a later "driver 17:
                // ~driver" becomes "driver 1: ~driver", since both prefixes share the map. For the
                // first of these end is npos, so nothing is appended.
                const auto [entry, added] = ordinals.try_emplace(number, ordinals.size() + 1);
                call = prefix + std::to_string(entry->second) + (end == std::string::npos ? "" : call.substr(end));
            }
        }
        return calls;
    }

    // Returns the message of a load that must fail. A load that succeeds marks the test as failed
    // and returns an empty text; an exception of another type escapes to GoogleTest.
    std::string refusal(CameraFactory& factory, const std::string& name)
    {
        try {
            factory.createCamera(name);
        } catch (const RuntimeException& e) {
            return e.what();
        }
        ADD_FAILURE() << "loaded " << name;
        return {};
    }

    Testing::CapturingLogger log;
    // From the plug-in's number, as text, to this test's ordinal. It outlasts each take, so a
    // driver keeps its ordinal from one take to the next.
    std::map<std::string, std::size_t> ordinals;
};

TEST_F(CameraFactoryTest, ReloadsInitialiseTheNewLoadBeforeReleasingTheOldOneAfterItsDriver)
{
    // Each further load adds four entries: the new load's two, then the old driver's destructor
    // and releaseDriver. "SDK started" and "SDK ended" appear once in a row, because the loads
    // overlap and one is active throughout.
    const struct {
        int loads;
        Calls expected; // up to the factory's end
    } table[] = {
        {2,
            {"initializeDriver", "SDK started", "createCamera 1", //
                "initializeDriver", "createCamera 2", "driver 1: ~driver", "releaseDriver", //
                "driver 2: ~driver", "releaseDriver", "SDK ended"}},
        {3,
            {"initializeDriver", "SDK started", "createCamera 1", //
                "initializeDriver", "createCamera 2", "driver 1: ~driver", "releaseDriver", //
                "initializeDriver", "createCamera 3", "driver 2: ~driver", "releaseDriver", //
                "driver 3: ~driver", "releaseDriver", "SDK ended"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.loads);
        ordinals.clear();
        {
            // The factory has to be gone before take, as its destruction makes the last three
            // entries of each row.
            CameraFactory factory;
            for (int load = 0; load < row.loads; ++load)
                EXPECT_TRUE(factory.createCamera("Fake"));
        }
        EXPECT_EQ(take(), row.expected);
    }
    EXPECT_TRUE(log.contains(1, "Creating camera of type \"Fake\""));
    EXPECT_TRUE(log.contains(1, "Loading dynamic library: \"TalvoCameraFake\""));
}

TEST_F(CameraFactoryTest, ALoadIsReleasedOnlyAfterTheLastDriverItMadeIsGone)
{
    CameraFactory factory;
    // This reference keeps the first driver alive when the factory moves on to the next one.
    std::shared_ptr<CameraDriver> kept = factory.createCamera("Fake");
    kept->initializeCamera(nullptr);
    take();

    std::shared_ptr<CameraDriver> next = factory.createCamera("Fake");
    const Calls reload = take();
    EXPECT_EQ(reload.size(), 2u); // initializeDriver and createCamera of the new load only
    EXPECT_EQ(reload.front(), "initializeDriver");

    kept->releaseCamera();
    kept.reset();
    const Calls released = take();
    ASSERT_EQ(released.size(), 3u);
    // Takes the driver's name from the releaseCamera entry, the text before its colon, and so
    // checks that the driver destroyed is the one just released.
    EXPECT_EQ(released[1], released[0].substr(0, released[0].find(':')) + ": ~driver");
    EXPECT_EQ(released[2], "releaseDriver");
    for (const std::string& call : CallLog::entries())
        EXPECT_EQ(call.find("without SDK"), std::string::npos) << call;
}

TEST_F(CameraFactoryTest, RefusesNamesThatAreNoPlainWordBeforeLoadingAnything)
{
    CameraFactory factory;
    for (const std::string name : {"../x", "a/b", "a b", "", "Fake.so", "Fake\n", "/tmp/Fake"}) {
        SCOPED_TRACE(name);
        const std::string text = refusal(factory, name);
        // Searching backwards from position 0 can match only at the start, so what follows the
        // error code is left open.
        EXPECT_EQ(text.rfind("Could not load TalvoCamera" + name + ", error code ", 0), 0u) << text;
    }
    EXPECT_TRUE(take().empty());
    // The first test expects this message for a load that goes ahead, so its absence shows that
    // the name was refused before the loader was tried.
    for (const std::string& message : log.messages())
        EXPECT_EQ(message.find("Loading dynamic library"), std::string::npos) << message;
}

TEST_F(CameraFactoryTest, ReportsLoaderAndPluginFailuresAndKeepsWorking)
{
    CameraFactory factory;
    ASSERT_TRUE(factory.createCamera("Fake"));
    take();

    // The rows fail at successive stages. A library that is not found makes no calls; one without
    // createCamera has already been initialised and must be released again; one whose
    // initializeDriver throws gets no releaseDriver.
    const struct {
        std::string name;
        std::string expectedStart;
        Calls expectedCalls;
    } table[] = {
        {"Nope", "Could not load TalvoCameraNope, error code ", {}},
        {"FakeNoCreate", "could not resolve createCamera",
            {"initializeDriver", "SDK started", "releaseDriver", "SDK ended"}},
        {"FakeThrowing", "The fake SDK does not start", {"initializeDriver"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string text = refusal(factory, row.name);
        EXPECT_EQ(text.rfind(row.expectedStart, 0), 0u) << text;
        // Also shows that the failure left the first driver alone, as its destructor would be
        // listed here.
        EXPECT_EQ(take(), row.expectedCalls);
    }
    EXPECT_NE(refusal(factory, "Nope").find("libTalvoCameraNope.so"), std::string::npos);

    // The factory still holds its first driver: a new load replaces it in the usual order.
    ASSERT_TRUE(factory.createCamera("Fake"));
    const Calls reload = take();
    // Four entries and no "SDK started": the first load of Fake is still active while the second
    // is initialised.
    ASSERT_EQ(reload.size(), 4u);
    // The driver is number 1 because the take before the table met it first.
    EXPECT_EQ(reload[2], "driver 1: ~driver");
    EXPECT_EQ(reload[3], "releaseDriver");
}

// Unlike the failures above, a null driver costs the factory its old one, although the caller gets
// an exception here too. The single releaseDriver expected follows the old driver's destructor and
// belongs to its load.
TEST_F(CameraFactoryTest, ANullDriverLeavesTheNewLoadAndNoDriver)
{
    CameraFactory factory;
    ASSERT_TRUE(factory.createCamera("Fake"));
    take();
    EXPECT_EQ(refusal(factory, "FakeNull"), "Could not create a camera using camera driver : 'FakeNull'");
    // The old driver and its load are gone; the new load lives with the factory.
    EXPECT_EQ(take(),
        (Calls{"initializeDriver", "SDK started", "createCamera null", "driver 1: ~driver", "releaseDriver",
            "SDK ended"}));
}

TEST(CameraDriver, WorkingDirectoryStartsAtTheProcessCurrentDirectory)
{
    // The overrides do nothing of note; the test is about the working directory, which Minimal
    // inherits.
    struct Minimal : CameraDriver {
        std::vector<InternalCameraInfo> getInfoInternalCameras() const override { return {}; }
        const char* driver() override { return "Minimal"; }
        bool initializeCamera(const char*) override { return false; }
        void releaseCamera() override {}
        bool isConnected() override { return false; }
        bool isReal() const override { return false; }
        bool updateSettings(const TSettings&) override { return false; }
        const TSettings settings() override { return TSettings(); }
        ImageType getMode() override { return ImageType::GRAY; }
        void setMode(ImageType) override {}
        int getBayerLayout() override { return 0; }
        int getRows() override { return 0; }
        int getCols() override { return 0; }
        cv::Mat grab() override { return {}; }
        void startGrabSequenceAsync(int) override {}
        std::shared_ptr<ImageSet> finishGrabSequenceAsync() override { return {}; }
        void initGrabContinuous() override {}
        void getNextImage(cv::Mat&, int) override {}
        void releaseGrabContinuous() override {}
    };
    const std::filesystem::path before = std::filesystem::current_path();
    Testing::TemporaryFolder folder;
    // The process is in the new folder only while the driver is constructed. It is back in the old
    // one when the directory is compared, so a driver that looked up the current directory on
    // request would fail.
    std::filesystem::current_path(folder.path());
    // Asked of the system instead of taken from folder.path(), as the two can differ when the
    // temporary path contains a symbolic link.
    const std::string changed = std::filesystem::current_path().string();
    Minimal driver;
    std::filesystem::current_path(before);
    EXPECT_EQ(driver.getWorkingDirectory(), changed);

    // A copy has a directory of its own: changing it must leave the original's as it was.
    Minimal copy = driver;
    copy.setWorkingDirectory("/elsewhere");
    EXPECT_EQ(copy.getWorkingDirectory(), "/elsewhere");
    EXPECT_EQ(driver.getWorkingDirectory(), changed);
}

} // namespace
} // namespace Talvo
