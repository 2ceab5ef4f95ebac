#pragma once

// Freed large blocks of array storage, kept for the next array of the same size. A capture or a
// fusion that returns a new camera-sized cloud then takes the pages of one its client dropped,
// already mapped, instead of having the kernel fault in and clear tens of megabytes anew.

#include <array>
#include <cstddef>
#include <mutex>
#include <new>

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

    // A kept block of exactly `bytes`, or nullptr. The newest such block is taken.
    void* take(std::size_t bytes)
    {
        void* block = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            std::size_t i = count;
            while (i > 0 && blocks[i - 1].bytes != bytes)
                --i;
            if (i == 0)
                return nullptr;
            block = blocks[i - 1].data;
            held -= bytes;
            for (; i < count; ++i)
                blocks[i - 1] = blocks[i];
            --count;
        }
        unpoison(block, bytes);
        return block;
    }

    // Keeps a block that is no longer used, or frees it if it is larger than the whole cache.
    // It runs in array deleters, so it allocates nothing: the blocks lie in a fixed array, the
    // oldest first.
    void keep(void* block, std::size_t bytes)
    {
        if (bytes > kMaxBytes) {
            free(block, bytes);
            return;
        }
        // A stale pointer into a kept block still counts as a use after free.
        poison(block, bytes);
        std::array<Block, kMaxBlocks> evicted;
        std::size_t dropped = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            while (dropped < count && (count - dropped >= kMaxBlocks || held + bytes > kMaxBytes)) {
                held -= blocks[dropped].bytes;
                evicted[dropped] = blocks[dropped];
                ++dropped;
            }
            for (std::size_t i = dropped; i < count; ++i)
                blocks[i - dropped] = blocks[i];
            count -= dropped;
            blocks[count++] = Block{block, bytes};
            held += bytes;
        }
        for (std::size_t i = 0; i < dropped; ++i)
            free(evicted[i].data, evicted[i].bytes);
    }

    // Gives every kept block back to the system.
    void release()
    {
        std::array<Block, kMaxBlocks> kept;
        std::size_t n = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            kept = blocks;
            n = count;
            count = 0;
            held = 0;
        }
        for (std::size_t i = 0; i < n; ++i)
            free(kept[i].data, kept[i].bytes);
    }

    std::size_t bytes() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return held;
    }

private:
    struct Block {
        void* data = nullptr;
        std::size_t bytes = 0;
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
    std::array<Block, kMaxBlocks> blocks{};
    std::size_t count = 0;
    std::size_t held = 0;
};

} // namespace Talvo::Parallel::Detail
