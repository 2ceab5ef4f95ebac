/*
 * Carries log events from the logging threads to one dispatcher thread, which runs the client's
 * callback. publish() filters and queues, run() delivers one event at a time in queue order, and
 * setCallback() starts the thread or swaps the callback. The thread holds its own reference to the
 * state, so the state survives a callback that destroys the logger. After stop() has joined the
 * thread, a later setCallback() can start a new one.
 */
#include "core/LogCallbacks.h"

#include "core/LoggerSlots.h"

#include <TalvoCommon/GlobalLogger.h>

#include <TalvoCommon/BoostFormat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace Talvo::Log::Detail {

struct LogCallbacks::State {
    std::mutex mutex;
    std::condition_variable wake; // new events, or the stop
    std::condition_variable delivered; // an event's delivery ended
    std::shared_ptr<const Callback> callback;
    std::deque<Event> queue;
    std::size_t dropped = 0;
    bool stopping = false;
    bool delivering = false;
    // Lets a waiter tell the delivery it saw from a later one that began before it woke up.
    std::uint64_t deliveries = 0; // deliveries begun
    std::thread worker;
    std::thread::id workerId;

    void run();
};

void LogCallbacks::State::run()
{
    markLoggerThread(true);
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // Tested before the queue is read, so a stop leaves waiting events undelivered.
        if (stopping)
            return;
        Event event = std::move(queue.front());
        queue.pop_front();
        // This reference keeps the callback alive if setCallback() swaps it out during the call.
        std::shared_ptr<const Callback> current = callback;
        delivering = true;
        ++deliveries;
        lock.unlock();
        if (current && *current) {
            try {
                (*current)(std::move(event));
            } catch (const std::exception& e) {
                // Reporting through the logger could loop back into this callback.
                std::fprintf(stderr, "Log callback failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "Log callback failed with an exception of unknown type\n");
            }
        }
        // A replaced callback is destroyed here, outside the lock, in case its captures log.
        current.reset();
        lock.lock();
        delivering = false;
        delivered.notify_all();
    }
}

LogCallbacks::LogCallbacks() : state(std::make_shared<State>()) {}

LogCallbacks::~LogCallbacks() { stop(); }

void LogCallbacks::setCallback(const Callback& callback)
{
    // Copied before the lock is taken, since copying a callback can run client code.
    auto replacement = std::make_shared<const Callback>(callback);
    std::unique_lock lock(state->mutex);
    replacement.swap(state->callback);
    if (!state->worker.joinable() && !state->stopping) {
        state->worker = std::thread([shared = state] { shared->run(); });
        // The new thread needs the mutex first, so this is set before any callback can run.
        state->workerId = state->worker.get_id();
    } else if (state->delivering && std::this_thread::get_id() != state->workerId) {
        const std::uint64_t current = state->deliveries;
        // If delivery 7 is running, the wait ends when 7 is over, even if 8 has begun by then; 8
        // picked its callback under the lock after the swap and so uses the new one.
        state->delivered.wait(lock, [&] { return !state->delivering || state->deliveries != current; });
    }
    lock.unlock();
    // The previous callback (now in `replacement`) goes outside the lock.
}

void LogCallbacks::setCallbackLogLevel(Severity level)
{
    const Severity previous = callbackLevel.exchange(level);
    if (previous == level)
        return;
    if (auto* logger = tryGetLogger())
        logger->addMessage(Level::Info, __FILE__, __LINE__,
            (boost::format("Callback log level changed from %1% to %2%") % toString(previous) % toString(level)).str());
}

Severity LogCallbacks::getCallbackLogLevel() const { return callbackLevel.load(); }

void LogCallbacks::publish(int level, const std::string& message)
{
    const Severity severity = severityOfLevel(level);
    // A larger number is less severe: at the initial Info level, Info, Warning and Error pass
    // while Debug and Trace do not.
    if (static_cast<int>(callbackLevel.load()) < static_cast<int>(severity))
        return;
    {
        std::lock_guard lock(state->mutex);
        if (!state->worker.joinable() || state->stopping)
            return;
        if (state->queue.size() >= maxQueuedEvents) {
            ++state->dropped;
            return;
        }
        // The notice goes in ahead of the next accepted event, where the gap is: after 3 losses
        // the callback first gets "3 log events dropped".
        if (state->dropped != 0) {
            state->queue.emplace_back(Severity::Warning, std::to_string(state->dropped) + " log events dropped");
            state->dropped = 0;
        }
        state->queue.emplace_back(severity, message);
    }
    state->wake.notify_one();
}

void LogCallbacks::stop() noexcept
{
    std::thread ending;
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(state->mutex);
        if (!state->worker.joinable())
            return;
        state->stopping = true;
        // With the worker swapped out, a second stop() returns at once and publish() queues
        // nothing.
        ending.swap(state->worker);
    }
    state->wake.notify_one();
    // Joined outside the lock: a callback that logs while we wait must not block on it.
    if (ending.get_id() == std::this_thread::get_id()) {
        // The callback itself ended the logger: its thread ends when the callback returns.
        ending.detach();
        // The stopping flag stays set here, so run() returns after the callback and setCallback()
        // starts no new thread.
        return;
    }
    ending.join();
    std::lock_guard lock(state->mutex);
    state->queue.clear();
    state->dropped = 0;
    // The local was declared before the lock, so the callback is destroyed after the mutex is
    // released.
    callback.swap(state->callback);
    state->stopping = false;
}

} // namespace Talvo::Log::Detail
