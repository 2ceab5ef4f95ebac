/*
 * Checks where the per-user folders lie, when they are created or refused, and how a file is
 * recognised as the one that was approved. The folder tests steer the lookup through environment
 * variables, set for a scope and pointed at a temporary folder. The later tests rewrite or rename
 * files under an unchanged path and expect the difference to be noticed. CheckedReads remembers
 * approvals between calls, so the order of approving, opening and replacing decides the outcome.
 */
#include <TalvoCommon/CheckedReads.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace Talvo;

namespace {

using ScopedEnv = Testing::ScopedEnvironment;

class PerUserFolder : public testing::Test {
protected:
    Testing::TemporaryFolder folder;
    // Declared after folder because members are initialised in declaration order and this one is
    // bound from folder.path().
    const fs::path& root = folder.path();
};

TEST_F(PerUserFolder, PathsUnderLocalAppData)
{
    ScopedEnv env("LOCALAPPDATA", root.string());
    EXPECT_EQ(Filesystem::getConfigFile(), root / "TalvoLabs" / "Config.yml");
    EXPECT_EQ(Filesystem::getLogDirectory(), root / "TalvoLabs" / "Log");
    // Asking for the paths must not create anything on disk.
    EXPECT_FALSE(fs::exists(root / "TalvoLabs"));
}

// Removes the variables one after the other to show the order of the lookup: LOCALAPPDATA, then
// XDG_DATA_HOME, then HOME with .local/share appended.
TEST_F(PerUserFolder, FallsBackToXdgThenHome)
{
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    {
        ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").string());
        EXPECT_EQ(Filesystem::getConfigFile(), root / "xdg" / "TalvoLabs" / "Config.yml");
    }
    // The block above has ended and put back the earlier value, so the variable has to be unset
    // explicitly before HOME can be reached.
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    {
        ScopedEnv home("HOME", (root / "home").string());
        EXPECT_EQ(Filesystem::getLogDirectory(), root / "home" / ".local" / "share" / "TalvoLabs" / "Log");
    }
    ScopedEnv home("HOME", std::nullopt);
    try {
        Filesystem::getConfigFile();
        FAIL();
    } catch (const RuntimeException& e) {
        // With all three unset, the error names the first variable of the lookup, not the last one
        // tried.
        EXPECT_STREQ(e.what(), "Unable to read environment variable LOCALAPPDATA");
    }
}

TEST_F(PerUserFolder, EnvDirectories)
{
    ScopedEnv set("TALVO_TEST_DIR", "/some/where");
    ScopedEnv unset("TALVO_TEST_UNSET", std::nullopt);
    // The directory named here need not exist; the value is returned as a path without looking at
    // the disk.
    EXPECT_EQ(Filesystem::tryGetEnvDirectory("TALVO_TEST_DIR"), fs::path("/some/where"));
    EXPECT_FALSE(Filesystem::tryGetEnvDirectory("TALVO_TEST_UNSET"));
    try {
        Filesystem::getEnvDirectory("TALVO_TEST_UNSET");
        FAIL();
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "Unable to read environment variable TALVO_TEST_UNSET");
    }
}

TEST_F(PerUserFolder, AppDataDirectoryCreatesPrivateFoldersOnDemand)
{
    ScopedEnv env("LOCALAPPDATA", root.string());
    // Two levels below the application's folder, so that creating it has to make the parents as
    // well.
    const fs::path expected = root / "TalvoLabs" / "Cache" / "a";
    try {
        Filesystem::getAppDataDirectory("Cache/a", false);
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(std::string(e.what()), "Directory not found: \"" + expected.string() + "\"");
    }
    EXPECT_EQ(Filesystem::getAppDataDirectory("Cache/a", true), expected);
    // The mask leaves only the nine read, write and execute bits. What remains must be 0700, so
    // group and others get no access.
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
    // The parent folder made on the way has to be just as private as the requested one.
    EXPECT_EQ(fs::status(root / "TalvoLabs").permissions() & fs::perms::all, fs::perms::owner_all);
    // Existing: returned for either value of create.
    EXPECT_EQ(Filesystem::getAppDataDirectory("Cache/a", false), expected);
    EXPECT_EQ(Filesystem::getAppDataDirectory("Cache/a", true), expected);
}

