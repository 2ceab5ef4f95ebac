// Runs the application's logger with its crash handlers and then raises a signal, or exits
// with the logger still open, so a test can check how the process ends and what the log file
// holds.
// Use: LogCrashChild <log folder> <signal number> main|thread|callback|logging|held
//      LogCrashChild <log folder> exit exit|leaked|late|callback|quick|immediate|forked
// "logging" sends the signal while four threads log without pause: to one of them, or to the
// process, chosen by the process id. "held" raises it on a thread that holds the lock every
// record passes, as a thread stopped inside the logger would.
// The exits: std::exit(1) with the owner alive; a leaked owner and 3 from main; an owner held by
// a global made before the logger, and 0 from main; std::exit(6) in the log callback;
// std::quick_exit(4) and _exit(5) with the owner alive; a child forked with the owner alive that
// calls std::exit(7), whose code the process exits with, 8 when the child outlived 10 s.

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/GlobalLogger.h>

#include "core/LoggerSlots.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the application's logger in the process-wide slot, with one lock that every
// record and flush passes, as the logger's own records pass its locks.
class GuardedLogger final : public Talvo::Log::LoggerInterface {
public:
    explicit GuardedLogger(Talvo::Log::LoggerInterface& inner) : inner(inner) {}

    void addMessage(int level, const char* sourceFile, std::uint64_t line, const std::string& message) override
    {
        const std::lock_guard lock(mutex);
        inner.addMessage(level, sourceFile, line, message);
    }
    void setCallback(const Talvo::Log::Callback& callback) override { inner.setCallback(callback); }
    void setCallbackLogLevel(Talvo::Log::Severity level) override { inner.setCallbackLogLevel(level); }
    Talvo::Log::Severity getCallbackLogLevel() const override { return inner.getCallbackLogLevel(); }
    void flush() override
    {
        const std::lock_guard lock(mutex);
        inner.flush();
    }

    std::mutex mutex;

private:
    Talvo::Log::LoggerInterface& inner;
};

// Made before main, so destroyed after what the logger's start made.
std::optional<Talvo::Log::GlobalLogger> lateOwner;

void logRecord(const std::string& text)
{
    Talvo::Log::GlobalLogger::get().addMessage(Talvo::Log::Level::Info, __FILE__, __LINE__, text);
}

int exitWithTheLoggerOpen(const Talvo::Configuration::Logging& config, const std::string& how)
{
    if (how == "leaked") {
        new Talvo::Log::GlobalLogger(config);
        logRecord("about to exit");
        return 3;
    }
    if (how == "late") {
        lateOwner.emplace(config);
        logRecord("about to exit");
        return 0;
    }
    Talvo::Log::GlobalLogger owner(config);
    logRecord("about to exit");
    if (how == "exit")
        std::exit(1);
    if (how == "callback") {
        owner.setCallback([](Talvo::Log::Event&&) { std::exit(6); });
        logRecord("to the callback");
        std::this_thread::sleep_for(std::chrono::seconds(10));
    } else if (how == "quick") {
        std::quick_exit(4);
    } else if (how == "immediate") {
        ::_exit(5);
    } else if (how == "forked") {
        const pid_t child = ::fork();
        if (child == 0)
            std::exit(7);
        int status = 0;
        for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
            if (waited == 1000) {
                ::kill(child, SIGKILL);
                std::exit(8);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 9);
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    // The crash is on purpose: no core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string where = argv[3];

    using Logging = Talvo::Configuration::Logging;
    Logging config;
    config.set(Logging::File::Directory(argv[1]));
    config.set(Logging::CrashHandler::yes);
    if (std::string(argv[2]) == "exit")
        return exitWithTheLoggerOpen(config, where);

    const int signal = std::atoi(argv[2]);
    Talvo::Log::GlobalLogger owner(config);
    Talvo::Log::GlobalLogger::get().addMessage(Talvo::Log::Level::Info, __FILE__, __LINE__, "about to raise");

    if (where == "main") {
        std::raise(signal);
    } else if (where == "thread") {
        std::thread([signal] { std::raise(signal); }).join();
    } else if (where == "callback") {
        // The callback runs on the logger's dispatcher thread.
        owner.setCallback([signal](Talvo::Log::Event&&) { std::raise(signal); });
        Talvo::Log::GlobalLogger::get().addMessage(Talvo::Log::Level::Info, __FILE__, __LINE__, "to the callback");
        std::this_thread::sleep_for(std::chrono::seconds(10));
    } else if (where == "held") {
        static GuardedLogger guarded(Talvo::Log::GlobalLogger::get());
        Talvo::Log::Detail::setPrimaryLogger(&guarded);
        const std::lock_guard lock(guarded.mutex);
        std::raise(signal);
    } else if (where == "logging") {
        constexpr int threadCount = 4;
        std::atomic<int> started{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < threadCount; ++t) {
            loggers.emplace_back([&started] {
                auto& logger = Talvo::Log::GlobalLogger::get();
                const std::string text = "record";
                for (long i = 0;; ++i) {
                    logger.addMessage(Talvo::Log::Level::Info, __FILE__, __LINE__, text);
                    if (i == 100)
                        ++started;
                }
            });
        }
        while (started < threadCount)
            std::this_thread::yield();
        const int target = ::getpid() % (threadCount + 1);
        if (target == threadCount)
            ::kill(::getpid(), signal);
        else
            ::pthread_kill(loggers[target].native_handle(), signal);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        ::_exit(3);
    }
    return 3;
}
