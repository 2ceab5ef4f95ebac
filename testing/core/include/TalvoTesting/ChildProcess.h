#pragma once

#include <chrono>
#include <string>
#include <vector>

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

} // namespace Talvo::Testing
