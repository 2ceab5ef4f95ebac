// The callback side under load: threads that log and build exceptions, a callback that does
// the same, callbacks replaced and levels changed all the while. Built from the few sources it
// needs, so the thread-sanitizer run (scripts/tsan.sh) stays small.

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include "core/LogCallbacks.h"
#include "core/LoggerSlots.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Talvo;
using namespace Talvo::Log;

namespace {

// What the logger does on the callback side: every record goes on to the callbacks.
class ForwardingLogger final : public LoggerInterface {
public:
    ForwardingLogger() { Detail::setPrimaryLogger(this); }
    ~ForwardingLogger() override
    {
        callbacks.stop();
        Detail::setPrimaryLogger(nullptr);
    }
    ForwardingLogger(const ForwardingLogger&) = delete;
    ForwardingLogger& operator=(const ForwardingLogger&) = delete;

    void addMessage(int level, const char*, std::uint64_t, const std::string& message) override
    {
        callbacks.publish(level, message);
    }
    void setCallback(const Callback& callback) override { callbacks.setCallback(callback); }
    void setCallbackLogLevel(Severity level) override { callbacks.setCallbackLogLevel(level); }
    Severity getCallbackLogLevel() const override { return callbacks.getCallbackLogLevel(); }
    void flush() override {}

private:
    Detail::LogCallbacks callbacks;
};

// Ends the process when the guarded work hangs: a deadlocked thread can be neither joined
// nor left behind.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock lock(mutex);
              if (!finished.wait_for(lock, limit, [this] { return done; })) {
                  std::fputs("Watchdog: the logging threads hang (deadlock)\n", stderr);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_one();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

TEST(LogCallbackStress, ReplacingLoggingCallbacksUnderLoadNeitherHangsNorRunsARetiredCallback)
{
    constexpr int loggers = 4;
    constexpr int recordsPerLogger = 1500;
    constexpr int replacements = 200;
    const std::string fromCallback = "from the callback";

    std::atomic<int> delivered{0};
    std::atomic<int> retiredRuns{0};
    // One flag per callback generation, set once its replacement returned.
    std::vector<std::unique_ptr<std::atomic<bool>>> retired;
    for (int i = 0; i <= replacements; ++i)
        retired.push_back(std::make_unique<std::atomic<bool>>(false));

    // Declared after what the callbacks use, so its dispatcher ends first.
    ForwardingLogger logger;
    const auto callbackNumber = [&](int generation) {
        return [&, generation](Event&& event) {
            if (retired[std::size_t(generation)]->load())
                ++retiredRuns;
            ++delivered;
            if (event.getMessage() != fromCallback) {
                GlobalLogger::get().addMessage(Level::Info, __FILE__, __LINE__, fromCallback);
                const RuntimeException built("built in the callback");
                (void)built;
            }
            if (retired[std::size_t(generation)]->load())
                ++retiredRuns;
        };
    };

    {
        const Watchdog watchdog(std::chrono::seconds(120));
        GlobalLogger::get().setCallback(callbackNumber(0));
        std::vector<std::thread> threads;
        for (int t = 0; t < loggers; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < recordsPerLogger; ++i) {
                    GlobalLogger::get().addMessage((t + i) % (Level::Error + 1), __FILE__, __LINE__, "record");
                    if (i % 50 == 0) {
                        const RuntimeException logged("built while logging");
                        (void)logged;
                    }
                }
            });
        threads.emplace_back([&] {
            const std::array levels{Severity::Debug, Severity::Trace, Severity::Error, Severity::Info};
            for (int generation = 1; generation <= replacements; ++generation) {
                GlobalLogger::get().setCallback(callbackNumber(generation));
                retired[std::size_t(generation - 1)]->store(true);
                GlobalLogger::get().setCallbackLogLevel(levels[std::size_t(generation) % levels.size()]);
            }
        });
        for (auto& thread : threads)
            thread.join();
        // The last callback still gets what is logged now.
        GlobalLogger::get().setCallbackLogLevel(Severity::Info);
        const int before = delivered.load();
        GlobalLogger::get().addMessage(Level::Error, __FILE__, __LINE__, "last");
        while (delivered.load() == before)
            std::this_thread::yield();
    }
    EXPECT_EQ(retiredRuns.load(), 0) << "a callback ran after its replacement returned";
    EXPECT_GT(delivered.load(), 0);
}

// A callback may replace itself; it does not wait for its own delivery.
TEST(LogCallbackStress, CallbackMayReplaceItself)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    ForwardingLogger logger;
    const auto record = [&](const std::string& who, const Event& event) {
        const std::lock_guard lock(mutex);
        seen.push_back(who + " " + event.getMessage());
        changed.notify_all();
    };
    GlobalLogger::get().setCallback([&](Event&& event) {
        record("first", event);
        GlobalLogger::get().setCallback([&](Event&& next) { record("second", next); });
        GlobalLogger::get().addMessage(Level::Warning, __FILE__, __LINE__, "after the switch");
    });
    const Watchdog watchdog(std::chrono::seconds(60));
    GlobalLogger::get().addMessage(Level::Error, __FILE__, __LINE__, "one");
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return seen.size() == 2; });
    EXPECT_EQ(seen, (std::vector<std::string>{"first one", "second after the switch"}));
}

} // namespace
