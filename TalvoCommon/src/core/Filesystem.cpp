/*
 * Finds the per-user folder and what lies in it, and describes files: why one cannot be read, and
 * which one a path or descriptor names. The config, log and data locations all start from
 * perUserFolder(), which reads the environment again on each call. Only getAppDataDirectory()
 * creates folders, and only when asked to. The two identity functions fill the same fields, so a
 * result taken by path can be compared with one taken from an open descriptor.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/InternalExceptions.h>

#include "core/PrivateDirectories.h"

#include <TalvoCommon/BoostFormat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace Talvo::Filesystem {

namespace {

// The first variable that is set wins. With only HOME=/home/u the result is
// /home/u/.local/share/TalvoLabs.
fs::path perUserFolder()
{
    if (auto folder = tryGetEnvDirectory("LOCALAPPDATA"))
        return *folder / "TalvoLabs";
    if (auto folder = tryGetEnvDirectory("XDG_DATA_HOME"))
        return *folder / "TalvoLabs";
    if (auto home = tryGetEnvDirectory("HOME"))
        return *home / ".local" / "share" / "TalvoLabs";
    throw RuntimeException("Unable to read environment variable LOCALAPPDATA");
}

} // namespace

namespace Detail {

// Creates every missing folder of the path with mode 0700. A folder that another process
// creates at the same moment is no failure.
void createPrivateDirectories(const fs::path& path)
{
    fs::path partial;
    for (const auto& part : path) {
        // For "/a/b" this grows through "/", "/a" and "/a/b"; folders already there, the root
        // included, fail with EEXIST and are passed over below.
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0)
            continue;
        const int error = errno;
        if (error == EEXIST && fs::is_directory(partial))
            continue;
        if (error == EEXIST)
            throw fs::filesystem_error("create_directories", partial, std::make_error_code(std::errc::not_a_directory));
        // A permission error does not matter for a folder that is already there.
        if (error == EACCES && fs::is_directory(partial))
            continue;
        throw fs::filesystem_error("create_directories", partial, std::error_code(error, std::generic_category()));
    }
}

} // namespace Detail

// Puts the path in double quotes, with '&' as the escape character before a quote or another '&':
// a"b&c becomes "a&"b&&c".
std::string quoted(const fs::path& path)
{
    std::string text = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '&')
            text += '&';
        text += c;
    }
    return text + "\"";
}

// Takes the errno of the failed operation, or 0 when there is none; with 0, a failing stat
// supplies the reason. The result is empty when no problem is found.
std::string fileProblem(const std::string& path, int error)
{
    struct stat info {};
    const bool known = ::stat(path.c_str(), &info) == 0;
    if (!known && error == 0)
        error = errno;
    if (error == ENOENT)
        return "the file does not exist";
    if (known && S_ISDIR(info.st_mode))
        return "it is a folder, not a file";
    // What kept the file from being read comes before what it holds: an empty file that may not
    // be read is said to be that.
    if (error <= 0)
        return known && S_ISREG(info.st_mode) && info.st_size == 0 ? "the file is empty" : std::string();
    // In the words of the system's other messages, whatever the user's language.
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string text = classic != locale_t(0) ? ::strerror_l(error, classic) : std::strerror(error);
    if (!text.empty())
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

namespace {

// Each time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005. The status change time
// is included because a program can set the modification time back after a write, but not this
// one.
FileIdentity identityFrom(const struct stat& status)
{
    return FileIdentity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::int64_t(status.st_size),
        std::int64_t(status.st_mtim.tv_sec) * 1000000000 + std::int64_t(status.st_mtim.tv_nsec),
        std::int64_t(status.st_ctim.tv_sec) * 1000000000 + std::int64_t(status.st_ctim.tv_nsec)};
}

} // namespace

// stat follows symbolic links, so the identity is that of the target. A path that cannot be
// examined gives no identity.
std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return identityFrom(status);
}

std::optional<FileIdentity> identityOfOpen(int descriptor)
{
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return identityFrom(status);
}

std::optional<fs::path> tryGetEnvDirectory(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return fs::path(value);
}

fs::path getEnvDirectory(const std::string& name)
{
    if (auto folder = tryGetEnvDirectory(name))
        return *folder;
    throw RuntimeException("Unable to read environment variable " + name);
}

fs::path getConfigFile() { return perUserFolder() / "Config.yml"; }

fs::path getLogDirectory() { return perUserFolder() / "Log"; }

fs::path getAppDataDirectory(const std::string& name, bool create)
{
    const fs::path relative(name);
    // Compared part by part, so a name such as "a..b" passes while "a/../b" is refused.
    for (const auto& part : relative)
        if (part == "..")
            throw ArgumentInvalidException("The folder must lie inside the per-user folder", "name", name);
    // Appending a rooted path with operator/ would drop the per-user folder: base / "/x" is just
    // "/x".
    if (relative.has_root_path())
        throw ArgumentInvalidException("The folder must lie inside the per-user folder", "name", name);

    const fs::path folder = perUserFolder() / relative;
    // An existing folder is returned as it is; its mode is not changed.
    if (fs::is_directory(folder))
        return folder;
    if (!create)
        throw IOException((boost::format("Directory not found: %s") % quoted(folder)).str());
    Detail::createPrivateDirectories(folder);
    if (!fs::is_directory(folder))
        throw IOException((boost::format("Could not create directory: %s") % quoted(folder)).str());
    return folder;
}

} // namespace Talvo::Filesystem
