#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include "logging/CrashHandler.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace Talvo;
using namespace Talvo::Log;
using Logging = Talvo::Configuration::Logging;

namespace {

// The level letter and text of each record of the one log file in the folder.
std::vector<std::pair<char, std::string>> recordsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    std::vector<std::pair<char, std::string>> records;
    if (files.size() != 1)
        return records;
    const std::regex pattern(R"(\[[^\]]*\] \[([A-Z])\] \[\d+\] \[[^\]]*\] (.*)\r\n)");
    for (const auto& record : Testing::decryptLogFile(files[0])) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(record, match, pattern)) << record;
        if (!match.empty())
            records.emplace_back(match[1].str()[0], match[2].str());
    }
    return records;
}

bool contains(const std::vector<std::pair<char, std::string>>& records, char letter, const std::string& text)
{
    return std::find(records.begin(), records.end(), std::make_pair(letter, text)) != records.end();
}

class GlobalLoggerTest : public testing::Test {
protected:
    GlobalLoggerTest()
    {
        config.set(Logging::File::Directory((dir.path() / "logs").string()));
        config.set(Logging::CrashHandler::no);
    }

    Testing::TemporaryFolder dir;
    Logging config;
};

TEST_F(GlobalLoggerTest, OneOwnerAtATime)
{
    {
        GlobalLogger owner(config);
        EXPECT_EQ(&GlobalLogger::get(), &GlobalLogger::get());
        try {
            GlobalLogger second(config);
            ADD_FAILURE() << "a second owner was made";
        } catch (const LogicException& e) {
            EXPECT_STREQ(e.what(), "The global logger is already created");
        }
        GlobalLogger::get().addMessage(Log::Level::Info, __FILE__, __LINE__, "still the first");
    }
    EXPECT_THROW(GlobalLogger::get(), MissingApplicationException);
    const auto records = recordsIn(dir.path() / "logs");
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front(), std::make_pair('D', std::string("Logger initialized")));
    EXPECT_TRUE(contains(records, 'I', "still the first"));
    EXPECT_EQ(records.back(), std::make_pair('D', std::string("Shutting down logger")));

    fs::remove_all(dir.path() / "logs");
    EXPECT_NO_THROW(GlobalLogger{config});
}

TEST_F(GlobalLoggerTest, AMovedOwnerKeepsTheLogger)
{
    std::optional<GlobalLogger> second;
    {
        GlobalLogger first(config);
        LoggerInterface* logger = &GlobalLogger::get();
        second.emplace(std::move(first));
        EXPECT_EQ(&GlobalLogger::get(), logger);
        EXPECT_THROW(first.setCallbackLogLevel(Severity::Debug), MissingApplicationException);
    }
    EXPECT_NO_THROW(GlobalLogger::get().addMessage(Log::Level::Info, __FILE__, __LINE__, "after the move"));
    second.reset();
    EXPECT_THROW(GlobalLogger::get(), MissingApplicationException);
    EXPECT_TRUE(contains(recordsIn(dir.path() / "logs"), 'I', "after the move"));
}

TEST_F(GlobalLoggerTest, CallbackGetsSevereEnoughEventsAndMayLogUntilTheEnd)
{
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> delivered{0};
    {
        GlobalLogger owner(config);
        GlobalLogger::get().addMessage(Log::Level::Info, __FILE__, __LINE__, "before the callback");
        owner.setCallback([&](Event&& event) {
            {
                const std::lock_guard lock(mutex);
                events.push_back(toString(event));
            }
            ++delivered;
            // Logging from the callback is allowed, also while the owner shuts down.
            GlobalLogger::get().addMessage(Log::Level::Trace, __FILE__, __LINE__, "seen");
        });
        GlobalLogger::get().addMessage(Log::Level::Debug, __FILE__, __LINE__, "debug");
        GlobalLogger::get().addMessage(Log::Level::Warning, __FILE__, __LINE__, "warning");
        owner.setCallbackLogLevel(Severity::Debug);
        EXPECT_EQ(owner.getCallbackLogLevel(), Severity::Debug);
        GlobalLogger::get().addMessage(Log::Level::Debug, __FILE__, __LINE__, "debug now");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (delivered < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 200; ++i)
            GlobalLogger::get().addMessage(Log::Level::Info, __FILE__, __LINE__, "busy");
    }
    const std::lock_guard lock(mutex);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "[Warning] warning");
    EXPECT_EQ(events[1], "[Info] Callback log level changed from Info to Debug");
    EXPECT_EQ(events[2], "[Debug] debug now");
}

