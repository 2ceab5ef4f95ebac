#include "AtomicSave.h"

#include <TalvoCommon/Exception.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Talvo::Data {
namespace {

[[noreturn]] void fail(const std::string& path, const std::error_code& error, const std::string& what)
{
    try {
        throw std::system_error(error, what);
    } catch (...) {
        std::throw_with_nested(IOException(saveFailure(path)));
    }
}

fs::path temporaryBeside(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    for (;;) {
        fs::path candidate = target.parent_path()
            / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-"
                + std::to_string(counter++));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
}

} // namespace

std::string saveFailure(const std::string& path) { return "Failed to save frame to file: " + path; }

void saveAtomically(const std::string& path, const std::function<void(const std::string& temporaryPath)>& write)
{
    std::error_code error;
    fs::path target = fs::absolute(fs::path(path), error);
    if (error)
        fail(path, error, "no absolute path");
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        target = fs::weakly_canonical(target, error);
        if (error)
            fail(path, error, "cannot follow the link");
    }
    if (!fs::is_directory(target.parent_path(), error))
        fail(path, std::make_error_code(std::errc::no_such_file_or_directory),
            "the folder " + target.parent_path().string() + " does not exist");

    const fs::file_status old = fs::status(target, error);
    const bool replacing = fs::exists(old);
    if (replacing && !fs::is_regular_file(old))
        fail(path, std::make_error_code(std::errc::is_a_directory), "the target is not a regular file");
    if (replacing && ::access(target.c_str(), W_OK) != 0)
        fail(path, std::error_code(errno, std::generic_category()), "the target cannot be written");

    const fs::path temporary = temporaryBeside(target);
    try {
        write(temporary.string());
        if (replacing)
            fs::permissions(temporary, old.permissions(), fs::perm_options::replace);
        fs::rename(temporary, target);
    } catch (const fs::filesystem_error&) {
        fs::remove(temporary, error);
        std::throw_with_nested(IOException(saveFailure(path)));
    } catch (...) {
        fs::remove(temporary, error);
        throw;
    }
}

} // namespace Talvo::Data
