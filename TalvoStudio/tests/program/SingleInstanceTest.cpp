// The single-instance lock: which folders hold it, that they follow from the user alone, what
// happens with a folder that is not the user's own, and that a second holder is refused while the
// first runs.

#include "SingleInstance.h"

#include <TalvoCommon/Exception.h>

#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string uid = std::to_string(::getuid());
const std::string runtimeFolder = "run/" + uid;
const std::string runtimeLock = runtimeFolder + "/TalvoStudio";
const std::string temporaryLock = "tmp/TalvoStudio-" + uid;
// An id that is not the test's: nobody's.
constexpr uid_t otherUser = 65534;

// The places below a test's own folder: runtime folders under "run", the temporary one in "tmp".
SingleInstance::Places placesIn(const fs::path& root)
{
    return {QString::fromStdString((root / "run").string()), QString::fromStdString((root / "tmp").string())};
}

void writeFile(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a folder\n";
}

void makeFolder(const fs::path& path, fs::perms permissions)
{
    fs::create_directories(path);
    fs::permissions(path, permissions);
}

struct Layout {
    const char* name;
    // Prepares the places before the lock is taken.
    std::function<void(const fs::path& root)> prepare;
    // The folders expected to hold the lock, relative to the root; none when none may.
    std::vector<std::string> expected;
    // For none: the folders the refusal must name.
    std::vector<std::string> refused = {};
};

