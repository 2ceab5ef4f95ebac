#include "logging/QueuedLogger.h"

#include "core/LoggerSlots.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <utility>

namespace Talvo::Log::Detail {

QueuedLogger::QueuedLogger(
    std::string name, std::vector<spdlog::sink_ptr> sinks, std::chrono::milliseconds writeInterval)
    : spdlog::logger(std::move(name), sinks.begin(), sinks.end()),
      writeInterval(writeInterval),
      hasOutputs(!sinks_.empty()),
      errors(name_)
{
    set_error_handler([this](const std::string& message) { errors.report(message); });
    writer = std::thread([this] { run(); });
}

QueuedLogger::~QueuedLogger() { stop(); }

bool QueuedLogger::isWriterThread() const noexcept { return std::this_thread::get_id() == writer.get_id(); }

void QueuedLogger::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!hasOutputs)
        return;
    Record record{msg.level, msg.time, msg.thread_id, std::string(msg.payload.data(), msg.payload.size())};
    std::unique_lock lock(mutex);
    if (stopping)
        return;
    if (queue.size() >= queueCapacity) {
        ++dropped;
        return;
    }
    queue.push_back(std::move(record));
    ++accepted;
    const bool wasEmpty = queue.size() == 1;
    lock.unlock();
    if (wasEmpty)
        wakeWriter.notify_one();
}

void QueuedLogger::flush_()
{
    if (isWriterThread()) {
        flushOutputs();
        return;
    }
    std::unique_lock lock(mutex);
    if (stopped)
        return;
    const std::uint64_t target = accepted;
    flushWanted = std::max(flushWanted, target);
    wakeWriter.notify_one();
    flushed.wait(lock, [&] { return flushedUpTo >= target || stopped; });
}

bool QueuedLogger::flushUntil(std::chrono::steady_clock::time_point deadline)
{
    if (isWriterThread())
        return false;
    std::unique_lock lock(mutex);
    if (stopped)
        return true;
    const std::uint64_t target = accepted;
    flushWanted = std::max(flushWanted, target);
    wakeWriter.notify_one();
    return flushed.wait_until(lock, deadline, [&] { return flushedUpTo >= target || stopped; });
}

void QueuedLogger::stop() noexcept
{
    if (!writer.joinable() || isWriterThread())
        return;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wakeWriter.notify_one();
    writer.join();
    // Nothing writes to them any more. What they hold (the log file's encryptors) goes now, while
    // the libraries it comes from are still there: at process exit they may be destroyed before
    // this logger is, or this logger never is.
    sinks_.clear();
}

void QueuedLogger::run()
{
    markLoggerThread(true);
    // A termination request goes to another thread, whose crash handler this one can then
    // still write out.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    using Clock = std::chrono::steady_clock;
    const bool timedFlush = writeInterval.count() > 0;
    auto lastFlush = Clock::now();
    bool unflushed = false;
    std::vector<Record> batch;

    std::unique_lock lock(mutex);
    const auto hasWork = [this] { return stopping || !queue.empty() || flushWanted > flushedUpTo; };
    for (;;) {
        if (!hasWork()) {
            // Idle: the timed flush, if due, is the only thing left to do.
            if (timedFlush && unflushed) {
                if (Clock::now() - lastFlush >= writeInterval) {
                    lock.unlock();
                    flushOutputs();
                    lastFlush = Clock::now();
                    unflushed = false;
                    lock.lock();
                    continue;
                }
                wakeWriter.wait_until(lock, lastFlush + writeInterval, hasWork);
            } else {
                wakeWriter.wait(lock, hasWork);
            }
            continue;
        }
        batch.swap(queue);
        const std::uint64_t batchEnd = accepted;
        const std::uint64_t droppedNow = std::exchange(dropped, 0);
        const bool flushRequested = flushWanted > flushedUpTo || stopping;
        lock.unlock();

        write(batch);
        unflushed = unflushed || !batch.empty();
        batch.clear();
        if (droppedNow != 0) {
            const std::string text = std::to_string(droppedNow) + " log records dropped";
            spdlog::details::log_msg notice(name_, spdlog::level::warn, text);
            spdlog::logger::sink_it_(notice);
        }
        if (flushRequested || (timedFlush && Clock::now() - lastFlush >= writeInterval)) {
            flushOutputs();
            lastFlush = Clock::now();
            unflushed = false;
        }

        lock.lock();
        if (flushRequested) {
            flushedUpTo = std::max(flushedUpTo, batchEnd);
            flushed.notify_all();
        }
        // Ends only after a pass that flushed: stopping may have come during the last write.
        if (stopping && queue.empty() && flushRequested)
            break;
    }
    stopped = true;
    flushed.notify_all();
}

void QueuedLogger::write(const std::vector<Record>& batch)
{
    for (const auto& record : batch) {
        spdlog::details::log_msg msg(record.time, spdlog::source_loc{}, name_, record.level, record.text);
        msg.thread_id = record.threadId;
        // The base class writes to every output and routes failures to the error handler.
        spdlog::logger::sink_it_(msg);
    }
}

void QueuedLogger::flushOutputs() { spdlog::logger::flush_(); }

} // namespace Talvo::Log::Detail
