/*
 * Starts child processes with a changed environment and a time limit, and offers small helpers for
 * scripts, pid files and checking whether a process still runs.
 */
#include <TalvoTesting/ChildProcess.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Talvo::Testing {

ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
    std::chrono::milliseconds limit)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so an extra "PATH=/x" replaces PATH but leaves PATHS alone.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnvironment)
            replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    std::vector<char*> args;
    // The pointers borrow from argv and environment, which must stay unchanged until the spawn.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0)
        throw std::runtime_error("cannot start " + argv.front());

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, 0 means the child is still running.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, so that no zombie remains.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string writeScript(const std::string& path, const std::string& body)
{
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anyone runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

pid_t readPid(const std::string& path)
{
    std::ifstream in(path);
    // Stays 0 if the file is missing or holds no number.
    pid_t pid = 0;
    in >> pid;
    return pid;
}

bool processRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The process name may itself contain ')', so the last one is used; the state letter follows
    // two places later. In "12 (a) b) S" that is S. A zombie, Z, counts as not running.
    const std::size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

} // namespace Talvo::Testing
