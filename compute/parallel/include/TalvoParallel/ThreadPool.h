#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Talvo::Parallel::Detail {

// True on a worker thread, and on a caller while it takes part in a dispatch: a dispatch from
// there runs on that thread alone. Shared by every library like the default view (see
// Accelerator.h), so that a kernel of one library dispatching through another is still seen.
__attribute__((visibility("default"))) inline bool& insideDispatch()
{
    static thread_local bool inside = false;
    return inside;
}

// The worker threads of the device, shared by every dispatch of the process.
//
// A dispatch is cut into chunks that the caller and the workers claim one at a time, so the
// threads that happen to run take the work: on a loaded machine a dispatch does not wait for a
// thread that the system has not scheduled yet, only for chunks already being worked on. The
// caller works too and returns once every chunk has finished; a worker that wakes up later
// finds nothing left to claim. Idle workers spin for a few microseconds, to catch the next
// dispatch of a pipeline, and then sleep: spinning for longer takes the cores that other
// processes, and the threads still working, need.
class ThreadPool {
public:
    // body(context, chunk) for one chunk of a dispatch; it must not throw.
    using Body = void (*)(void* context, std::uint32_t chunk);

    // Chunks of one dispatch at most.
    static constexpr std::uint32_t kMaxChunks = 0xffff;

    static ThreadPool& instance();