struct SignalState {
    int signal;
    bool wasDefault;
};

void testHandler(int) {}

bool isTestHandler(int signal)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler == &testHandler;
}

bool isDefault(int signal)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

TEST_F(GlobalLoggerTest, CrashHandlersLeaveOtherHandlersAlone)
{
    config.set(Logging::CrashHandler::yes);
    // Under a sanitizer some signals are already taken; they must be left as they are too.
    std::map<int, bool> wasDefault;
    for (const int signal : Log::Detail::crashSignals())
        wasDefault[signal] = isDefault(signal);
    setHandler(SIGABRT, &testHandler);
    wasDefault[SIGABRT] = false;
    ASSERT_TRUE(wasDefault[SIGTERM]);
    {
        GlobalLogger owner(config);
        EXPECT_TRUE(isTestHandler(SIGABRT));
        for (const int signal : Log::Detail::crashSignals()) {
            if (wasDefault[signal]) {
                EXPECT_FALSE(isDefault(signal)) << signal;
            }
        }
        // Another component takes over SIGTERM while the logger lives.
        setHandler(SIGTERM, &testHandler);
    }
    EXPECT_TRUE(isTestHandler(SIGABRT));
    EXPECT_TRUE(isTestHandler(SIGTERM));
    for (const int signal : Log::Detail::crashSignals()) {
        if (wasDefault[signal] && signal != SIGTERM) {
            EXPECT_TRUE(isDefault(signal)) << signal;
        }
    }
    setHandler(SIGABRT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);

    const auto records = recordsIn(dir.path() / "logs");
    EXPECT_TRUE(contains(records, 'D', "Setting up crash handler for SIGABRT"));
    EXPECT_TRUE(
        contains(records, 'W', "Cannot set crash handler for SIGABRT, a handler for that signal is already present"));
    EXPECT_FALSE(contains(records, 'T', "Removing crash handler for SIGABRT"));
    EXPECT_TRUE(contains(records, 'T', "Removing crash handler for SIGTERM"));
    EXPECT_TRUE(
        contains(records, 'W', "Cannot remove crash handler for SIGTERM, the handler has already been owerwritten"));
}

TEST(CrashHandler, SignalNames)
{
    const std::pair<int, const char*> table[] = {{SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGSEGV, "SIGSEGV"},
        {SIGTERM, "SIGTERM"}, {SIGABRT, "SIGABRT"}, {99, "UNKNOWN_SIGNAL{ 99 }"}};
    for (const auto& [signal, name] : table)
        EXPECT_EQ(Log::Detail::signalName(signal), name);
}

struct Crash {
    int signal;
    const char* where;
};

void PrintTo(const Crash& crash, std::ostream* os)
{
    *os << Log::Detail::signalName(crash.signal) << " on " << crash.where;
}

class CrashTest : public testing::TestWithParam<Crash> {};

