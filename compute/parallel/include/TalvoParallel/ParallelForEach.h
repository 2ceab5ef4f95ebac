#pragma once

#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/CpuLevel.h>
#include <TalvoParallel/Extent.h>
#include <TalvoParallel/KernelLevel.h>
#include <TalvoParallel/RuntimeError.h>
#include <TalvoParallel/ThreadPool.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace Talvo::Parallel {

namespace Detail {

// Below this many work items a thread team costs more than the work it would share.
inline constexpr std::uint64_t kSerialItemsBelow = 64;

// Chunks per thread of a dispatch. Threads claim chunks as they come, so a thread that runs
// late or slow (preempted on a busy machine, or given the costlier lines) holds up at most its
// last chunk, not an eighth of the work.
inline constexpr std::uint64_t kChunksPerThread = 8;

// Runs body(begin, end, stop) on contiguous chunks of [0, total) on the device's threads. Chunk
// boundaries fall on multiples of `grain` (the line length of a dispatch) where there are
// enough of them. The first exception is kept and rethrown on the caller's thread; it raises
// `stop`, which bodies check between runs so the other threads end early. A nested call (from
// a kernel, or inside an OpenMP region) runs on its caller's thread.
template <typename Body>
void forEachChunk(std::uint64_t total, std::uint64_t serialBelow, Body&& body, std::uint64_t grain = 1)
{
    if (total == 0) {
        return;
    }
    std::atomic<bool> stop{false};
    const int threads = omp_get_max_threads();
    if (total < serialBelow || threads <= 1 || insideDispatch() || omp_in_parallel()) {
        body(std::uint64_t{0}, total, stop);
        return;
    }
    const auto wanted = static_cast<std::uint64_t>(threads) * kChunksPerThread;
    if (grain == 0 || total / grain < static_cast<std::uint64_t>(threads) * 2) {
        grain = 1;
    }
    const std::uint64_t units = (total + grain - 1) / grain;
    const std::uint64_t chunks = std::min({units, wanted, std::uint64_t{ThreadPool::kMaxChunks}});
    struct Dispatch {
        Body& body;
        std::atomic<bool>& stop;
        std::uint64_t total, grain, units, chunks;
        std::exception_ptr error;
    } dispatch{body, stop, total, grain, units, chunks, nullptr};
    const auto runChunk = [](void* context, std::uint32_t chunk) {
        Dispatch& d = *static_cast<Dispatch*>(context);
        if (d.stop.load(std::memory_order_relaxed)) {
            return;
        }
        const std::uint64_t begin = std::min(d.total, d.units * chunk / d.chunks * d.grain);
        const std::uint64_t end = std::min(d.total, d.units * (chunk + 1) / d.chunks * d.grain);
        try {
            if (begin < end) {
                d.body(begin, end, d.stop);
            }
        } catch (...) {
            if (!d.stop.exchange(true)) {
                d.error = std::current_exception();
            }
        }
    };
    if (!ThreadPool::instance().run(
            static_cast<std::uint32_t>(chunks), static_cast<unsigned>(threads), runChunk, &dispatch)) {
        body(std::uint64_t{0}, total, stop);
        return;
    }
    if (dispatch.error) {
        std::rethrow_exception(dispatch.error);
    }
}

// Each thread runs its own copy of the kernel, as a device does with the captured values: g++
// then keeps the captured views in registers instead of reloading them after every store.
// A kernel that cannot be copied is shared.
template <typename Kernel>
using OwnCopy = std::conditional_t<std::is_copy_constructible_v<Kernel>, const Kernel, const Kernel&>;

// The innermost loop of a dispatch, over items [from, to) of one line. A kernel declared
// noexcept runs as a SIMD loop: work items are independent by contract, so g++ may vectorise
// them along the line even where it cannot prove it (strided Point stores, views that might
// alias). An exception must not leave a SIMD loop, so other kernels get a plain loop, which g++
// vectorises only where it can prove it safe.
template <int Rank, typename Kernel> [[gnu::always_inline]] inline void lineLoop(const Kernel& kernel, const Index<Rank>& first, int to)
{
    // The outer components as plain values and a new index per item, so that g++ keeps the
    // index in registers.
    const int i0 = first[0];
    const int i1 = Rank == 3 ? first[1] : 0;
    const auto item = [&](int i) {
        if constexpr (Rank == 1) {
            kernel(Index<1>(i));
        } else if constexpr (Rank == 2) {
            kernel(Index<2>(i0, i));
        } else {
            kernel(Index<3>(i0, i1, i));
        }
    };
    const int from = first[Rank - 1];
    if constexpr (std::is_nothrow_invocable_v<const Kernel&, Index<Rank>>) {
#pragma omp simd
        for (int i = from; i < to; ++i) {
            item(i);
        }
    } else {
        for (int i = from; i < to; ++i) {
            item(i);
        }
    }
}

// One thread's chunk [begin, end) of a dispatch over `extent`: runs of whole lines along the
// last dimension (parts of lines at the chunk's ends).
template <int Rank, typename Kernel>
[[gnu::always_inline]] inline void chunkLoop(const Kernel& shared, const Extent<Rank>& extent, std::uint64_t begin, std::uint64_t end,
    const std::atomic<bool>& stop)
{
    const OwnCopy<Kernel> kernel = shared;
    if constexpr (Rank == 1) {
        static_cast<void>(extent);
        // Blocks bound how long a thread runs on after another one failed.
        constexpr std::uint64_t block = 4096;
        for (std::uint64_t from = begin; from < end && !stop.load(std::memory_order_relaxed); from += block) {
            lineLoop(kernel, Index<1>(static_cast<int>(from)), static_cast<int>(std::min(end, from + block)));
        }
    } else {
        const auto inner = static_cast<std::uint64_t>(extent[Rank - 1]);
        std::uint64_t line = begin / inner;
        auto first = static_cast<int>(begin % inner);
        std::uint64_t position = begin;
        while (position < end && !stop.load(std::memory_order_relaxed)) {
            const auto last = static_cast<int>(std::min<std::uint64_t>(inner, first + (end - position)));
            if constexpr (Rank == 2) {
                lineLoop(kernel, Index<2>(static_cast<int>(line), first), last);
            } else {
                const auto middle = static_cast<std::uint64_t>(extent[1]);
                lineLoop(
                    kernel, Index<3>(static_cast<int>(line / middle), static_cast<int>(line % middle), first), last);
            }
            position += static_cast<std::uint64_t>(last - first);
            first = 0;
            ++line;
        }
    }
}

// The chunk loop once per processor level. Flattened, so that the kernel and everything it
// calls inline is compiled into each variant whatever its size, for that variant's instruction
// set. The target lists are sets of instruction-set extensions rather than an architecture:
// g++ inlines a callee built for the baseline into a caller with more extensions, not into one
// for another architecture. A function the kernel calls out of line keeps its baseline code, so
// no code built for a higher level is ever shared with the baseline path.
template <int Rank, typename Kernel>
__attribute__((flatten)) void runChunk(const Kernel& kernel, const Extent<Rank>& extent, std::uint64_t begin,
    std::uint64_t end, const std::atomic<bool>& stop)
{
    chunkLoop(kernel, extent, begin, end, stop);
}

#if defined(__x86_64__)

template <int Rank, typename Kernel>
__attribute__((target(TALVO_PARALLEL_ISA_V3), flatten)) void runChunkV3(const Kernel& kernel,
    const Extent<Rank>& extent, std::uint64_t begin, std::uint64_t end, const std::atomic<bool>& stop)
{
    chunkLoop(kernel, extent, begin, end, stop);
}

template <int Rank, typename Kernel>
__attribute__((target(TALVO_PARALLEL_ISA_V4), flatten)) void runChunkV4(const Kernel& kernel,
    const Extent<Rank>& extent, std::uint64_t begin, std::uint64_t end, const std::atomic<bool>& stop)
{
    chunkLoop(kernel, extent, begin, end, stop);
}

// The chunk loop of a file compiled for one level (TALVO_KERNEL_LEVEL): its kernels carry that
// level's code already, so the loop needs no flattening, only the level's instruction set to take
// in small kernels and vectorise them along the line.
template <int Rank, typename Kernel>
__attribute__((target(TALVO_PARALLEL_ISA_V3))) void runLevelChunkV3(const Kernel& kernel,
    const Extent<Rank>& extent, std::uint64_t begin, std::uint64_t end, const std::atomic<bool>& stop)
{
    chunkLoop(kernel, extent, begin, end, stop);
}

template <int Rank, typename Kernel>
__attribute__((target(TALVO_PARALLEL_ISA_V4))) void runLevelChunkV4(const Kernel& kernel,
    const Extent<Rank>& extent, std::uint64_t begin, std::uint64_t end, const std::atomic<bool>& stop)
{
    chunkLoop(kernel, extent, begin, end, stop);
}
#endif

} // namespace Detail

