#include "logging/CrashHandler.h"

#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Logger.h>

#include "logging/DebuggerSink.h"
#include "logging/LoggerAccess.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace Talvo::Log::Detail {

namespace {

constexpr auto flushLimit = std::chrono::seconds(2);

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

void crashHandler(int signal)
{
    // A second crash while handling the first, on any thread, goes straight to the default action.
    static std::atomic_flag handling = ATOMIC_FLAG_INIT;
    if (!handling.test_and_set()) {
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
        if (isDebuggerAttached())
            raise(SIGTRAP);
    }
    takeDefaultAction(signal);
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
}

} // namespace Talvo::Log::Detail
