#pragma once

// Stores past the caches, for results larger than the caches that nothing reads again soon: a
// cache line written whole by them is not read from memory first. SSE2, so every processor
// level has them. They are ordered with the thread's other stores only by streamed().

#include <emmintrin.h>

#include <TalvoParallel/KernelLevel.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Talvo::Kernels {

// The 16 bytes at `from` to the 16-byte aligned address `to`.
TALVO_KERNEL_INLINE void stream16(void* to, const void* from) noexcept
{
    __m128i v;
    std::memcpy(&v, from, sizeof v);
    _mm_stream_si128(static_cast<__m128i*>(to), v);
}

// Makes the calling thread's streamed stores visible before what it stores next, such as the end
// of its share of a dispatch.
inline void streamed() noexcept { _mm_sfence(); }

// memcpy past the caches.
TALVO_KERNEL_INLINE void streamCopy(void* to, const void* from, std::size_t bytes) noexcept
{
    auto* const d = static_cast<unsigned char*>(to);
    const auto* const s = static_cast<const unsigned char*>(from);
    const std::size_t head = std::min(bytes, (16 - (reinterpret_cast<std::uintptr_t>(d) & 15u)) & 15u);
    std::memcpy(d, s, head);
    std::size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        stream16(d + i, s + i);
        stream16(d + i + 16, s + i + 16);
        stream16(d + i + 32, s + i + 32);
        stream16(d + i + 48, s + i + 48);
    }
    for (; i + 16 <= bytes; i += 16)
        stream16(d + i, s + i);
    std::memcpy(d + i, s + i, bytes - i);
}

} // namespace Talvo::Kernels