namespace Detail {

template <int Rank, typename Kernel, int Level>
void dispatch(const Extent<Rank>& extent, const Kernel& kernel, std::uint64_t serialBelow)
{
    static_assert(std::is_invocable_v<const Kernel&, Index<Rank>>,
        "the kernel must be callable with an Index of the extent's rank");
    const std::uint64_t total = extent.size();
    if (total == UINT64_MAX) {
        throw RuntimeError("Invalid - the extent has more elements than can be addressed");
    }
    if constexpr (Level != kEveryLevel) {
        forEachChunk(
            total, serialBelow,
            [&](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>& stop) {
#if defined(__x86_64__)
                if constexpr (Level == int(CpuLevel::V4)) {
                    runLevelChunkV4(kernel, extent, begin, end, stop);
                } else if constexpr (Level == int(CpuLevel::V3)) {
                    runLevelChunkV3(kernel, extent, begin, end, stop);
                } else {
                    chunkLoop(kernel, extent, begin, end, stop);
                }
#else
                chunkLoop(kernel, extent, begin, end, stop);
#endif
            },
            Rank == 1 ? 1 : static_cast<std::uint64_t>(extent[Rank - 1]));
        return;
    }
    const CpuLevel level = activeCpuLevel();
    forEachChunk(
        total, serialBelow,
        [&](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>& stop) {
#if defined(__x86_64__) && !defined(TALVO_KERNEL_BASELINE_ONLY)
            if (level == CpuLevel::V4) {
                runChunkV4(kernel, extent, begin, end, stop);
                return;
            }
            if (level == CpuLevel::V3) {
                runChunkV3(kernel, extent, begin, end, stop);
                return;
            }
#else
            static_cast<void>(level);
#endif
            runChunk(kernel, extent, begin, end, stop);
        },
        Rank == 1 ? 1 : static_cast<std::uint64_t>(extent[Rank - 1]));
}

} // namespace Detail

