// The single-instance lock: which folder holds it, what happens with a folder that is not the
// user's own, and that a second holder is refused while the first runs.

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

namespace {

namespace fs = std::filesystem;

struct Layout {
    const char* name;
    bool runtimeFolder;
    // Prepares the home (runtime folder "run", home ".cache") before the lock is taken.
    std::function<void(const fs::path& home)> prepare;
    // The folder expected to hold the lock, relative to the home; empty when none may.
    const char* expected;
};

void writeFile(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a folder\n";
}

TEST(SingleInstance, LocksInAFolderOfTheUsersOwnOrRefusesToRun)
{
    const std::vector<Layout> layouts = {
        {"runtime folder", true, [](const fs::path&) {}, "run/TalvoStudio"},
        {"no runtime folder", false, [](const fs::path&) {}, ".cache/TalvoStudio"},
        {"linked folder refused", true,
            [](const fs::path& home) {
                fs::create_directories(home / "elsewhere");
                fs::create_directory_symlink(home / "elsewhere", home / "run" / "TalvoStudio");
            },
            ".cache/TalvoStudio"},
        {"file in place refused", true, [](const fs::path& home) { writeFile(home / "run" / "TalvoStudio"); },
            ".cache/TalvoStudio"},
        {"own folder open to others closed", true,
            [](const fs::path& home) {
                fs::create_directories(home / "run" / "TalvoStudio");
                fs::permissions(home / "run" / "TalvoStudio", fs::perms::all);
            },
            "run/TalvoStudio"},
        {"no usable folder", true,
            [](const fs::path& home) {
                writeFile(home / "run" / "TalvoStudio");
                writeFile(home / ".cache");
            },
            ""},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Talvo::Testing::TemporaryFolder home;
        fs::create_directories(home.path() / "run");
        fs::permissions(home.path() / "run", fs::perms::owner_all);
        layout.prepare(home.path());
        Talvo::Testing::ScopedEnvironment environment{{"HOME", home.path().string()},
            {"XDG_RUNTIME_DIR",
                layout.runtimeFolder ? std::optional<std::string>((home.path() / "run").string()) : std::nullopt}};

        SingleInstance first;
        if (std::string(layout.expected).empty()) {
            try {
                first.acquire();
                ADD_FAILURE() << "the lock was taken in " << first.folder().toStdString();
            } catch (const std::exception& e) {
                const std::string text = Talvo::toString(e);
                EXPECT_NE(text.find("No folder of this user can hold the lock"), std::string::npos) << text;
                EXPECT_NE(text.find("/run/TalvoStudio: "), std::string::npos) << text;
                EXPECT_NE(text.find("/.cache/TalvoStudio: "), std::string::npos) << text;
            }
            continue;
        }
        ASSERT_TRUE(first.acquire());
        const fs::path folder = home.path() / layout.expected;
        EXPECT_EQ(first.folder().toStdString(), folder.string());
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_regular_file(folder / "instance.lock"));

        {
            SingleInstance second;
            EXPECT_FALSE(second.acquire()) << "a second holder while the first runs";
        }
        {
            SingleInstance other;
            EXPECT_FALSE(other.acquire()) << "the refused second start left the lock taken";
        }
    }
}

TEST(SingleInstance, TheLockIsFreeOnceItsHolderEnds)
{
    Talvo::Testing::TemporaryFolder home;
    Talvo::Testing::ScopedEnvironment environment{{"HOME", home.path().string()}, {"XDG_RUNTIME_DIR", std::nullopt}};
    {
        SingleInstance first;
        ASSERT_TRUE(first.acquire());
    }
    SingleInstance next;
    EXPECT_TRUE(next.acquire());
}

} // namespace
