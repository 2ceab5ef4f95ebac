#pragma once

// Freed large blocks of array storage, kept for the next array of the same size. A capture or a
// fusion that returns a new camera-sized cloud then takes the pages of one its client dropped,
// already mapped, instead of having the kernel fault in and clear tens of megabytes anew.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TALVO_PARALLEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVO_PARALLEL_ASAN 1
#endif
#endif
#ifdef TALVO_PARALLEL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace Talvo::Parallel::Detail {

class BlockCache {
public:
    // Enough for a few camera-sized clouds; the oldest block goes back to the system first.
    static constexpr std::size_t kMaxBlocks = 4;
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

    explicit BlockCache(std::size_t alignment) : alignment(alignment) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() { release(); }

    // A kept block of exactly `bytes`, or nullptr.
    void* take(std::size_t bytes)
    {
        void* block = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto found
                = std::find_if(blocks.rbegin(), blocks.rend(), [&](const Block& b) { return b.bytes == bytes; });
            if (found == blocks.rend())
                return nullptr;
            block = found->data;
            held -= bytes;
            blocks.erase(std::next(found).base());
        }
        unpoison(block, bytes);
        return block;
    }

    // Keeps a block that is no longer used, or frees it if it is larger than the whole cache.
    void keep(void* block, std::size_t bytes)
    {
        if (bytes > kMaxBytes) {
            free(block, bytes);
            return;
        }
        // A stale pointer into a kept block still counts as a use after free.
        poison(block, bytes);
        std::vector<Block> evicted;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            while (!blocks.empty() && (blocks.size() >= kMaxBlocks || held + bytes > kMaxBytes)) {
                evicted.push_back(blocks.front());
                held -= blocks.front().bytes;
                blocks.pop_front();
            }
            blocks.push_back(Block{block, bytes});
            held += bytes;
        }
        for (const Block& old : evicted)
            free(old.data, old.bytes);
    }

    // Gives every kept block back to the system.
    void release()
    {
        std::deque<Block> kept;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            kept.swap(blocks);
            held = 0;
        }
        for (const Block& b : kept)
            free(b.data, b.bytes);
    }

    std::size_t bytes() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return held;
    }

private:
    struct Block {
        void* data;
        std::size_t bytes;
    };

    static void poison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes)
    {
#ifdef TALVO_PARALLEL_ASAN
        ASAN_POISON_MEMORY_REGION(block, bytes);
#endif
    }

    static void unpoison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes)
    {
#ifdef TALVO_PARALLEL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#endif
    }

    void free(void* block, std::size_t bytes) const
    {
        unpoison(block, bytes);
        ::operator delete (block, std::align_val_t{alignment});
    }

    const std::size_t alignment;
    mutable std::mutex mutex;
    std::deque<Block> blocks;
    std::size_t held = 0;
};

} // namespace Talvo::Parallel::Detail
