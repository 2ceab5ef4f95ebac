#pragma once

// A bounded first-in first-out queue shared by threads. A full queue never refuses an element:
// it drops its oldest one, so the newest elements wait when the consumer is slower than the
// producer.

#include <TalvoCommon/Log.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace Talvo {

template <class T> class concurrent_queue {
public:
    explicit concurrent_queue(std::int32_t maxSize) : maxSize(maxSize) {}
    concurrent_queue(const concurrent_queue&) = delete;
    concurrent_queue& operator=(const concurrent_queue&) = delete;

    // Appends the element; when the queue already holds its maximum, the oldest one goes first.
    void push(T element)
    {
        std::optional<T> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (maxSize > 0 && queue.size() >= std::size_t(maxSize)) {
                if (auto* logger = Log::Detail::tryGetLogger())
                    logger->addMessage(Log::Level::Debug, __FILE__, __LINE__, "Dropping oldest frame");
                dropped.emplace(std::move(queue.front()));
                queue.pop_front();
            }
            queue.push_back(std::move(element));
        }
        // The dropped element is released outside the lock: its destructor may take time.
        dropped.reset();
        condition.notify_one();
    }

    // Moves the oldest element out; false when the queue is empty.
    bool tryPop(T& element)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty())
            return false;
        element = std::move(queue.front());
        queue.pop_front();
        return true;
    }

    // Releases every element.
    void clear()
    {
        std::deque<T> released;
        {
            std::lock_guard<std::mutex> lock(mutex);
            released.swap(queue);
        }
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.size();
    }

private:
    std::deque<T> queue;
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::int32_t maxSize;
};

} // namespace Talvo
