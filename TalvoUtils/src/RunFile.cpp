/*
 * Opens a file with the desktop's handler, which is spawned directly, without a shell, and waited
 * for. A failed spawn or wait, a fatal signal and a non-zero exit code each end in a
 * RuntimeException that names the path as the caller gave it.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <TalvoCommon/Exception.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace Talvo::Utils {

namespace {

constexpr const char* handler = "xdg-open";

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    throw RuntimeException("failed to run " + path + ":\n" + reason);
}

} // namespace

void runFile(const std::string& path)
{
    // The handler takes a leading '-' as an option; "./" keeps such a name a file name.
    std::string argument = !path.empty() && path.front() == '-' ? "./" + path : path;
    char* argv[] = {const_cast<char*>(handler), argument.data(), nullptr};

    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, handler, nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        // posix_spawnp returns its error code and need not set errno, which is where
        // getLastErrorText looks.
        errno = spawned;
        fail(path, std::string(handler) + ": " + getLastErrorText());
    }
    int status = 0;
    pid_t waited = 0;
    // A signal handled in this process can interrupt the wait while the child still runs, so EINTR
    // means waiting again.
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        fail(path, std::string(handler) + ": " + getLastErrorText());
    if (WIFSIGNALED(status))
        fail(path, std::string(handler) + " ended by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0)
        fail(path, std::string(handler) + " ended with exit code " + std::to_string(WEXITSTATUS(status)));
}

} // namespace Talvo::Utils
