#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Talvo::Testing {

struct ChildResult {
    bool exited = false; // ended by exit; code holds its status
    int code = 0;
    bool signalled = false; // ended by a signal; signal holds its number
    int signal = 0;
    bool timedOut = false; // killed after the time limit
};

// Runs a program (found on PATH when the name has no slash) with extra environment entries,
// without a shell; kills it when it outlives the limit.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// An executable shell script of `body` at `path`, which it returns.
std::string writeScript(const std::string& path, const std::string& body);

// The process id a script wrote to `path`; 0 while it wrote none.
pid_t readPid(const std::string& path);

// Whether the process runs: there and not ended (a child not yet reaped is ended).
bool processRuns(pid_t pid);

} // namespace Talvo::Testing
