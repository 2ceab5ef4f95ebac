#pragma once

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Frame.h>

#include <common/concurrent_queue.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Talvo {

// What an engine's callback thread has to do, indexing the pending flags.
enum class CallbackUpdateType : int { StateChanged = 0, NewFrame = 1, Stop = 2 };

// The part of a camera engine that its callback thread uses: the client's callbacks, the
// pending notifications and the live frames waiting for delivery. The engine and its callback
// thread share it, so that a client that destroys the camera from inside a callback leaves the
// thread something valid to finish with.
struct CallbackChannel {
    // Guards the callbacks and the pending flags.
    std::mutex mutex;
    std::condition_variable condition;
    bool pending[3] = {false, false, false};
    // Set with the Stop notification: a callback in progress is the last one.
    bool stopped = false;
    // A frame was taken from the queue and its callback has not returned; `delivered` tells
    // when it has. Both under the mutex.
    bool delivering = false;
    std::condition_variable delivered;
    // The callback thread, which must never wait for its own delivery.
    std::thread::id thread;
    ProgressCallback progressCallback;
    StateChangedCallback stateChangedCallback;
    FrameCallback frameCallback;
    // At most six live frames wait; the oldest goes when a seventh arrives.
    concurrent_queue<Frame> frameQueue{6};
};

} // namespace Talvo
