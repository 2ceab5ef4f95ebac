#include "logging/CrashHandler.h"

#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Logger.h>

#include "logging/DebuggerSink.h"
#include "logging/LoggerAccess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace Talvo::Log::Detail {

namespace {

// The signal may have stopped a thread inside the logger or the allocator, holding their
// locks: the handler itself takes no lock and allocates nothing. It hands the signal number
// through a pipe to a thread of its own, which logs and flushes, and waits for its answer at
// most handlerLimit; the thread gives its flush a little less, so that an answer still comes.
constexpr int handlerLimitMs = 2000;
constexpr auto flushLimit = std::chrono::milliseconds(1500);

// Read by the handler, so lock-free atomics only. Set while the logging thread runs.
std::atomic<int> requestWrite{-1};
std::atomic<int> answerRead{-1};
std::atomic<pid_t> ownerProcess{0};
std::atomic<pid_t> loggingThreadId{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// The logging thread and its pipes; only installation and removal touch them, and the end of
// the process when it exits with the handlers installed (its logger's owner never destroyed).
struct CrashLogger {
    std::thread thread;
    int request[2] = {-1, -1};
    int answer[2] = {-1, -1};
    ~CrashLogger();
};
std::mutex crashLoggerMutex;
CrashLogger crashLogger;

void log(int level, const std::string& text)
{
    if (auto* logger = tryGetLogger())
        logger->addMessage(level, __FILE__, __LINE__, text);
}

struct sigaction actionOf(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return action;
}

[[noreturn]] void takeDefaultAction(int signal)
{
    const struct sigaction defaultAction = actionOf(SIG_DFL);
    sigaction(signal, &defaultAction, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // A signal whose default is to be ignored cannot come here: all crash signals end the process.
    _exit(128 + signal);
}

std::int64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The logging thread's answer, or 0 when none came in time.
char awaitAnswer(int descriptor)
{
    const std::int64_t deadline = monotonicMs() + handlerLimitMs;
    for (;;) {
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return 0;
        pollfd wanted{descriptor, POLLIN, 0};
        const int ready = poll(&wanted, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(wanted.revents & POLLIN))
            return 0;
        char answer = 0;
        const ssize_t got = read(descriptor, &answer, 1);
        if (got == 1)
            return answer;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return 0;
    }
}

// Async-signal-safe calls only from here on.
void crashHandler(int signal)
{
    // A second crash while handling the first, on any thread, goes straight to the default action.
    static std::atomic_flag handling = ATOMIC_FLAG_INIT;
    if (!handling.test_and_set()) {
        // A forked child has no logging thread, and the logging thread cannot wait for itself.
        const int request = requestWrite.load();
        const int answers = answerRead.load();
        if (request >= 0 && answers >= 0 && getpid() == ownerProcess.load() && gettid() != loggingThreadId.load()
            && write(request, &signal, sizeof signal) == ssize_t(sizeof signal)) {
            if (awaitAnswer(answers) == 'D')
                raise(SIGTRAP);
        }
    }
    takeDefaultAction(signal);
}

// The logging thread: logs and flushes for the handler, answers whether a debugger is attached.
void serveCrashes(int request, int answer)
{
    pthread_setname_np(pthread_self(), "talvo-crashlog");
    loggingThreadId = gettid();
    for (;;) {
        int signal = 0;
        const ssize_t got = read(request, &signal, sizeof signal);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof signal) || signal == 0)
            return;
        try {
            if (auto* logger = tryGetLogger()) {
                logger->addMessage(
                    Log::Level::Error, __FILE__, __LINE__, "Received " + signalName(signal) + ", flushing all logs");
                if (auto* ours = dynamic_cast<Logger*>(logger))
                    LoggerAccess::flushUntil(*ours, std::chrono::steady_clock::now() + flushLimit);
                else
                    logger->flush();
            }
        } catch (...) {
            // Nothing more can be done for the log; the signal must still end the process.
        }
        const char reply = isDebuggerAttached() ? 'D' : 'N';
        static_cast<void>(write(answer, &reply, 1));
    }
}

void closeAll(CrashLogger& state)
{
    for (int* fd : {&state.request[0], &state.request[1], &state.answer[0], &state.answer[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool startCrashLogger()
{
    const std::lock_guard lock(crashLoggerMutex);
    if (crashLogger.thread.joinable())
        return true;
    if (pipe2(crashLogger.request, O_CLOEXEC) != 0 || pipe2(crashLogger.answer, O_CLOEXEC) != 0) {
        closeAll(crashLogger);
        return false;
    }
    // The handler's ends never block it.
    fcntl(crashLogger.request[1], F_SETFL, O_NONBLOCK);
    fcntl(crashLogger.answer[0], F_SETFL, O_NONBLOCK);
    // Signals from outside go to other threads: this one must be free to log them.
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
        sigdelset(&blocked, synchronous);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    try {
        crashLogger.thread = std::thread(serveCrashes, crashLogger.request[0], crashLogger.answer[1]);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        closeAll(crashLogger);
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ownerProcess = getpid();
    requestWrite = crashLogger.request[1];
    answerRead = crashLogger.answer[0];
    return true;
}

// Called with crashLoggerMutex held.
void endCrashLogger(CrashLogger& state)
{
    if (!state.thread.joinable())
        return;
    requestWrite = -1;
    answerRead = -1;
    if (getpid() != ownerProcess.load()) {
        // A forked child: the thread is its parent's, and so is the other end of the pipe.
        state.thread.detach();
        closeAll(state);
        return;
    }
    const int stop = 0;
    // The handlers no longer write to the pipe, and it holds at most one request of theirs, so
    // it is never full.
    if (write(state.request[1], &stop, sizeof stop) == ssize_t(sizeof stop))
        state.thread.join();
    else
        state.thread.detach();
    loggingThreadId = 0;
    closeAll(state);
}

// A thread still joinable when its object goes ends the process by std::terminate.
CrashLogger::~CrashLogger()
{
    const std::lock_guard lock(crashLoggerMutex);
    endCrashLogger(*this);
}

void stopCrashLogger()
{
    const std::lock_guard lock(crashLoggerMutex);
    endCrashLogger(crashLogger);
}

bool isDefault(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

bool isOurs(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == &crashHandler;
}

} // namespace

std::string signalName(int signal)
{
    switch (signal) {
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTERM:
        return "SIGTERM";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "UNKNOWN_SIGNAL{ " + std::to_string(signal) + " }";
    }
}

const std::vector<int>& crashSignals()
{
    static const std::vector<int> signals{SIGABRT, SIGFPE, SIGSEGV, SIGILL, SIGTERM};
    return signals;
}

std::vector<std::int32_t> installCrashHandlers()
{
    std::vector<std::int32_t> installed;
    if (!startCrashLogger()) {
        for (const int signal : crashSignals())
            log(Level::Warning, "Failed to set crash handler for " + signalName(signal));
        return installed;
    }
    for (const int signal : crashSignals()) {
        const std::string name = signalName(signal);
        log(Level::Debug, "Setting up crash handler for " + name);
        const struct sigaction handler = actionOf(&crashHandler);
        struct sigaction previous {};
        if (sigaction(signal, &handler, &previous) != 0) {
            log(Level::Warning, "Failed to set crash handler for " + name);
            continue;
        }
        if (!isDefault(previous)) {
            log(Level::Warning,
                "Cannot set crash handler for " + name + ", a handler for that signal is already present");
            sigaction(signal, &previous, nullptr);
            continue;
        }
        installed.push_back(signal);
    }
    if (installed.empty())
        stopCrashLogger();
    return installed;
}

void removeCrashHandlers(const std::vector<std::int32_t>& signals)
{
    for (const int signal : signals) {
        const std::string name = signalName(signal);
        log(Level::Trace, "Removing crash handler for " + name);
        const struct sigaction defaultAction = actionOf(SIG_DFL);
        struct sigaction previous {};
        if (sigaction(signal, &defaultAction, &previous) != 0) {
            log(Level::Warning, "Failed to remove crash handler for " + name);
            continue;
        }
        if (!isOurs(previous)) {
            log(Level::Warning,
                "Cannot remove crash handler for " + name + ", the handler has already been owerwritten");
            sigaction(signal, &previous, nullptr);
        }
    }
    stopCrashLogger();
}

} // namespace Talvo::Log::Detail
