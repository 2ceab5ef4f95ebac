/*
 * Checks the environment lookups, the search for the test data and the path checks, with each
 * variable set or unset only for a scope. Files and the home folder live in temporary folders, and
 * a capturing logger shows which messages were written. The machine's own data folder is the one
 * place the tests cannot redirect.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Log.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace Talvo::Utils {
namespace {

using Testing::ScopedEnvironment;

// Must stay equal to the second fallback that testDataRoot searches, as it is part of the expected
// warning.
constexpr const char* kSystemFallback = "/usr/local/share/talvo/data";

TEST(TestData, CameraDriverNameComesFromTheEnvironment)
{
    {
        // nullopt removes the variable for this block, so a value set on the machine cannot
        // disturb the check of the default.
        const ScopedEnvironment unset("TALVO_CAMERA", std::nullopt);
        EXPECT_EQ(cameraDriverName(), "ToshibaTeli");
    }
    const ScopedEnvironment set("TALVO_CAMERA", "NetCDF");
    EXPECT_EQ(cameraDriverName(), "NetCDF");
}

// Gives each test an empty home folder. Data/Talvo is not created in it, so a test decides for
// itself whether the first fallback exists.
class TestDataRoot : public ::testing::Test {
protected:
    TestDataRoot() { std::filesystem::create_directory(home()); }

    std::string home() const { return folder.file("home"); }
    std::string homeData() const { return (std::filesystem::path(home()) / "Data" / "Talvo").string(); }
    // The whole warning, with both folders in the order of the search; the home path is joined as
    // in the tested code so that the texts agree.
    std::string searched() const
    {
        return "TALVO_DATA environment variable not set. Searching alternate directories: " + homeData() + " and "
            + kSystemFallback;
    }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
};

// TALVO_DATA wins when it is set; without it the folder under the home folder is searched first.
TEST_F(TestDataRoot, TakesTheVariableOrTheFirstFolderThatExists)
{
    const std::string data = folder.file("data");
    std::filesystem::create_directory(data);
    {
        const ScopedEnvironment environment({{"TALVO_DATA", data}, {"HOME", home()}});
        EXPECT_EQ(testDataRoot(), data);
        EXPECT_EQ(testDataDirectory(), data + "/Talvo_Test_Data_150617");
        // Neither call may log, since the search and its messages belong to the case without
        // TALVO_DATA.
        EXPECT_TRUE(logger.records().empty());
    }

    // Made only now, so that the first fallback exists for the second half; the parent folder Data
    // is missing as well.
    std::filesystem::create_directories(homeData());
    const ScopedEnvironment environment({{"TALVO_DATA", std::nullopt}, {"HOME", home()}});
    EXPECT_EQ(testDataRoot(), homeData());
    EXPECT_TRUE(logger.contains(Log::Level::Warning, searched()));
    EXPECT_TRUE(logger.contains(Log::Level::Info, "Found alternative test data directory: " + homeData()));
}

TEST_F(TestDataRoot, MissingFoldersAreRefused)
{
    {
        const ScopedEnvironment environment("TALVO_DATA", folder.file("absent"));
        Testing::expectThrowWithText<RuntimeException>(
            [] { testDataRoot(); }, "TALVO_DATA points to non-existent directory");
        // The root is checked before the subfolder is appended, so the same exception comes
        // through.
        Testing::expectThrowWithText<RuntimeException>(
            [] { testDataDirectory(); }, "TALVO_DATA points to non-existent directory");
    }
    // The last case needs both fallbacks missing. Where the system's folder exists the rest is
    // skipped, but the checks above have already run.
    if (std::filesystem::exists(kSystemFallback))
        GTEST_SKIP() << kSystemFallback << " exists on this machine";
    const ScopedEnvironment environment({{"TALVO_DATA", std::nullopt}, {"HOME", home()}});
    Testing::expectThrowWithText<IOException>(
        [] { testDataRoot(); }, "Test data directory not found. Please set the environment variable TALVO_DATA");
    // The warning is written before the search, so it is there even though the call threw.
    EXPECT_TRUE(logger.contains(Log::Level::Warning, searched()));
}

TEST(TestData, RequiredDirectoriesAndFiles)
{
    const Testing::TemporaryFolder folder;
    const std::string directory = folder.file("folder");
    const std::string file = folder.file("file.txt");
    std::filesystem::create_directory(directory);
    std::ofstream(file) << "x";
    struct Case {
        std::string path;
        // The two flags are the expected outcomes of requireDirectory and requireFile, not a
        // description of the path.
        bool isDirectory;
        bool isFile;
    };
    const Case cases[]
        = {{directory, true, false}, {file, true, true}, {folder.file("absent"), false, false}, {"", false, false}};
    for (const Case& c : cases) {
        // The quotes keep the row with the empty path recognizable in a failure message.
        SCOPED_TRACE("'" + c.path + "'");
        if (c.isDirectory)
            EXPECT_NO_THROW(requireDirectory(c.path));
        else
            Testing::expectThrowWithText<IOException>(
                [&] { requireDirectory(c.path); }, "Could not find required directory: " + c.path);
        if (c.isFile)
            EXPECT_NO_THROW(requireFile(c.path));
        else
            Testing::expectThrowWithText<IOException>(
                [&] { requireFile(c.path); }, "Could not find required file: " + c.path);
    }
}

TEST(TestData, ExpandsTheFirstReferenceToASetVariable)
{
    const Testing::CapturingLogger logger;
    const ScopedEnvironment environment({{"TALVO_TEST_ROOT", "/srv/data"}, {"TALVO_TEST_UNSET", std::nullopt}});
    struct Case {
        const char* text;
        const char* expanded;
    };
    // Only the first reference is replaced, so the second row keeps its other one. A blank after %
    // or a hyphen in the name makes no reference, and an unset variable leaves the text alone.
    const Case cases[] = {
        {"%TALVO_TEST_ROOT%/images", "/srv/data/images"},
        {"a %TALVO_TEST_ROOT% and %TALVO_TEST_ROOT%", "a /srv/data and %TALVO_TEST_ROOT%"},
        {"50% of %TALVO_TEST_ROOT%", "50% of /srv/data"},
        {"%TALVO_TEST_UNSET%/images", "%TALVO_TEST_UNSET%/images"},
        {"%TALVO-TEST%", "%TALVO-TEST%"},
        {"no reference", "no reference"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandEnvironmentVariable(c.text), c.expanded) << c.text;
    EXPECT_TRUE(logger.contains(Log::Level::Debug, "Found variable: TALVO_TEST_ROOT='/srv/data'"));
    // One message for each of the first three rows; the unset variable returns before anything is
    // logged.
    EXPECT_EQ(logger.records().size(), 3u);
}

} // namespace
} // namespace Talvo::Utils
