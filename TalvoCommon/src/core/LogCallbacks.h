#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Log.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Talvo::Log::Detail {

class Dispatcher;

// The severity of a logging-library level (0 trace .. 4 error); out_of_range otherwise.
TALVO_COMMON_API Severity severityOfLevel(int level);

// The callback side of a logger: the client's callback level and the dispatcher thread that
// hands events to the client's callback, so the callback never runs on a thread that logs.
class TALVO_COMMON_API LogCallbacks {
public:
    // The most events waiting for a slow callback; newer ones are counted and reported instead.
    static constexpr std::size_t maxQueuedEvents = 8192;

    LogCallbacks();
    LogCallbacks(const LogCallbacks&) = delete;
    LogCallbacks& operator=(const LogCallbacks&) = delete;
    ~LogCallbacks();

    // Starts the dispatcher on the first call; later calls replace the callback, waiting for
    // an event being delivered.
    void setCallback(const Callback& callback);
    void setCallbackLogLevel(Severity level);
    Severity getCallbackLogLevel() const;

    // Queues the record for the callback when it is severe enough. Throws out_of_range for a
    // level outside 0..4; call it after the record went to the outputs.
    void publish(int level, const std::string& message);

    // Ends the dispatcher; events still queued are dropped. Called before the logger leaves
    // its slot, so a callback that logs never finds the slot empty.
    void stop() noexcept;

private:
    std::atomic<Severity> callbackLevel{Severity::Info};
    std::mutex dispatcherMutex;
    std::unique_ptr<Dispatcher> dispatcher;
};

} // namespace Talvo::Log::Detail
