#pragma once

// Vectors whose new elements are left unset: the large arrays of a save or a load are written
// whole right after they are made, on all threads, so zeroing them first on one thread would only
// add a pass over the memory to every save.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace Talvo::Data {

template <class T> struct UnsetAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U> UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T> using Buffer = std::vector<T, UnsetAllocator<T>>;

// The bytes of a whole file, or of one chunk of it.
using Bytes = Buffer<std::uint8_t>;

// Bytes from the C heap (malloc), as C libraries hand them over.
struct HeapBytes {
    struct Free {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

} // namespace Talvo::Data
