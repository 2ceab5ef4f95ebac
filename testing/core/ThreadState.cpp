#include <TalvoTesting/ThreadState.h>

#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace Talvo::Testing {

pid_t currentThreadId() { return ::gettid(); }

namespace {

// The state letter of /proc/self/task/<tid>/stat ('R' running, 'S' asleep, ...), or 0 once gone.
char stateOf(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may hold spaces; the state follows the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return 0;
    return text[close + 2];
}

} // namespace

bool waitUntilAsleep(pid_t thread, const std::function<bool()>& finished)
{
    for (;;) {
        if (finished())
            return false;
        const char state = stateOf(thread);
        if (state == 'S' || state == 'D')
            return !finished();
        if (state == 0)
            return false;
        std::this_thread::yield();
    }
}

} // namespace Talvo::Testing