TEST_F(PerUserFolder, AppDataDirectoryRefusals)
{
    ScopedEnv env("LOCALAPPDATA", root.string());
    fs::create_directories(root / "TalvoLabs");
    std::ofstream(root / "TalvoLabs" / "file") << "x";
    // A regular file already has this name, so no folder can be made there even with create set.
    EXPECT_THROW(Filesystem::getAppDataDirectory("file", true), fs::filesystem_error);
    // These names would leave the application's folder. In "a/../../b" the first ".." only undoes
    // "a" and the second one climbs out; "/etc" is absolute, and joining an absolute path with "/"
    // discards the left side.
    for (const char* name : {"../escape", "a/../../b", "/etc"})
        EXPECT_THROW(Filesystem::getAppDataDirectory(name, true), ArgumentInvalidException) << name;
    EXPECT_FALSE(fs::exists(root / "escape"));
}

TEST(Filesystem, QuotedFormEscapesQuotesAndAmpersands)
{
    // The ampersand is the escape sign, put before each quote and each ampersand. So &" becomes
    // &&&" and && becomes &&&&, with plain quotes around the whole.
    EXPECT_EQ(Filesystem::quoted("/a/b&\"c&&d"), "\"/a/b&&&\"c&&&&d\"");
}

// A write in place of as many bytes, its modification time put back (touch -r, rsync --inplace
// -t), leaves another file than the one whose identity was taken.
TEST(Filesystem, IdentityTellsAWriteInPlaceWithItsTimePutBack)
{
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("recording.tdf");
    // Has seven bytes, as has "changed" below, so the size cannot tell the two contents apart.
    Testing::writeFile(path, "checked");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::optional<Filesystem::FileIdentity> checked = Filesystem::identityOf(path);
    ASSERT_TRUE(checked);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the file system's clock tick
    Testing::writeFile(path, "changed");
    // utimensat expects the access time first and the modification time second.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::optional<Filesystem::FileIdentity> written = Filesystem::identityOf(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->modified, checked->modified);
    EXPECT_EQ(written->size, checked->size);
    // Time and size were just found equal, so the identity must differ in something that restoring
    // the times does not put back.
    EXPECT_NE(written, checked);
}

// A path once approved is read only as a file approved for it, through the file opened when it
// was asked for, whatever the path names later; other paths are read as they are.
TEST(CheckedReads, AnApprovedPathIsReadOnlyAsTheFileApprovedForIt)
{
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("recording.tdf");
    Testing::writeFile(path, "checked");

    // No approval exists for this path yet, so it is handed back unchanged and without a refusal.
    const CheckedReads::Opened unruled = CheckedReads::open(path);
    EXPECT_EQ(unruled.name(), path);
    EXPECT_EQ(unruled.refusal(), "");

    // Approved under another spelling, with "./" in it, and opened below under the plain one: both
    // must lead to the same entry.
    CheckedReads::approve(folder.file("./recording.tdf"), *Filesystem::identityOf(path));
    {
        const CheckedReads::Opened opened = CheckedReads::open(path);
        EXPECT_EQ(opened.refusal(), "");
        // The name leads to the file that was opened and not back through the path, which may
        // point elsewhere by the time it is read.
        EXPECT_NE(opened.name(), path);
        EXPECT_FALSE(opened.replaced());
        // Renamed over once it was opened: the name still reaches what was approved.
        Testing::writeFile(folder.file("next"), "unchecked");
        fs::rename(folder.file("next"), path);
        EXPECT_TRUE(opened.replaced());
        EXPECT_EQ(Testing::readFile(opened.name()), "checked");
    }
    // The path now holds the file renamed onto it, whose identity is not the approved one. A
    // refused file yields an empty name as well, so there is nothing to read by mistake.
    EXPECT_EQ(CheckedReads::open(path).refusal(), "the file changed since it was checked");
    EXPECT_EQ(CheckedReads::open(path).name(), "");
    fs::remove(path);
    // The approval outlives the file: the path is still ruled by it and is refused, not treated as
    // one never approved.
    EXPECT_EQ(CheckedReads::open(path).refusal(), "the file does not exist");

    // Approved in its turn, the new file is read.
    Testing::writeFile(path, "checked again");
    CheckedReads::approve(path, *Filesystem::identityOf(path));
    // The temporary returned by open() lives until the end of the full expression, so it still
    // exists while the file is read through its name.
    EXPECT_EQ(Testing::readFile(CheckedReads::open(path).name()), "checked again");
}

} // namespace
