// The single-instance lock: which folders hold it, that they follow from the user alone, what
// happens with a folder that is not the user's own, and that a second holder is refused while the
// first runs.

#include "SingleInstance.h"

#include <TalvoCommon/Exception.h>

#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string uid = std::to_string(::getuid());
const std::string runtimeFolder = "run/" + uid;
const std::string runtimeLock = runtimeFolder + "/TalvoStudio";
const std::string temporaryLock = "tmp/TalvoStudio-" + uid;
const std::string homeLock = "home/.local/state/TalvoStudio/" + machineName().toStdString();
// An id that is not the test's: nobody's.
constexpr uid_t otherUser = 65534;

// The places below a test's own folder: runtime folders under "run", the temporary one in "tmp",
// the home "home".
SingleInstance::Places placesIn(const fs::path& root)
{
    return {QString::fromStdString((root / "run").string()), QString::fromStdString((root / "tmp").string()),
        QString::fromStdString((root / "home").string())};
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
    // The folders the refusal must name, and reasons of which it must give one.
    std::vector<std::string> refused = {};
    std::vector<std::string> reasons = {};
    // Whether the password database names a home.
    bool home = true;
    // Lines the refusal must hold, "<root>" standing for the places' folder.
    std::vector<std::string> lines = {};
};

// Takes the lock in the layout's places: it is held in the expected folders, each the user's own
// and closed to others, and a second start is refused; or, where none is expected, the start is
// refused naming each folder and why.
void expectLocks(const Layout& layout)
{
    SCOPED_TRACE(layout.name);
    Talvo::Testing::TemporaryFolder root;
    makeFolder(root.path() / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
    makeFolder(root.path() / "home", fs::perms::owner_all);
    layout.prepare(root.path());
    SingleInstance::Places places = placesIn(root.path());
    if (!layout.home)
        places.home.clear();

    SingleInstance first(places);
    if (layout.expected.empty()) {
        try {
            first.acquire();
            ADD_FAILURE() << "the lock was taken in " << first.folder().toStdString();
        } catch (const std::exception& e) {
            const std::string text = Talvo::toString(e);
            EXPECT_NE(text.find("No folder of this user can hold the lock"), std::string::npos) << text;
            for (const std::string& folder : layout.refused)
                EXPECT_NE(text.find((root.path() / folder).string() + ": "), std::string::npos) << text;
            for (std::string line : layout.lines) {
                for (std::size_t at; (at = line.find("<root>")) != std::string::npos;)
                    line.replace(at, 6, root.path().string());
                EXPECT_NE(("\n" + text + "\n").find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
            }
            if (!layout.reasons.empty()) {
                EXPECT_TRUE(std::any_of(layout.reasons.begin(), layout.reasons.end(), [&](const std::string& reason) {
                    return text.find(reason) != std::string::npos;
                })) << text;
            }
        }
        return;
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
        SingleInstance second(places);
        EXPECT_FALSE(second.acquire()) << "a second holder while the first runs";
    }
    {
        SingleInstance other(places);
        EXPECT_FALSE(other.acquire()) << "the refused second start left the lock taken";
    }
}

TEST(SingleInstance, LocksInEveryFolderOfTheUsersOwnOrRefusesToRun)
{
    const auto ownRuntime = [](const fs::path& root) { makeFolder(root / runtimeFolder, fs::perms::owner_all); };
    const auto nothing = [](const fs::path&) {};
    const auto noTemporaryFolder = [](const fs::path& root) { fs::remove(root / "tmp"); };
    const std::vector<Layout> layouts = {
        {"runtime folder", ownRuntime, {runtimeLock, homeLock, temporaryLock}},
        {"no runtime folder", nothing, {homeLock, temporaryLock}},
        {"runtime folder open to others unused",
            [](const fs::path& root) { makeFolder(root / runtimeFolder, fs::perms::all); }, {homeLock, temporaryLock}},
        {"linked runtime folder unused",
            [](const fs::path& root) {
                makeFolder(root / "elsewhere", fs::perms::owner_all);
                fs::create_directory_symlink(root / "elsewhere", root / runtimeFolder);
            },
            {homeLock, temporaryLock}},
        {"linked lock folder refused",
            [&](const fs::path& root) {
                ownRuntime(root);
                makeFolder(root / "elsewhere", fs::perms::owner_all);
                fs::create_directory_symlink(root / "elsewhere", root / temporaryLock);
            },
            {runtimeLock, homeLock}},
        {"linked home lock folder refused",
            [](const fs::path& root) {
                makeFolder(root / "elsewhere", fs::perms::owner_all);
                makeFolder((root / homeLock).parent_path(), fs::perms::owner_all);
                fs::create_directory_symlink(root / "elsewhere", root / homeLock);
            },
            {temporaryLock}},
        {"file in place refused",
            [&](const fs::path& root) {
                ownRuntime(root);
                writeFile(root / temporaryLock);
            },
            {runtimeLock, homeLock}},
        {"own folder open to others closed",
            [](const fs::path& root) { makeFolder(root / temporaryLock, fs::perms::all); }, {homeLock, temporaryLock}},
        {"no usable folder",
            [&](const fs::path& root) {
                ownRuntime(root);
                writeFile(root / runtimeLock);
                writeFile(root / homeLock);
                writeFile(root / temporaryLock);
            },
            {}, {runtimeLock, homeLock, temporaryLock}},
        {"no temporary folder", noTemporaryFolder, {homeLock}},
        {"no home folder", [](const fs::path& root) { fs::remove(root / "home"); }, {temporaryLock}},
        {"neither home nor temporary folder",
            [&](const fs::path& root) {
                fs::remove(root / "home");
                noTemporaryFolder(root);
            },
            {}, {homeLock, temporaryLock}, {}, true,
            {"<root>/" + homeLock + ": the home folder <root>/home does not exist",
                "<root>/" + temporaryLock + ": the folder <root>/tmp does not exist"}},
        {"a file in the home's state folders, no temporary folder",
            [&](const fs::path& root) {
                writeFile(root / "home/.local/state");
                noTemporaryFolder(root);
            },
            {}, {homeLock, temporaryLock}, {}, true,
            {"<root>/" + homeLock + ": <root>/home/.local/state is not a folder"}},
        {"no home in the password database", nothing, {temporaryLock}, {}, {}, false},
        {"no home in the password database, no temporary folder", noTemporaryFolder, {}, {temporaryLock},
            {"the home folder: the password database names none for user id " + uid}, false},
    };
    for (const Layout& layout : layouts)
        expectLocks(layout);
}

// A folder or lock file that another user made, where the user's own would be, is never used:
// with it the other user could let a second instance run or keep the first from starting. One in
// the temporary folder, which every user can write, keeps no one from starting: the home holds
// the lock.
TEST(SingleInstance, AFolderOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const auto foreignFolder = [](const fs::path& folder) {
        makeFolder(folder, fs::perms::owner_all);
        ASSERT_EQ(::chown(folder.c_str(), otherUser, otherUser), 0);
    };
    const auto foreignLockFile = [](const fs::path& folder) {
        makeFolder(folder, fs::perms::owner_all);
        std::ofstream(folder / "instance.lock");
        ASSERT_EQ(::chown((folder / "instance.lock").c_str(), otherUser, otherUser), 0);
    };
    const std::vector<std::string> reasons
        = {"belongs to user id 65534, not to this user", "the lock file is not the user's own file"};
    const std::vector<Layout> layouts = {
        {"lock folder of another user in the temporary folder",
            [&](const fs::path& root) { foreignFolder(root / temporaryLock); }, {homeLock}},
        {"lock file of another user in the temporary folder",
            [&](const fs::path& root) { foreignLockFile(root / temporaryLock); }, {homeLock}},
        {"lock folders of another user in the home and the temporary folder",
            [&](const fs::path& root) {
                foreignFolder(root / homeLock);
                foreignFolder(root / temporaryLock);
            },
            {}, {homeLock, temporaryLock}, reasons},
        {"lock files of another user in the home and the temporary folder",
            [&](const fs::path& root) {
                foreignLockFile(root / homeLock);
                foreignLockFile(root / temporaryLock);
            },
            {}, {homeLock, temporaryLock}, reasons},
        {"runtime folder of another user unused", [&](const fs::path& root) { foreignFolder(root / runtimeFolder); },
            {homeLock, temporaryLock}},
        {"lock folder of another user in the own runtime folder",
            [&](const fs::path& root) {
                makeFolder(root / runtimeFolder, fs::perms::owner_all);
                foreignFolder(root / runtimeLock);
            },
            {homeLock, temporaryLock}},
    };
    for (const Layout& layout : layouts)
        expectLocks(layout);
}

// The places follow from the user id and the password database: a start from the session and one
// from su, ssh or cron see other variables, and must meet the same lock.
TEST(SingleInstance, TheFoldersFollowFromTheUserNotTheEnvironment)
{
    Talvo::Testing::TemporaryFolder home;
    makeFolder(home.path() / "run", fs::perms::owner_all);
    const QStringList folders = SingleInstance::candidateFolders();
    EXPECT_EQ(folders.last().toStdString(), "/tmp/TalvoStudio-" + uid);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(folders.contains(QString::fromUtf8(user->pw_dir) + "/.local/state/TalvoStudio/" + machineName()))
        << user->pw_dir;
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
// other way round, meet in the temporary folder where the home cannot be used.
TEST(SingleInstance, StartsBeforeAndAfterTheRuntimeFolderMeet)
{
    for (const bool runtimeFirst : {false, true}) {
        SCOPED_TRACE(runtimeFirst ? "runtime folder gone later" : "runtime folder made later");
        Talvo::Testing::TemporaryFolder root;
        makeFolder(root.path() / "run", fs::perms::owner_all);
        makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
        if (runtimeFirst)
            makeFolder(root.path() / runtimeFolder, fs::perms::owner_all);
        SingleInstance::Places places = placesIn(root.path());
        places.home.clear();
        SingleInstance first(places);
        ASSERT_TRUE(first.acquire());
        if (runtimeFirst)
            fs::remove_all(root.path() / runtimeFolder);
        else
            makeFolder(root.path() / runtimeFolder, fs::perms::owner_all);
        SingleInstance second(places);
        EXPECT_FALSE(second.acquire());
    }
}

// Starts on one machine meet in the home also where each has temporary and runtime folders of its
// own; machines that share the home (over NFS, whose locks reach every machine) have a folder each
// there, so that the user's program on one keeps no other from starting.
TEST(SingleInstance, StartsMeetInTheHomeOfTheirMachine)
{
    Talvo::Testing::TemporaryFolder shared;
    makeFolder(shared.path() / "home", fs::perms::owner_all);
    const auto start = [&](const Talvo::Testing::TemporaryFolder& root, const char* machine) {
        makeFolder(root.path() / "run", fs::perms::owner_all);
        makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
        SingleInstance::Places places = placesIn(root.path());
        places.home = QString::fromStdString((shared.path() / "home").string());
        places.machine = QString::fromLatin1(machine);
        return places;
    };
    Talvo::Testing::TemporaryFolder first, second, third;
    SingleInstance running(start(first, "lab-pc-1"));
    ASSERT_TRUE(running.acquire());
    SingleInstance sameMachine(start(second, "lab-pc-1"));
    EXPECT_FALSE(sameMachine.acquire());
    SingleInstance otherMachine(start(third, "lab-pc-2"));
    EXPECT_TRUE(otherMachine.acquire());
    EXPECT_TRUE(otherMachine.folders().contains(
        QString::fromStdString((shared.path() / "home/.local/state/TalvoStudio/lab-pc-2").string())));
}

TEST(SingleInstance, TheLockIsFreeOnceItsHolderEnds)
{
    Talvo::Testing::TemporaryFolder root;
    makeFolder(root.path() / "run" / uid, fs::perms::owner_all);
    makeFolder(root.path() / "tmp", fs::perms::all | fs::perms::sticky_bit);
    makeFolder(root.path() / "home", fs::perms::owner_all);
    {
        SingleInstance first(placesIn(root.path()));
        ASSERT_TRUE(first.acquire());
    }
    SingleInstance next(placesIn(root.path()));
    EXPECT_TRUE(next.acquire());
    EXPECT_EQ(next.folders().size(), 3);
}

} // namespace