    // Runs body for every chunk in [0, chunks) on up to `threads` threads, the caller's among
    // them, and returns when every call has returned. Returns false without running anything
    // when the pool cannot take the dispatch (closed, or every slot busy): the caller then runs
    // the chunks itself.
    bool run(std::uint32_t chunks, unsigned threads, Body body, void* context)
    {
        if (chunks == 0 || chunks > kMaxChunks || closed.load(std::memory_order_acquire)) {
            return false;
        }
        ensureWorkers(threads - 1);
        Slot* slot = acquireSlot();
        if (slot == nullptr) {
            return false;
        }
        slot->body.store(body, std::memory_order_relaxed);
        slot->context.store(context, std::memory_order_relaxed);
        slot->seats.store(static_cast<int>(threads) - 1, std::memory_order_relaxed);
        slot->finished.store(0, std::memory_order_relaxed);
        const std::uint64_t generation = (slot->claims.load(std::memory_order_relaxed) >> 32) + 1;
        slot->claims.store(generation << 32 | std::uint64_t{chunks} << 16, std::memory_order_release);
        posted.fetch_add(1, std::memory_order_release);
        posted.notify_all();

        insideDispatch() = true;
        work(*slot, false);
        insideDispatch() = false;
        // The chunks still running are on threads that are working now, so the wait is short
        // unless one of them was preempted; then sleep.
        const auto until = std::chrono::steady_clock::now() + kCallerSpin;
        for (;;) {
            const std::uint32_t done = slot->finished.load(std::memory_order_acquire);
            if (done == chunks) {
                break;
            }
            if (std::chrono::steady_clock::now() < until) {
                spinPause();
            } else {
                slot->finished.wait(done, std::memory_order_acquire);
            }
        }
        slot->busy.store(false, std::memory_order_release);
        return true;
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

private:
    friend struct PoolHolder;

    // Concurrent dispatches from different threads (a capture and a viewer, say) each take a
    // slot; beyond this many the further callers run their work alone.
    static constexpr int kSlots = 8;
    static constexpr auto kWorkerSpin = std::chrono::microseconds(30);
    static constexpr auto kCallerSpin = std::chrono::microseconds(30);

    struct alignas(64) Slot {
        // Generation (upper 32 bits), chunk count (16) and next unclaimed chunk (16): a claim is
        // one compare-and-swap, which fails for a slot reused since it was read.
        std::atomic<std::uint64_t> claims{0};
        std::atomic<int> seats{0};
        std::atomic<Body> body{nullptr};
        std::atomic<void*> context{nullptr};
        std::atomic<bool> busy{false};
        alignas(64) std::atomic<std::uint32_t> finished{0};
    };

    ThreadPool() = default;

    static void spinPause()
    {
#if defined(__x86_64__) || defined(__i386__)
        for (int i = 0; i < 16; ++i) {
            __builtin_ia32_pause();
        }
#endif
    }

    static std::uint32_t countOf(std::uint64_t claims) { return static_cast<std::uint32_t>(claims >> 16) & 0xffff; }
    static std::uint32_t nextOf(std::uint64_t claims) { return static_cast<std::uint32_t>(claims) & 0xffff; }

    Slot* acquireSlot()
    {
        for (Slot& slot : slots) {
            bool idle = false;
            if (!slot.busy.load(std::memory_order_relaxed)
                && slot.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
                return &slot;
            }
        }
        return nullptr;
    }

    // Claims and runs chunks of the slot's present dispatch until none is left; true if it ran
    // any. A worker first takes one of the dispatch's seats, so that no more threads than asked
    // for join; a late worker may take a seat of the next dispatch, which only leaves it one
    // thread short.
    static bool work(Slot& slot, bool worker)
    {
        std::uint64_t claims = slot.claims.load(std::memory_order_acquire);
        const std::uint64_t generation = claims >> 32;
        if (nextOf(claims) >= countOf(claims)) {
            return false;
        }
        if (worker && slot.seats.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            return false;
        }
        bool ran = false;
        while ((claims >> 32) == generation && nextOf(claims) < countOf(claims)) {
            if (!slot.claims.compare_exchange_weak(claims, claims + 1, std::memory_order_acquire)) {
                continue;
            }
            // The dispatch cannot end, nor the slot be reused, before this chunk has finished:
            // what the caller stored before publishing the generation is still current.
            const std::uint32_t count = countOf(claims);
            slot.body.load(std::memory_order_relaxed)(slot.context.load(std::memory_order_relaxed), nextOf(claims));
            ran = true;
            if (slot.finished.fetch_add(1, std::memory_order_release) + 1 == count) {
                slot.finished.notify_all();
            }
            claims = slot.claims.load(std::memory_order_acquire);
        }
        return ran;
    }

    bool workOnSlots()
    {
        bool ran = false;
        for (Slot& slot : slots) {
            if (slot.busy.load(std::memory_order_acquire)) {
                ran |= work(slot, true);
            }
        }
        return ran;
    }

    void workerLoop()
    {
        insideDispatch() = true;
        running.fetch_add(1, std::memory_order_release);
        running.notify_all();
        std::uint32_t seen = posted.load(std::memory_order_acquire);
        while (!closed.load(std::memory_order_acquire)) {
            if (workOnSlots()) {
                continue;
            }
            const auto until = std::chrono::steady_clock::now() + kWorkerSpin;
            while (posted.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
                spinPause();
            }
            posted.wait(seen, std::memory_order_acquire);
            seen = posted.load(std::memory_order_acquire);
        }
    }

    // Starts workers up to `wanted`; where the system refuses a thread, the dispatch makes do
    // with those it has.
    void ensureWorkers(unsigned wanted)
    {
        if (started.load(std::memory_order_acquire) >= wanted) {
            return;
        }
        const std::lock_guard lock(mutex);
        if (closed.load(std::memory_order_relaxed)) {
            return;
        }
        try {
            while (workers.size() < wanted) {
                workers.emplace_back([this] { workerLoop(); });
                pthread_setname_np(workers.back().native_handle(), "talvo-compute");
            }
        } catch (const std::system_error&) {
        }
        // Wait until every worker runs its loop. A thread still starting may hold the runtime's
        // own locks (a sanitizer's thread registry, say); a process forked then would hand them to
        // its child held, and the child's first thread would wait for them for ever.
        const auto count = static_cast<unsigned>(workers.size());
        for (unsigned now = running.load(std::memory_order_acquire); now < count;
             now = running.load(std::memory_order_acquire)) {
            running.wait(now, std::memory_order_acquire);
        }
        started.store(count, std::memory_order_release);
    }

    // Ends the workers; later dispatches run on their callers.
    void close()
    {
        const std::lock_guard lock(mutex);
        closed.store(true, std::memory_order_release);
        posted.fetch_add(1, std::memory_order_release);
        posted.notify_all();
        for (std::thread& worker : workers) {
            worker.join();
        }
        workers.clear();
    }

    Slot slots[kSlots];
    alignas(64) std::atomic<std::uint32_t> posted{0};
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> running{0};
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::vector<std::thread> workers;
};

// Holds the pool for the whole process and ends its workers at exit. The pool itself is never
// freed, so that a dispatch from a later destructor still finds it (and runs on its caller).
struct PoolHolder {
    std::atomic<ThreadPool*> pool{new ThreadPool};
    // Set in a forked child: its copy of the pool names threads it does not have, so its first
    // dispatch makes a pool of its own. The fork handler only sets the flag, since a child that
    // goes on to exec may not allocate (another thread may have held the allocator at the fork).
    std::atomic<bool> forked{false};

    PoolHolder()
    {
        pthread_atfork(nullptr, nullptr, [] { poolHolder().forked.store(true, std::memory_order_release); });
    }
    // A child that never dispatched has no workers to end.
    ~PoolHolder()
    {
        if (!forked.load(std::memory_order_acquire)) {
            pool.load(std::memory_order_acquire)->close();
        }
    }

    ThreadPool& current()
    {
        bool stale = true;
        if (forked.load(std::memory_order_acquire)
            && forked.compare_exchange_strong(stale, false, std::memory_order_acq_rel)) {
            // Another thread of the child that still takes the old pool finds no workers there
            // and runs its dispatch alone.
            pool.store(new ThreadPool, std::memory_order_release);
        }
        return *pool.load(std::memory_order_acquire);
    }

    // One holder for every library that includes this header (see Accelerator.h).
    __attribute__((visibility("default"))) static PoolHolder& poolHolder()
    {
        static PoolHolder holder;
        return holder;
    }
};

inline ThreadPool& ThreadPool::instance() { return PoolHolder::poolHolder().current(); }

} // namespace Talvo::Parallel::Detail
