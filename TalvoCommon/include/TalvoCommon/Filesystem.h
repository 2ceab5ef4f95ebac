#pragma once

#include <TalvoCommon/Export.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The per-user folder: $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share, then "TalvoLabs".
// Nothing is cached; every call reads the environment again. And what messages about a file say
// is wrong with it.
namespace Talvo::Filesystem {

// The variable's value as a path, or nothing when it is not set.
TALVO_COMMON_API std::optional<std::filesystem::path> tryGetEnvDirectory(const std::string& name);
// The variable's value as a path; RuntimeException when it is not set.
TALVO_COMMON_API std::filesystem::path getEnvDirectory(const std::string& name);

// per-user folder / "Config.yml"; the file need not exist.
TALVO_COMMON_API std::filesystem::path getConfigFile();
// per-user folder / "Log"; the folder need not exist.
TALVO_COMMON_API std::filesystem::path getLogDirectory();
// per-user folder / name, made sure to be a folder (created, private to the user, when create is set).
// The name must be relative and stay inside the per-user folder.
TALVO_COMMON_API std::filesystem::path getAppDataDirectory(const std::string& name, bool create);

// A path as messages show it: in double quotes, with '"' and '&' escaped by '&'.
TALVO_COMMON_API std::string quoted(const std::filesystem::path& path);

// What keeps `path` from being read as a file, in the words of messages that name it: "the file
// does not exist", "it is a folder, not a file", else the system's text for `error` (an errno
// value, 0 for none) in English and lower case ("permission denied"), else "the file is empty".
// Empty when nothing of that is wrong.
TALVO_COMMON_API std::string fileProblem(const std::string& path, int error = 0);

// What tells one file at a path from another written or renamed there later.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    // A write whose modification time was put back (touch -r, rsync --inplace -t) still moves
    // this one, which no user can set.
    std::int64_t changed = 0; // nanoseconds
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names now, links followed; nothing when there is none.
TALVO_COMMON_API std::optional<FileIdentity> identityOf(const std::string& path);
// The identity of the open file `descriptor`; nothing when it cannot be told.
TALVO_COMMON_API std::optional<FileIdentity> identityOfOpen(int descriptor);

} // namespace Talvo::Filesystem
