/*
 * Checks a logger whose records reach the sinks on a writer thread of its own, apart from the
 * callers. RecordingSink stands at the end of that path and keeps what arrives; its gate can stop
 * the writer inside one record, so a test can fill the queue or start a stop at a known moment
 * without sleeping. The order is holdAt, log, waitUntilHeld, act, release, and only then read the
 * sink. Other tests make the sink throw, to see where errors on the writer end up.
 */
#include "logging/QueuedLogger.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ThreadState.h>

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Talvo::Log::Detail;

namespace {

// Records what reaches it; can hold the writer inside its first record, or fail every record.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // base_sink holds mutex_ around sink_it_ and flush_, so this copy is consistent, but it also
    // blocks while a record is held: read only after release().
    std::vector<std::string> texts()
    {
        const std::lock_guard lock(mutex_);
        return written;
    }
    int flushes()
    {
        const std::lock_guard lock(mutex_);
        return flushCount;
    }
    // Holds the writer inside the record with this text (any text: the first record).
    void holdAt(std::string text = {})
    {
        const std::lock_guard lock(gateMutex);
        holding = true;
        holdText = std::move(text);
    }
    // Returns once a record sits in the gate. held is not reset, so a sink holds at most one
    // record in its life and a later holdAt() has no effect.
    void waitUntilHeld()
    {
        std::unique_lock lock(gateMutex);
        gate.wait(lock, [this] { return held; });
    }
    void release()
    {
        {
            // Changed under gateMutex so that the writer cannot miss it between testing holding
            // and going to sleep.
            const std::lock_guard lock(gateMutex);
            holding = false;
        }
        gate.notify_all();
    }
    // Read on the writer without gateMutex, so it is set before the logger is built.
    bool failing = false;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        {
            std::unique_lock lock(gateMutex);
            const std::string text(msg.payload.data(), msg.payload.size());
            if (holding && !held && (holdText.empty() || holdText == text)) {
                held = true;
                // One condition variable serves both directions: this wakes waitUntilHeld(), and
                // release() wakes the wait below, which gives up gateMutex meanwhile.
                gate.notify_all();
                gate.wait(lock, [this] { return !holding; });
            }
        }
        // Thrown before the append, so a failed record does not show up in texts().
        if (failing)
            throw Talvo::RuntimeException("disk on fire");
        written.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override { ++flushCount; }

private:
    std::vector<std::string> written;
    int flushCount = 0;
    std::mutex gateMutex;
    std::condition_variable gate;
    bool holding = false;
    bool held = false;
    std::string holdText;
};

// Polls every millisecond and gives up after five seconds, so a condition that stays false fails
// the test instead of hanging it.
template <class Condition> bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(QueuedLogger, FlushWaitsForEveryEarlierRecordInOrder)
{
    auto sink = std::make_shared<RecordingSink>();
    QueuedLogger logger("test", {sink}, std::chrono::milliseconds(0));
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        expected.push_back("record " + std::to_string(i));
        logger.info("{}", expected.back());
    }
    // The sink is read right after this with no further wait, so flush() has to block until the
    // writer has passed on all 1000 records.
    logger.flush();
    EXPECT_EQ(sink->texts(), expected);
    EXPECT_GE(sink->flushes(), 1);
}

TEST(QueuedLogger, AFullQueueDropsTheNewRecordsAndSaysHowMany)
{
    auto sink = std::make_shared<RecordingSink>();
    QueuedLogger logger("test", {sink}, std::chrono::milliseconds(0));
    sink->holdAt();
    logger.info("first");
    // From here on "first" is out of the queue, so the whole capacity is free for the loop.
    sink->waitUntilHeld();
    // The writer is stuck in "first": the queue takes exactly its capacity, the rest is refused
    // at once, so the callers went on.
    for (std::size_t i = 0; i < QueuedLogger::queueCapacity + 100; ++i)
        logger.info("queued {}", i);
    // flush() waits for the writer, so releasing it afterwards would hang the test.
    sink->release();
    logger.flush();
    const auto texts = sink->texts();
    // "first", then the accepted records, then one report. The records numbered queueCapacity to
    // queueCapacity + 99 are the 100 refused ones.
    ASSERT_EQ(texts.size(), 1 + QueuedLogger::queueCapacity + 1);
    EXPECT_EQ(texts[1], "queued 0");
    EXPECT_EQ(texts[QueuedLogger::queueCapacity], "queued " + std::to_string(QueuedLogger::queueCapacity - 1));
    EXPECT_EQ(texts.back(), "100 log records dropped");
}

TEST(QueuedLogger, TimedFlushWithoutBeingAsked)
{
    auto sink = std::make_shared<RecordingSink>();
    QueuedLogger logger("test", {sink}, std::chrono::milliseconds(5));
    logger.info("one");
    EXPECT_TRUE(waitFor([&] { return sink->flushes() >= 1; }));
}

TEST(QueuedLogger, OutputFailuresNeverReachTheCallerAndAreReportedOnce)
{
    auto sink = std::make_shared<RecordingSink>();
    sink->failing = true;
    testing::internal::CaptureStderr();
    {
        // The logger is destroyed inside the block, so what its writer reports is in the capture
        // before it is read.
        QueuedLogger logger("failing", {sink}, std::chrono::milliseconds(0));
        for (int i = 0; i < 3; ++i)
            EXPECT_NO_THROW(logger.info("lost {}", i));
        logger.flush();
    }
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("[failing] {disk on fire}"), std::string::npos) << reported;
    // First and last occurrence coincide, so three failed records gave one report.
    EXPECT_EQ(reported.find("disk on fire"), reported.rfind("disk on fire")) << reported;
}

TEST(QueuedLogger, ExceptionsOnTheWriterDoNotLogBackIntoTheLogger)
{
    const Talvo::Testing::CapturingLogger application;
    auto sink = std::make_shared<RecordingSink>();
    sink->failing = true;
    testing::internal::CaptureStderr();
    {
        QueuedLogger logger("failing", {sink}, std::chrono::milliseconds(0));
        logger.info("lost");
        logger.flush();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(application.messages().empty());
}

TEST(QueuedLogger, StopWritesWhatIsQueuedFlushesAndRefusesLaterRecords)
{
    auto sink = std::make_shared<RecordingSink>();
    QueuedLogger logger("test", {sink}, std::chrono::milliseconds(0));
    // The stop comes while the writer is inside the last record.
    sink->holdAt("before 99");
    for (int i = 0; i < 100; ++i)
        logger.info("before {}", i);
    sink->waitUntilHeld();
    std::atomic<pid_t> stopperId{0};
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopperId = Talvo::Testing::currentThreadId();
        logger.stop();
        // Set only after stop() has returned, so it tells a waiting stop from a finished one.
        stopped = true;
    });
    while (stopperId == 0)
        std::this_thread::yield();
    // The stop waits for the held record before it is released.
    EXPECT_TRUE(Talvo::Testing::waitUntilAsleep(stopperId, [&] { return stopped.load(); }));
    sink->release();
    stopper.join();
    EXPECT_EQ(sink->texts().size(), 100u);
    EXPECT_GE(sink->flushes(), 1);
    logger.info("after");
    // After a stop, flush() still has to return, though nothing is left to write.
    logger.flush();
    EXPECT_EQ(sink->texts().size(), 100u);
}

} // namespace
