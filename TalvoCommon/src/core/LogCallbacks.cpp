#include "core/LogCallbacks.h"

#include "core/LoggerSlots.h"

#include <TalvoCommon/GlobalLogger.h>

#include <boost/format.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <thread>

namespace Talvo::Log::Detail {

Severity severityOfLevel(int level)
{
    switch (level) {
    case 0: return Severity::Trace;
    case 1: return Severity::Debug;
    case 2: return Severity::Info;
    case 3: return Severity::Warning;
    case 4: return Severity::Error;
    default:
        throw std::out_of_range("Invalid value: spdlog::level::level_enum{ " + std::to_string(level) + " }");
    }
}

class Dispatcher {
public:
    explicit Dispatcher(Callback callback) : callback(std::move(callback)), worker([this] { run(); }) {}

    ~Dispatcher()
    {
        {
            std::lock_guard lock(queueMutex);
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }

    void replace(const Callback& replacement)
    {
        std::lock_guard lock(callbackMutex);
        callback = replacement;
    }

    void push(Event&& event)
    {
        std::lock_guard lock(queueMutex);
        if (queue.size() >= LogCallbacks::maxQueuedEvents) {
            ++dropped;
            return;
        }
        if (dropped != 0) {
            queue.emplace_back(Severity::Warning, std::to_string(dropped) + " log events dropped");
            dropped = 0;
        }
        queue.push_back(std::move(event));
    }

private:
    void run()
    {
        markLoggerThread(true);
        std::unique_lock lock(queueMutex);
        while (!stopping) {
            std::deque<Event> batch;
            batch.swap(queue);
            lock.unlock();
            for (auto& event : batch)
                deliver(std::move(event));
            lock.lock();
            // Wakes once a millisecond at most; an idle logger costs nothing.
            wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return stopping || !queue.empty(); });
        }
    }

    void deliver(Event&& event)
    {
        std::lock_guard lock(callbackMutex);
        if (!callback)
            return;
        try {
            callback(std::move(event));
        } catch (const std::exception& e) {
            // Reporting through the logger could loop back into this callback.
            std::fprintf(stderr, "Log callback failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Log callback failed with an exception of unknown type\n");
        }
    }

    Callback callback;
    std::mutex callbackMutex;
    std::deque<Event> queue;
    std::size_t dropped = 0;
    std::mutex queueMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread worker;
};

LogCallbacks::LogCallbacks() = default;

LogCallbacks::~LogCallbacks()
{
    stop();
}

void LogCallbacks::setCallback(const Callback& callback)
{
    std::lock_guard lock(dispatcherMutex);
    if (!dispatcher)
        dispatcher = std::make_unique<Dispatcher>(callback);
    else
        dispatcher->replace(callback);
}

void LogCallbacks::setCallbackLogLevel(Severity level)
{
    const Severity previous = callbackLevel.exchange(level);
    if (previous == level)
        return;
    if (auto* logger = tryGetLogger())
        logger->addMessage(2, __FILE__, __LINE__,
                           (boost::format("Callback log level changed from %1% to %2%") % toString(previous) % toString(level)).str());
}

Severity LogCallbacks::getCallbackLogLevel() const
{
    return callbackLevel.load();
}

void LogCallbacks::publish(int level, const std::string& message)
{
    const Severity severity = severityOfLevel(level);
    if (static_cast<int>(callbackLevel.load()) < static_cast<int>(severity))
        return;
    std::lock_guard lock(dispatcherMutex);
    if (dispatcher)
        dispatcher->push(Event(severity, message));
}

void LogCallbacks::stop() noexcept
{
    // Joined outside the lock: a callback that logs while we wait must not block on it.
    std::unique_ptr<Dispatcher> ending;
    {
        std::lock_guard lock(dispatcherMutex);
        ending.swap(dispatcher);
    }
    ending.reset();
}

} // namespace Talvo::Log::Detail