// The child flushes its log and then ends by the very signal it received.
TEST_P(CrashTest, LastRecordIsWrittenAndTheSignalEndsTheProcess)
{
    const Testing::TemporaryFolder dir;
    const auto [signal, where] = GetParam();
    // The sanitizers would take these signals for themselves.
    const auto result = Testing::runChild({TALVO_LOG_CRASH_CHILD, dir.path().string(), std::to_string(signal), where},
        {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0"});
    ASSERT_FALSE(result.timedOut);
    ASSERT_TRUE(result.signalled) << "exit code " << result.code;
    EXPECT_EQ(result.signal, signal);
    const auto records = recordsIn(dir.path());
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(contains(records, 'I', "about to raise"));
    EXPECT_EQ(
        records.back(), std::make_pair('E', "Received " + Log::Detail::signalName(signal) + ", flushing all logs"));
}

// A thread stopped while it holds the lock that every record passes: the handler must not
// wait for that lock, and the process still ends by the signal once the bounded flush is over.
TEST(CrashHandler, TerminationOfAThreadInsideTheLoggerEndsTheProcess)
{
    const Testing::TemporaryFolder dir;
    const auto result = Testing::runChild({TALVO_LOG_CRASH_CHILD, dir.path().string(), std::to_string(SIGTERM), "held"},
        {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0"}, std::chrono::seconds(20));
    ASSERT_FALSE(result.timedOut);
    ASSERT_TRUE(result.signalled) << "exit code " << result.code;
    // What was queued cannot be written while the lock is held: only the ending is checked.
    EXPECT_EQ(result.signal, SIGTERM);
}

// The signal may stop a thread that holds the logger's locks or the allocator's: the handler
// must neither wait for those nor allocate, so every round ends by the signal.
TEST(CrashHandler, TerminationWhileThreadsLogAlwaysEndsTheProcess)
{
    constexpr int rounds = 16;
    constexpr int atOnce = 4;
    std::vector<Testing::ChildResult> results(rounds);
    for (int first = 0; first < rounds; first += atOnce) {
        std::vector<std::thread> runners;
        std::vector<Testing::TemporaryFolder> folders(atOnce);
        for (int i = 0; i < atOnce; ++i) {
            runners.emplace_back([&, i] {
                results[first + i] = Testing::runChild(
                    {TALVO_LOG_CRASH_CHILD, folders[i].path().string(), std::to_string(SIGTERM), "logging"},
                    {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0"}, std::chrono::seconds(20));
            });
        }
        for (auto& runner : runners)
            runner.join();
    }
    int hung = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto& result = results[round];
        hung += result.timedOut;
        EXPECT_TRUE(result.timedOut || (result.signalled && result.signal == SIGTERM))
            << "round " << round << ": exit code " << result.code << ", signal " << result.signal;
    }
    EXPECT_EQ(hung, 0) << "of " << rounds << " rounds";
}

struct OpenExit {
    const char* how;
    int code;
    bool flushed; // whether the process writes out its log as it ends
};

void PrintTo(const OpenExit& exit, std::ostream* os) { *os << exit.how; }

class ExitTest : public testing::TestWithParam<OpenExit> {};

// A process that ends while its logger is open (its owner on the stack, leaked, or held by a
// global destroyed after the logging and encryption libraries) ends with its own exit code, not
// by a logger thread left running nor by writing with what those libraries already destroyed,
// and its log ends with the logger's own closing record.
TEST_P(ExitTest, TheProcessEndsWithItsCodeAndTheLoggerClosesTheLog)
{
    const Testing::TemporaryFolder dir;
    const auto [how, code, flushed] = GetParam();
    // A crash must end the child by its signal, and a sanitizer's report by a code of its own.
    const auto result = Testing::runChild({TALVO_LOG_CRASH_CHILD, dir.path().string(), "exit", how},
        {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:exitcode=86",
            "UBSAN_OPTIONS=halt_on_error=1:exitcode=86"});
    ASSERT_FALSE(result.timedOut);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.code, code);
    // Records the process did not write out are lost, but what is there reads.
    const auto records = recordsIn(dir.path());
    if (!flushed)
        return;
    EXPECT_TRUE(contains(records, 'I', "about to exit"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), std::make_pair('D', std::string("Shutting down logger at process exit")));
}

INSTANTIATE_TEST_SUITE_P(Endings, ExitTest,
    testing::Values(OpenExit{"exit", 1, true}, OpenExit{"leaked", 3, true}, OpenExit{"late", 0, true},
        OpenExit{"callback", 6, true}, OpenExit{"quick", 4, false}, OpenExit{"immediate", 5, false},
        OpenExit{"forked", 7, true}),
    [](const testing::TestParamInfo<OpenExit>& info) { return std::string(info.param.how); });

INSTANTIATE_TEST_SUITE_P(Signals, CrashTest,
    testing::Values(Crash{SIGSEGV, "main"}, Crash{SIGTERM, "main"}, Crash{SIGABRT, "thread"}, Crash{SIGFPE, "main"},
        Crash{SIGILL, "thread"}, Crash{SIGSEGV, "callback"}),
    [](const testing::TestParamInfo<Crash>& info) {
        return Log::Detail::signalName(info.param.signal).substr(3) + "_" + info.param.where;
    });

} // namespace
