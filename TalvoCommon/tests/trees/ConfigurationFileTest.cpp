// The library configuration from "Config.yml" in the per-user folder.

#include "TreeTestSupport.h"

#include <TalvoCommon/ConfigurationFile.h>
#include <TalvoCommon/Exception.h>
#include <TalvoTesting/ScopedEnvironment.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Talvo;
using namespace Talvo::Testing;
using namespace std::chrono_literals;

namespace {

class ConfigurationFile : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(userFolder); }

    TemporaryFolder folder;
    ScopedEnvironment localAppData{"LOCALAPPDATA", folder.path().string()};
    std::filesystem::path userFolder = folder.path() / "TalvoLabs";
    std::string configFile = (userFolder / "Config.yml").string();
};

TEST_F(ConfigurationFile, DefaultsWithoutAFile)
{
    EXPECT_EQ(loadConfiguration(), Configuration());
    std::filesystem::create_directory(configFile);
    EXPECT_EQ(loadConfiguration(), Configuration());
}

TEST_F(ConfigurationFile, ReadsTheFileOverTheDefaults)
{
    writeFile(configFile,
        "Configuration:\n  Logging:\n    Console:\n      Enabled: yes\n    File:\n"
        "      WriteInterval: 100\n      RotationCount: 0\n    WindowsDebugger:\n");
    Configuration expected;
    expected.set(Configuration::Logging::Console::Enabled::yes)
        .set(Configuration::Logging::File::WriteInterval(100ms))
        .set(Configuration::Logging::File::RotationCount(0));
    EXPECT_EQ(loadConfiguration(), expected);

    writeFile(configFile, Configuration().toString());
    EXPECT_EQ(loadConfiguration(), Configuration());

    // A file of what the user changes takes the defaults for the rest, groups left out included.
    writeFile(configFile, "Configuration:\n  Logging:\n    File:\n      Directory: /var/log/talvo\n");
    EXPECT_EQ(loadConfiguration(), Configuration().set(Configuration::Logging::File::Directory("/var/log/talvo")));
}

// The failure of loadConfiguration in a child process that runs as `uid`, or "" when it loads.
std::string failureAsUser(uid_t uid)
{
    int channel[2] = {-1, -1};
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string text = "could not become the user";
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid_t(uid)) == 0 && ::setuid(uid) == 0) {
            try {
                loadConfiguration();
                text.clear();
            } catch (const std::exception& e) {
                text = e.what();
            }
        }
        const bool written = ::write(channel[1], text.data(), text.size()) == ssize_t(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t count = 0; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// A file that does not read fails naming it and what is wrong with it, each cause said once
// (nothing nested repeats it); the defaults are not taken instead.
TEST_F(ConfigurationFile, AFileThatDoesNotReadIsAnError)
{
    struct Case {
        const char* name;
        std::string text;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a group that is a value", "Configuration:\n  Logging:\n    File: on\n",
            "the entry \"Configuration/Logging/File\" is \"on\", not a group of entries"},
        {"a value that does not read", "Configuration:\n  Logging:\n    File:\n      WriteInterval: soon\n",
            "the entry \"Configuration/Logging/File/WriteInterval\" is \"soon\", not a whole number of milliseconds"},
        {"empty", "", "the file is empty"},
        {"another file's entries", "Settings:\n  Iris: 22\n",
            "it is not a file of the configuration of this program: such a file holds its entries below an entry "
            "\"Configuration\", and this one has none"},
        {"no YAML", "Configuration:\n  Logging: [\n",
            "the text is not valid YAML: line 3, column 1: end of sequence flow not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(configFile, c.text);
        try {
            loadConfiguration();
            ADD_FAILURE() << "loaded";
        } catch (const IOException& e) {
            EXPECT_EQ(Talvo::toString(e), "Cannot load the configuration from " + configFile + ": " + c.cause);
        }
    }
}

// A file that cannot be looked at is refused like one that cannot be read, naming it and the
// cause: a folder on its path that may not be searched, a path that loops.
TEST_F(ConfigurationFile, AFileThatCannotBeLookedAtIsAnError)
{
    writeFile(configFile, Configuration().toString());
    // Only the per-user folder keeps the other user out.
    std::filesystem::permissions(
        folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::permissions(userFolder, std::filesystem::perms::none);
    const std::string denied = "Cannot load the configuration from " + configFile + ": permission denied";
    if (::geteuid() == 0) {
        EXPECT_EQ(failureAsUser(65534), denied);
    } else {
        try {
            loadConfiguration();
            ADD_FAILURE() << "loaded";
        } catch (const IOException& e) {
            EXPECT_EQ(Talvo::toString(e), denied);
        }
    }
    std::filesystem::permissions(userFolder, std::filesystem::perms::owner_all);

    // The per-user folder a link to itself: no user, root included, finds the file behind it.
    std::filesystem::remove_all(userFolder);
    std::filesystem::create_directory_symlink("TalvoLabs", userFolder);
    try {
        loadConfiguration();
        ADD_FAILURE() << "loaded";
    } catch (const IOException& e) {
        EXPECT_EQ(Talvo::toString(e),
            "Cannot load the configuration from " + configFile + ": too many levels of symbolic links");
    }
}

// Another user's file that this user may not read is said to be so, not to be malformed, and
// not to be empty where it is.
TEST_F(ConfigurationFile, AFileThisUserMayNotReadIsSaidSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "Needs root, to read the file as the user 65534";
    for (const auto& folder : {folder.path(), userFolder})
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    for (const std::string& text : {Configuration().toString(), std::string()}) {
        SCOPED_TRACE(text.empty() ? "empty" : "the defaults");
        writeFile(configFile, text);
        std::filesystem::permissions(
            configFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(failureAsUser(65534), "Cannot load the configuration from " + configFile + ": permission denied");
    }
    writeFile(configFile, Configuration().toString());
    EXPECT_EQ(loadConfiguration(), Configuration()); // its owner reads it
}

} // namespace
