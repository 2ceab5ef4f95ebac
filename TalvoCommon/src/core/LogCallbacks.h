#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/Log.h>

#include <atomic>
#include <memory>
#include <string>

namespace Talvo::Log::Detail {

// The callback side of a logger: the client's callback level and the dispatcher thread that
// hands events to the client's callback, so the callback never runs on a thread that logs.
//
// One mutex guards the callback, the queue and the dispatcher's state; it is never held while
// the callback runs, so a callback may log, build exceptions, or replace the callback.
class TALVO_COMMON_TEST_API LogCallbacks {
public:
    // The most events waiting for a slow callback; newer ones are counted and reported instead.
    static constexpr std::size_t maxQueuedEvents = 8192;

    LogCallbacks();
    LogCallbacks(const LogCallbacks&) = delete;
    LogCallbacks& operator=(const LogCallbacks&) = delete;
    ~LogCallbacks();

    // Starts the dispatcher on the first call; later calls replace the callback. Outside the
    // callback, waits for the event being delivered (not for the ones queued after it), so the
    // previous callback no longer runs once this returns.
    void setCallback(const Callback& callback);
    void setCallbackLogLevel(Severity level);
    Severity getCallbackLogLevel() const;

    // Queues the record for the callback when it is severe enough. Throws out_of_range for a
    // level outside Level::Trace..Level::Error; call it after the record went to the outputs.
    void publish(int level, const std::string& message);

    // Ends the dispatcher; events still queued are dropped. Called before the logger leaves
    // its slot, so a callback that logs never finds the slot empty.
    void stop() noexcept;

    struct State;

private:
    std::atomic<Severity> callbackLevel{Severity::Info};
    // Shared with the dispatcher thread, which may outlive this object only when the callback
    // itself ended the logger.
    std::shared_ptr<State> state;
};

} // namespace Talvo::Log::Detail
