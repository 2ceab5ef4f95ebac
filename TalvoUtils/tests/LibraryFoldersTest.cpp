/*
 * Pins the order in which libraryFolders lists its folders: the program's own, the lib folder
 * beside it, then the installation's library folder unless that is one of the first two. The first
 * test gives the library folder by hand, the second uses the one configured for the build.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Talvo::Utils {
namespace {

TEST(LibraryFolders, BesideTheProgramInItsLibFolderThenInTheInstallationsLibraryFolder)
{
    struct Case {
        std::string libraryFolder;
        std::vector<std::string> folders;
    };
    // The expected paths keep their ".." since they are compared as text. "../lib/" and "./../lib"
    // are other spellings of the second folder and must not add a third.
    const std::vector<Case> cases = {
        // The default layout and the build tree: bin/ and lib/ side by side.
        {"../lib", {"/opt/talvo/bin", "/opt/talvo/bin/../lib"}},
        {"../lib/", {"/opt/talvo/bin", "/opt/talvo/bin/../lib"}},
        {"./../lib", {"/opt/talvo/bin", "/opt/talvo/bin/../lib"}},
        // Debian's layout under /usr.
        {"../lib/x86_64-linux-gnu",
            {"/opt/talvo/bin", "/opt/talvo/bin/../lib", "/opt/talvo/bin/../lib/x86_64-linux-gnu"}},
        {"../lib64", {"/opt/talvo/bin", "/opt/talvo/bin/../lib", "/opt/talvo/bin/../lib64"}},
        // Libraries beside the programs.
        {".", {"/opt/talvo/bin", "/opt/talvo/bin/../lib"}},
        {"", {"/opt/talvo/bin", "/opt/talvo/bin/../lib"}},
        // A library folder outside the prefix.
        {"/usr/lib/talvo", {"/opt/talvo/bin", "/opt/talvo/bin/../lib", "/usr/lib/talvo"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(libraryFolders("/opt/talvo/bin", c.libraryFolder), c.folders) << c.libraryFolder;
}

TEST(LibraryFolders, TheBuildsLibraryFolderIsRelativeToTheProgramsAndLookedIn)
{
    const std::string configured = installedLibraryFolder();
    // Stops the test here, since front() needs a non-empty string.
    ASSERT_FALSE(configured.empty());
    EXPECT_NE(configured.front(), '/') << configured;
    const std::vector<std::string> folders = libraryFolders("/p/bin");
    ASSERT_GE(folders.size(), 2U);
    EXPECT_EQ(folders[0], "/p/bin");
    EXPECT_EQ(folders[1], "/p/bin/../lib");
    // Leaving out the second argument must be the same as passing the configured folder.
    EXPECT_EQ(folders, libraryFolders("/p/bin", configured));
}

} // namespace
} // namespace Talvo::Utils
