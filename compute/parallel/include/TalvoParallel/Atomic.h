#pragma once

#include <atomic>
#include <cstdint>

namespace Talvo::Parallel {

// Atomically replaces `word` by word ^ value and returns the old word. Kernels use it to write
// one byte of a packed 32-bit word without losing bytes that neighbouring work items write.
// Relaxed order suffices: a dispatch ends with every thread joined, which orders all its writes.
inline std::uint32_t atomicFetchXor(std::uint32_t& word, std::uint32_t value)
{
    return std::atomic_ref<std::uint32_t>(word).fetch_xor(value, std::memory_order_relaxed);
}

} // namespace Talvo::Parallel