TEST(SingleInstance, LocksInEveryFolderOfTheUsersOwnOrRefusesToRun)
{
    const auto ownRuntime = [](const fs::path& root) { makeFolder(root / runtimeFolder, fs::perms::owner_all); };
    const std::vector<Layout> layouts = {
        {"runtime folder", ownRuntime, {runtimeLock, temporaryLock}},
        {"no runtime folder", [](const fs::path&) {}, {temporaryLock}},
        {"runtime folder open to others unused",
            [](const fs::path& root) { makeFolder(root / runtimeFolder, fs::perms::all); }, {temporaryLock}},
        {"linked runtime folder unused",
            [](const fs::path& root) {
                makeFolder(root / "elsewhere", fs::perms::owner_all);
                fs::create_directory_symlink(root / "elsewhere", root / runtimeFolder);
            },
            {temporaryLock}},
        {"linked lock folder refused",
            [&](const fs::path& root) {
                ownRuntime(root);
                makeFolder(root / "elsewhere", fs::perms::owner_all);
                fs::create_directory_symlink(root / "elsewhere", root / temporaryLock);
            },
            {runtimeLock}},
        {"file in place refused",
            [&](const fs::path& root) {
                ownRuntime(root);
                writeFile(root / temporaryLock);
            },
            {runtimeLock}},
        {"own folder open to others closed",
            [](const fs::path& root) { makeFolder(root / temporaryLock, fs::perms::all); }, {temporaryLock}},
        {"no usable folder",
            [&](const fs::path& root) {
                ownRuntime(root);
                writeFile(root / runtimeLock);
                writeFile(root / temporaryLock);
            },
            {}, {runtimeLock, temporaryLock}},
        {"no temporary folder", [](const fs::path& root) { fs::remove(root / "tmp"); }, {}, {temporaryLock}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Talvo::Testing::TemporaryFolder root;
        makeFolder(root.path() / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
        layout.prepare(root.path());

        SingleInstance first(placesIn(root.path()));
        if (layout.expected.empty()) {
            try {
                first.acquire();
                ADD_FAILURE() << "the lock was taken in " << first.folder().toStdString();
            } catch (const std::exception& e) {
                const std::string text = Talvo::toString(e);
                EXPECT_NE(text.find("No folder of this user can hold the lock"), std::string::npos) << text;
                for (const std::string& folder : layout.refused)
                    EXPECT_NE(text.find((root.path() / folder).string() + ": "), std::string::npos) << text;
            }
            continue;
        }
        ASSERT_TRUE(first.acquire());
        QStringList expected;
        for (const std::string& folder : layout.expected) {
            const fs::path path = root.path() / folder;
            expected << QString::fromStdString(path.string());
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << folder;
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
            EXPECT_TRUE(fs::is_regular_file(path / "instance.lock")) << folder;
        }
        EXPECT_EQ(first.folders(), expected);
        EXPECT_EQ(first.folder(), expected.first());

        {
            SingleInstance second(placesIn(root.path()));
            EXPECT_FALSE(second.acquire()) << "a second holder while the first runs";
        }
        {
            SingleInstance other(placesIn(root.path()));
            EXPECT_FALSE(other.acquire()) << "the refused second start left the lock taken";
        }
    }
}

// A folder or lock file that another user made, where the user's own would be, is never used:
// with it the other user could let a second instance run or keep the first from starting.
TEST(SingleInstance, AFolderOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::vector<Layout> layouts = {
        {"lock folder of another user",
            [](const fs::path& root) {
                makeFolder(root / temporaryLock, fs::perms::owner_all);
                ASSERT_EQ(::chown((root / temporaryLock).c_str(), otherUser, otherUser), 0);
            },
            {}, {temporaryLock}},
        {"lock file of another user",
            [](const fs::path& root) {
                makeFolder(root / temporaryLock, fs::perms::owner_all);
                std::ofstream(root / temporaryLock / "instance.lock");
                ASSERT_EQ(::chown((root / temporaryLock / "instance.lock").c_str(), otherUser, otherUser), 0);
            },
            {}, {temporaryLock}},
        {"runtime folder of another user unused",
            [](const fs::path& root) {
                makeFolder(root / runtimeFolder, fs::perms::owner_all);
                ASSERT_EQ(::chown((root / runtimeFolder).c_str(), otherUser, otherUser), 0);
            },
            {temporaryLock}},
        {"lock folder of another user in the own runtime folder",
            [](const fs::path& root) {
                makeFolder(root / runtimeFolder, fs::perms::owner_all);
                makeFolder(root / runtimeLock, fs::perms::owner_all);
                ASSERT_EQ(::chown((root / runtimeLock).c_str(), otherUser, otherUser), 0);
            },
            {temporaryLock}, {runtimeLock}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Talvo::Testing::TemporaryFolder root;
        makeFolder(root.path() / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
        layout.prepare(root.path());
        SingleInstance first(placesIn(root.path()));
        if (layout.expected.empty()) {
            try {
                first.acquire();
                ADD_FAILURE() << "the lock was taken in " << first.folder().toStdString();
            } catch (const std::exception& e) {
                const std::string text = Talvo::toString(e);
                EXPECT_NE(text.find((root.path() / temporaryLock).string() + ": "), std::string::npos) << text;
                EXPECT_TRUE(text.find("belongs to user id 65534") != std::string::npos
                    || text.find("the lock file is not the user's own file") != std::string::npos)
                    << text;
            }
            continue;
        }
        ASSERT_TRUE(first.acquire());
        QStringList expected;
        for (const std::string& folder : layout.expected)
            expected << QString::fromStdString((root.path() / folder).string());
        EXPECT_EQ(first.folders(), expected);
    }
}

// The places follow from the user id: a start from the session and one from su, ssh or cron see
// other variables, and must meet the same lock.
TEST(SingleInstance, TheFoldersFollowFromTheUserNotTheEnvironment)
{
    Talvo::Testing::TemporaryFolder home;
    makeFolder(home.path() / "run", fs::perms::owner_all);
    const QStringList folders = SingleInstance::candidateFolders();
    EXPECT_EQ(folders.last().toStdString(), "/tmp/TalvoStudio-" + uid);
    using Variable = std::optional<std::string>;
    const std::vector<std::pair<Variable, Variable>> environments = {
        {(home.path() / "run").string(), home.path().string()},
        {std::nullopt, std::nullopt},
        {std::nullopt, home.path().string()},
        {(home.path() / "run").string(), std::nullopt},
        {"/nonexistent", "/nonexistent"},
    };
    for (const auto& [runtime, homeFolder] : environments) {
        Talvo::Testing::ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime}, {"HOME", homeFolder}};
        EXPECT_EQ(SingleInstance::candidateFolders(), folders)
            << runtime.value_or("(unset)") << ", " << homeFolder.value_or("(unset)");
    }
}

// A start before the login made the runtime folder (cron, a service) and one after it, or the
// other way round, meet in the temporary folder.
TEST(SingleInstance, StartsBeforeAndAfterTheRuntimeFolderMeet)
{
    for (const bool runtimeFirst : {false, true}) {
        SCOPED_TRACE(runtimeFirst ? "runtime folder gone later" : "runtime folder made later");
        Talvo::Testing::TemporaryFolder root;
        makeFolder(root.path() / "run", fs::perms::owner_all);
        makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
        if (runtimeFirst)
            makeFolder(root.path() / runtimeFolder, fs::perms::owner_all);
        SingleInstance first(placesIn(root.path()));
        ASSERT_TRUE(first.acquire());
        if (runtimeFirst)
            fs::remove_all(root.path() / runtimeFolder);
        else
            makeFolder(root.path() / runtimeFolder, fs::perms::owner_all);
        SingleInstance second(placesIn(root.path()));
        EXPECT_FALSE(second.acquire());
    }
}

TEST(SingleInstance, TheLockIsFreeOnceItsHolderEnds)
{
    Talvo::Testing::TemporaryFolder root;
    makeFolder(root.path() / "run" / uid, fs::perms::owner_all);
    makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
    {
        SingleInstance first(placesIn(root.path()));
        ASSERT_TRUE(first.acquire());
    }
    SingleInstance next(placesIn(root.path()));
    EXPECT_TRUE(next.acquire());
    EXPECT_EQ(next.folders().size(), 2);
}

} // namespace