// Runs kernel(Index<Rank>) once for every index of the extent, on all threads, and returns when
// every call has finished; the work is therefore complete and in submission order on `view`.
// An empty extent does nothing. An exception thrown by the kernel stops the dispatch early and
// reaches the caller; indices not yet visited are then left undone.
//
// Work is split into contiguous runs of whole lines along the last dimension (of parts of lines
// when there are few), which the threads claim as they come. Declare kernels noexcept where
// they cannot throw (as every per-pixel kernel should): they then vectorise along the line, as
// long as element positions are computed with signed arithmetic (view indexing does), which
// stays linear in the index; unsigned 32-bit positions may wrap and keep the loop scalar.
// Extents of fewer than a few dozen items run on the caller's thread.
//
// The kernel runs as compiled for the active processor level (activeCpuLevel), read once per
// dispatch. In a file compiled once per level (KernelLevel.h) it runs as compiled for that
// file's level, which its caller chose.
template <int Rank, typename Kernel, int Level = TALVO_PARALLEL_UNIT_LEVEL>
void parallelForEach(const AcceleratorView& view, const Extent<Rank>& extent, const Kernel& kernel)
{
    static_cast<void>(view);
    Detail::dispatch<Rank, Kernel, Level>(extent, kernel, Detail::kSerialItemsBelow);
}

// As parallelForEach over [0, count), for items that are each a large share of the work, such
// as bands of rows: from two items on they are shared among the threads, where parallelForEach
// would run a few dozen of them on one.
template <typename Kernel, int Level = TALVO_PARALLEL_UNIT_LEVEL>
void parallelForEachBand(const AcceleratorView& view, int count, const Kernel& kernel)
{
    static_cast<void>(view);
    Detail::dispatch<1, Kernel, Level>(Extent<1>(count), kernel, 2);
}

} // namespace Talvo::Parallel
