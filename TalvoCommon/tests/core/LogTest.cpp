/*
 * Checks the severity conversions, which logger the global access point returns, and how records
 * reach a client's callback. LogCallbacks runs the callback apart from the publishing thread, so
 * the tests wait on condition variables and guard what the callback shares with them. The global
 * logger is process-wide state, held by tokens and logger objects whose scopes set the order of
 * the checks. A last test pins down the form of the time text.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Log.h>
#include <TalvoCommon/Time.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ThreadState.h>

#include "core/LogCallbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Talvo;
using namespace Talvo::Log;

namespace {

TEST(Severity, LevelsAndTexts)
{
    const struct {
        int level;
        Severity severity;
        const char* text;
    } table[] = {{0, Severity::Trace, "Trace"}, {1, Severity::Debug, "Debug"}, {2, Severity::Info, "Info"},
        {3, Severity::Warning, "Warning"}, {4, Severity::Error, "Error"}};
    // Listed in the same order as the table, since the loop pairs the two by index.
    const int named[] = {Level::Trace, Level::Debug, Level::Info, Level::Warning, Level::Error};
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& row = table[i];
        EXPECT_EQ(named[i], row.level) << row.text;
        EXPECT_EQ(severityOfLevel(row.level), row.severity);
        EXPECT_EQ(levelOf(row.severity), row.level);
        EXPECT_EQ(toString(row.severity), row.text);
    }
    EXPECT_EQ(toString(Event(Severity::Warning, "disk full")), "[Warning] disk full");
}

TEST(Severity, OutOfRangeTexts)
{
    try {
        // The cast makes a value that matches no enumerator; it has to be reported by an exception
        // that shows the number.
        toString(static_cast<Severity>(7));
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid value: Log::Severity{ 7}");
    }
    try {
        // One above Error, which is 4, and so the first level without a severity.
        severityOfLevel(5);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid value: spdlog::level::level_enum{ 5 }");
    }
}

TEST(GlobalLogger, FallbackStateMachine)
{
    // Holds only if no logger is left over from an earlier test in the same process.
    EXPECT_THROW(GlobalLogger::get(), MissingApplicationException);
    {
        // The token owns the fallback: it is in force as long as some token still holds it.
        NullLogger token = GlobalLogger::enableFallbackLogger();
        EXPECT_EQ(GlobalLogger::get().getCallbackLogLevel(), Severity::Error);
        EXPECT_NO_THROW(GlobalLogger::get().addMessage(Log::Level::Error, __FILE__, __LINE__, "ignored"));
        try {
            GlobalLogger::enableFallbackLogger();
            FAIL();
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), "You can only call enableFallbackLogger() once");
        }
        // Ownership passes to the new token, leaving the old one empty.
        NullLogger moved(std::move(token));
        {
            // Built from the emptied token, so its end must not switch the fallback off; the next
            // call to get() would throw if it did.
            NullLogger gone(std::move(token));
        } // a moved-from token releases nothing
        EXPECT_NO_THROW(GlobalLogger::get());

        Testing::CapturingLogger primary;
        // While a primary logger exists it takes precedence over the fallback, which stays enabled
        // underneath.
        EXPECT_EQ(&GlobalLogger::get(), &primary);
    }
    // The primary logger and the owning token both ended with the block, so there is again nothing
    // to return.
    EXPECT_THROW(GlobalLogger::get(), MissingApplicationException);
    // The limit of one call applies while the fallback is enabled; after its release it can be
    // enabled once more.
    NullLogger again = GlobalLogger::enableFallbackLogger();
}

// Collects delivered events and lets a test wait for them without sleeping blindly.
class Collector {
public:
    // The callback keeps a pointer to this collector, which therefore has to exist for as long as
    // events may be delivered.
    Callback callback()
    {
        return [this](Event&& e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
            changed.notify_all();
        };
    }
    // Gives up after five seconds and returns what has arrived, so a caller must check the size.
    // The result is a copy made under the lock, because more events may come in later.
    std::vector<Event> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
        return events;
    }

private:
    // Guards events, which the delivering thread fills while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
};

TEST(LogCallbacks, DeliversOnlySevereEnoughRecordsAfterTheFirstCallback)
{
    Log::Detail::LogCallbacks callbacks;
    // With no callback set, the record is dropped and not kept for later: it must not show up
    // among the events below.
    callbacks.publish(Level::Error, "before any callback");
    Collector collector;
    callbacks.setCallback(collector.callback());
    for (int level = Level::Trace; level <= Level::Error; ++level)
        callbacks.publish(level, "level " + std::to_string(level));
    // Five levels are published, 0 to 4. The default threshold is Info, so 0 and 1 are held back
    // and three arrive, in the order of publishing.
    const auto events = collector.waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(toString(events[0]), "[Info] level 2");
    EXPECT_EQ(toString(events[1]), "[Warning] level 3");
    EXPECT_EQ(toString(events[2]), "[Error] level 4");
    // A level outside the range is reported to the publishing caller, not on the delivering side.
    EXPECT_THROW(callbacks.publish(-1, "bad"), std::out_of_range);
}

TEST(LogCallbacks, LevelChangeIsLoggedOnce)
{
    Testing::CapturingLogger logger;
    Log::Detail::LogCallbacks callbacks;
    EXPECT_EQ(callbacks.getCallbackLogLevel(), Severity::Info);
    // Info is already the current level, so this call must not log; only the change to Debug does.
    callbacks.setCallbackLogLevel(Severity::Info);
    callbacks.setCallbackLogLevel(Severity::Debug);
    EXPECT_EQ(logger.messages(), std::vector<std::string>{"Callback log level changed from Info to Debug"});
    EXPECT_TRUE(logger.contains(Level::Info, "Callback log level changed from Info to Debug"));
}

TEST(LogCallbacks, ThrowingOrEmptyCallbackDoesNotStopDelivery)
{
    Log::Detail::LogCallbacks callbacks;
    Collector collector;
    auto deliver = collector.callback();
    // Throws for one record and passes on the other, to show that an exception from a client does
    // not end the delivery.
    callbacks.setCallback([&](Event&& e) {
        if (e.getMessage() == "throw")
            throw std::runtime_error("client failure");
        deliver(std::move(e));
    });
    callbacks.publish(Level::Error, "throw");
    callbacks.publish(Level::Error, "after");
    // Uses at() so that a timeout shows as an exception and not as a read from an empty vector.
    EXPECT_EQ(collector.waitFor(1).at(0).getMessage(), "after");
    // An empty callback is accepted, and publishing afterwards must neither fail nor try to call
    // it.
    callbacks.setCallback(Callback{});
    callbacks.publish(Level::Error, "nobody listens");
}

// Holds the first callback open while another thread replaces it. When setCallback returns, the
// old callback must have finished, so that a client can then destroy what it used.
TEST(LogCallbacks, ReplacementWaitsForTheRunningCallback)
{
    Log::Detail::LogCallbacks callbacks;
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::atomic<bool> replaced{false};
    callbacks.setCallback([&](Event&&) {
        std::unique_lock lock(mutex);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        // Runs after the release but still inside the callback, so the replacing call must not
        // have returned even now.
        EXPECT_FALSE(replaced);
    });
    callbacks.publish(Level::Error, "hold");
    {
        std::unique_lock lock(mutex);
        // Without this wait the replacement could happen before the callback was entered, and
        // there would be nothing to wait for.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
    }
    // Zero means that the thread has not yet stored its id; the loop below waits for that.
    std::atomic<pid_t> replacerId{0};
    std::thread replacer([&] {
        replacerId = Testing::currentThreadId();
        callbacks.setCallback([](Event&&) {});
        replaced = true;
    });
    while (replacerId == 0)
        std::this_thread::yield();
    // Looking for a sleeping thread shows that the replacement is really blocked, where a fixed
    // pause might only catch it before it had started.
    EXPECT_TRUE(Testing::waitUntilAsleep(replacerId, [&] { return replaced.load(); }))
        << "the replacement returned while the callback was running";
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the callback cannot miss the change between testing the
        // condition and going to sleep.
        release = true;
    }
    cv.notify_all();
    replacer.join();
    EXPECT_TRUE(replaced);
}

TEST(LogCallbacks, CallbackMayLogWhileStopping)
{
    Testing::CapturingLogger logger;
    auto callbacks = std::make_unique<Log::Detail::LogCallbacks>();
    std::atomic<int> delivered{0};
    callbacks->setCallback([&](Event&&) {
        GlobalLogger::get().addMessage(Log::Level::Info, __FILE__, __LINE__, "from the callback");
        ++delivered;
    });
    for (int i = 0; i < 100; ++i)
        callbacks->publish(Level::Error, "x");
    // Stopping while callbacks are still logging must not deadlock. The object is destroyed right
    // after, so ending an already stopped one has to work too.
    callbacks->stop();
    callbacks.reset();
    // Records still queued at the stop may be dropped, so only the upper bound is certain. Nothing
    // can count any more, since the object is gone.
    EXPECT_LE(delivered.load(), 100);
}

TEST(Time, NowStringHasTheAsctimeForm)
{
    // The whole string has to match, so the line break that asctime itself appends would fail
    // here. A day below ten is padded with a space, as in "Jan  5".
    EXPECT_TRUE(std::regex_match(Time::getNowString(),
        std::regex(
            "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")));
}

} // namespace
