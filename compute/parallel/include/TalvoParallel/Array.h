#pragma once

#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/BlockCache.h>
#include <TalvoParallel/Extent.h>
#include <TalvoParallel/ParallelForEach.h>
#include <TalvoParallel/RuntimeError.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Talvo::Parallel {

template <typename T, int Rank> class ArrayView;

namespace Detail {

// Blocks below this size are copied or initialised by the calling thread alone.
inline constexpr std::uint64_t kParallelBytesFrom = std::uint64_t{1} << 20;
inline constexpr std::size_t kAlignment = 64;
inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// Counts every array storage made in the process; shared by all libraries like the default
// view (see Accelerator.h).
__attribute__((visibility("default"))) inline std::atomic<std::uint64_t>& allocatedArrays()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// The freed huge blocks of every library. Never destroyed, so that an array a static object
// holds may still give its block back while the process exits.
__attribute__((visibility("default"))) inline BlockCache& hugeBlocks()
{
    static BlockCache* const cache = new BlockCache(kHugePage);
    return *cache;
}

struct AlignedDelete {
    std::size_t alignment = kAlignment;
    std::size_t bytes = 0;
    void operator()(void* p) const
    {
        if (alignment == kHugePage)
            hugeBlocks().keep(p, bytes);
        else
            ::operator delete (p, std::align_val_t{alignment});
    }
};

// Storage for device elements. Large blocks are asked to live on huge pages: the first touch
// of a camera-sized array then costs a few dozen page faults instead of ten thousand. They are
// taken from the freed ones of the same size where there is one, whose pages are mapped.
inline void* allocateBlock(std::size_t bytes, std::size_t& alignment)
{
    alignment = bytes >= kHugePage ? kHugePage : kAlignment;
    allocatedArrays().fetch_add(1, std::memory_order_relaxed);
    if (alignment != kHugePage)
        return ::operator new (bytes, std::align_val_t{alignment});
    if (void* kept = hugeBlocks().take(bytes))
        return kept;
    void* block = ::operator new (bytes, std::align_val_t{alignment});
    // Advice only: without huge pages the block works the same.
    static_cast<void>(::madvise(block, bytes & ~(kHugePage - 1), MADV_HUGEPAGE));
    return block;
}

// memcpy of a large block, shared among the threads.
inline void copyBytes(void* destination, const void* source, std::uint64_t bytes)
{
    constexpr std::uint64_t chunk = std::uint64_t{1} << 18;
    if (bytes < kParallelBytesFrom) {
        if (bytes != 0) {
            std::memcpy(destination, source, bytes);
        }
        return;
    }
    const std::uint64_t chunks = (bytes + chunk - 1) / chunk;
    forEachChunk(chunks, 0, [&](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>&) {
        const std::uint64_t from = begin * chunk;
        const std::uint64_t to = std::min(bytes, end * chunk);
        std::memcpy(static_cast<char*>(destination) + from, static_cast<const char*>(source) + from, to - from);
    });
}

template <typename T, int Rank>
void copyFromHost(const T* source, std::uint64_t count, const ArrayView<T, Rank>& destination);

} // namespace Detail

// Tag of the array constructor that leaves the elements to the caller.
struct Uninitialized {
    explicit Uninitialized() = default;
};
inline constexpr Uninitialized uninitialized{};

// How many arrays the process has created so far: tests use it to show that a stage allocates
// no device memory.
inline std::uint64_t arraysCreated() { return Detail::allocatedArrays().load(std::memory_order_relaxed); }

// Storage of Extent.size() elements of T on one accelerator view, contiguous and row-major
// (the last index varies fastest). Every element starts value-initialised, unless the array is
// made with `uninitialized`. Arrays move but do not copy: copies between arrays, views and host memory are explicit
// (Parallel::copy).
template <typename T, int Rank> class Array {
    static_assert(std::is_trivially_copyable_v<T>, "device elements are plain data");
    static_assert(!std::is_const_v<T>, "an array owns writable elements; use ArrayView<const T> to read");

public:
    using ValueType = T;

    // An array without elements on the default view; assignment gives it elements.
    Array() : view_(Accelerator().getDefaultView()) {}

    // Every dimension of the extent must be at least 1.
    Array(const Extent<Rank>& extent, const AcceleratorView& view) : extent_(extent), view_(view) { allocate(true); }
    explicit Array(const Extent<Rank>& extent) : Array(extent, Accelerator().getDefaultView()) {}
    // The elements hold whatever the storage held, default member initialisers included: for a
    // caller whose kernels write every element before any is read, since clearing a camera-sized
    // array costs about as much as a pass over it. Plain data needs no constructor to live there.
    Array(const Extent<Rank>& extent, const AcceleratorView& view, Uninitialized) : extent_(extent), view_(view)
    {
        allocate(false);
    }
    Array(int e0, const AcceleratorView& view) requires(Rank == 1) : Array(Extent<1>(e0), view) {}
    Array(int e0, int e1, const AcceleratorView& view) requires(Rank == 2) : Array(Extent<2>(e0, e1), view) {}
    Array(int e0, int e1, int e2, const AcceleratorView& view) requires(Rank == 3) : Array(Extent<3>(e0, e1, e2), view)
    {
    }

    // A new array holding the host elements [first, last), which must number extent.size().
    template <std::contiguous_iterator It>
    Array(const Extent<Rank>& extent, It first, It last, const AcceleratorView& view) : Array(extent, view)
    {
        Detail::copyFromHost(
            std::to_address(first), static_cast<std::uint64_t>(last - first), ArrayView<T, Rank>(*this));
    }

    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& other) noexcept
        : extent_(std::exchange(other.extent_, Extent<Rank>())), view_(other.view_), data_(std::move(other.data_))
    {
    }
    Array& operator=(Array&& other) noexcept
    {
        if (this != &other) {
            extent_ = std::exchange(other.extent_, Extent<Rank>());
            view_ = other.view_;
            data_ = std::move(other.data_);
        }
        return *this;
    }
    ~Array() = default;

    const Extent<Rank>& getExtent() const { return extent_; }
    // The view the array lives on; it never changes.
    const AcceleratorView& getAcceleratorView() const { return view_; }
    std::uint64_t size() const { return extent_.size(); }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }

    T& operator[](const Index<Rank>& index) { return data_.get()[offset(index)]; }
    const T& operator[](const Index<Rank>& index) const { return data_.get()[offset(index)]; }
    T& operator()(int i0) requires(Rank == 1) { return data_.get()[i0]; }
    const T& operator()(int i0) const requires(Rank == 1) { return data_.get()[i0]; }
    T& operator()(int i0, int i1) requires(Rank == 2) { return (*this)[Index<2>(i0, i1)]; }
    const T& operator()(int i0, int i1) const requires(Rank == 2) { return (*this)[Index<2>(i0, i1)]; }
    T& operator()(int i0, int i1, int i2) requires(Rank == 3) { return (*this)[Index<3>(i0, i1, i2)]; }
    const T& operator()(int i0, int i1, int i2) const requires(Rank == 3) { return (*this)[Index<3>(i0, i1, i2)]; }

private:
    std::uint64_t offset(const Index<Rank>& index) const
    {
        std::uint64_t o = 0;
        for (int d = 0; d < Rank; ++d) {
            o = o * static_cast<std::uint64_t>(extent_[d]) + static_cast<std::uint64_t>(index[d]);
        }
        return o;
    }

    void allocate(bool initialise)
    {
        for (int d = 0; d < Rank; ++d) {
            if (extent_[d] <= 0) {
                throw RuntimeError("Invalid - values for each dimension must be > 0");
            }
        }
        const std::uint64_t count = extent_.size();
        if (count > SIZE_MAX / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        std::size_t alignment = 0;
        void* block = Detail::allocateBlock(count * sizeof(T), alignment);
        data_ = std::unique_ptr<T, Detail::AlignedDelete>(
            static_cast<T*>(block), Detail::AlignedDelete{alignment, count * sizeof(T)});
        if (!initialise) {
            return;
        }
        // Value-initialise where the elements will be used: each thread touches its own share.
        T* const elements = data_.get();
        const std::uint64_t serialBelow = Detail::kParallelBytesFrom / sizeof(T) + 1;
        Detail::forEachChunk(
            count, serialBelow, [elements](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>&) {
                std::uninitialized_value_construct_n(elements + begin, end - begin);
            });
    }

    Extent<Rank> extent_;
    AcceleratorView view_;
    std::unique_ptr<T, Detail::AlignedDelete> data_;
};

// A window onto an array, or onto a rectangular section of one, that kernels capture by
// value. It does not own the elements: the array must outlive it. Constness is shallow, as for
// a pointer: a const view still writes, an ArrayView<const T> only reads.
template <typename T, int Rank> class ArrayView {
public:
    using ValueType = std::remove_const_t<T>;

    ArrayView(Array<ValueType, Rank>& array) : ArrayView(array.data(), array.getExtent(), array.getAcceleratorView()) {}
    ArrayView(const Array<ValueType, Rank>& array) requires std::is_const_v<T>
        : ArrayView(array.data(), array.getExtent(), array.getAcceleratorView())
    {
    }
    // A view of a temporary would dangle.
    ArrayView(Array<ValueType, Rank>&&) = delete;
    template <typename U>
    requires(std::is_const_v<T>&& std::is_same_v<U, ValueType>) ArrayView(const ArrayView<U, Rank>& other)
        : data_(other.data()), extent_(other.getExtent()), strides_(other.strides_), view_(other.getAcceleratorView())
    {
    }

    const Extent<Rank>& getExtent() const { return extent_; }
    const AcceleratorView& getAcceleratorView() const { return view_; }
    std::uint64_t size() const { return extent_.size(); }

    // The first element of the view.
    T* data() const { return data_; }

    // True when the elements follow each other without gaps (a whole array, or a section of
    // whole rows).
    bool isContiguous() const
    {
        std::int64_t expected = 1;
        for (int d = Rank - 1; d >= 0; --d) {
            if (extent_[d] > 1 && strides_[static_cast<std::size_t>(d)] != expected) {
                return false;
            }
            expected *= extent_[d];
        }
        return true;
    }

    T& operator[](const Index<Rank>& index) const
    {
        std::int64_t o = index[Rank - 1];
        for (int d = 0; d < Rank - 1; ++d) {
            o += strides_[static_cast<std::size_t>(d)] * index[d];
        }
        return data_[o];
    }
    T& operator()(int i0) const requires(Rank == 1) { return data_[i0]; }
    T& operator()(int i0, int i1) const requires(Rank == 2) { return data_[strides_[0] * i0 + i1]; }
    T& operator()(int i0, int i1, int i2) const requires(Rank == 3)
    {
        return data_[strides_[0] * i0 + strides_[1] * i1 + i2];
    }

    // The rectangle of `extent` elements starting at `origin`; it must lie inside this view.
    ArrayView section(const Index<Rank>& origin, const Extent<Rank>& extent) const
    {
        for (int d = 0; d < Rank; ++d) {
            if (origin[d] < 0 || extent[d] < 0 || static_cast<std::int64_t>(origin[d]) + extent[d] > extent_[d]) {
                throw RuntimeError("Invalid - the section must lie inside the view");
            }
        }
        ArrayView result = *this;
        result.data_ = &(*this)[origin];
        result.extent_ = extent;
        return result;
    }

private:
    template <typename, int> friend class ArrayView;

    ArrayView(T* data, const Extent<Rank>& extent, const AcceleratorView& view)
        : data_(data), extent_(extent), view_(view)
    {
        std::int64_t stride = 1;
        for (int d = Rank - 1; d >= 0; --d) {
            strides_[static_cast<std::size_t>(d)] = stride;
            stride *= extent[d];
        }
    }

    T* data_;
    Extent<Rank> extent_;
    std::array<std::int64_t, Rank> strides_{};
    AcceleratorView view_;
};

template <typename T, int Rank> ArrayView(Array<T, Rank>&) -> ArrayView<T, Rank>;
template <typename T, int Rank> ArrayView(const Array<T, Rank>&) -> ArrayView<const T, Rank>;

namespace Detail {

inline void checkSameSize(std::uint64_t source, std::uint64_t destination)
{
    if (source != destination) {
        throw RuntimeError("Invalid - the source and the destination differ in size");
    }
}

// The first element of line k of a view: the lines are the contiguous runs along the last
// dimension, numbered in row-major order.
template <typename T, int Rank> T* lineStart(const ArrayView<T, Rank>& view, std::uint64_t k)
{
    if constexpr (Rank == 1) {
        return &view(0);
    } else if constexpr (Rank == 2) {
        return &view(static_cast<int>(k), 0);
    } else {
        const auto middle = static_cast<std::uint64_t>(view.getExtent()[1]);
        return &view(static_cast<int>(k / middle), static_cast<int>(k % middle), 0);
    }
}

// Calls run(k, first) for every line k of the view with its first element, sharing the lines
// among the threads when there is enough to copy.
template <typename T, int Rank, typename Run> void forEachLine(const ArrayView<T, Rank>& view, const Run& run)
{
    const Extent<Rank>& extent = view.getExtent();
    if (extent.isEmpty()) {
        return;
    }
    const auto inner = static_cast<std::uint64_t>(extent[Rank - 1]);
    const std::uint64_t lines = extent.size() / inner;
    const std::uint64_t serialBelow = kParallelBytesFrom / (inner * sizeof(T)) + 1;
    forEachChunk(lines, serialBelow, [&](std::uint64_t begin, std::uint64_t end, const std::atomic<bool>&) {
        for (std::uint64_t k = begin; k < end; ++k) {
            run(k, lineStart(view, k));
        }
    });
}

template <typename T, int Rank>
void copyFromHost(const T* source, std::uint64_t count, const ArrayView<T, Rank>& destination)
{
    checkSameSize(count, destination.size());
    if (destination.isContiguous()) {
        copyBytes(destination.data(), source, count * sizeof(T));
        return;
    }
    const auto inner = static_cast<std::uint64_t>(destination.getExtent()[Rank - 1]);
    forEachLine(
        destination, [&](std::uint64_t k, T* line) { std::memcpy(line, source + k * inner, inner * sizeof(T)); });
}

template <typename T, int Rank> void copyToHost(const ArrayView<const T, Rank>& source, T* destination)
{
    if (source.isContiguous()) {
        copyBytes(destination, source.data(), source.size() * sizeof(T));
        return;
    }
    const auto inner = static_cast<std::uint64_t>(source.getExtent()[Rank - 1]);
    forEachLine(
        source, [&](std::uint64_t k, const T* line) { std::memcpy(destination + k * inner, line, inner * sizeof(T)); });
}

template <typename T, int Rank>
void copyViews(const ArrayView<const T, Rank>& source, const ArrayView<T, Rank>& destination)
{
    if (source.getExtent() != destination.getExtent()) {
        throw RuntimeError("Invalid - the source and the destination differ in extent");
    }
    if (destination.isContiguous()) {
        copyToHost(source, destination.data());
        return;
    }
    const auto inner = static_cast<std::uint64_t>(destination.getExtent()[Rank - 1]);
    const T* base = source.data();
    if (source.isContiguous()) {
        forEachLine(
            destination, [&](std::uint64_t k, T* line) { std::memcpy(line, base + k * inner, inner * sizeof(T)); });
        return;
    }
    forEachLine(source,
        [&](std::uint64_t k, const T* from) { std::memcpy(lineStart(destination, k), from, inner * sizeof(T)); });
}

} // namespace Detail

// Host to device: [first, last) must hold exactly as many elements as the destination.
template <std::contiguous_iterator It, typename T, int Rank>
requires std::is_same_v<std::iter_value_t<It>, T>
void copy(It first, It last, Array<T, Rank>& destination)
{
    Detail::copyFromHost(
        std::to_address(first), static_cast<std::uint64_t>(last - first), ArrayView<T, Rank>(destination));
}
template <std::contiguous_iterator It, typename T, int Rank>
requires(std::is_same_v<std::iter_value_t<It>, T> && !std::is_const_v<T>) void copy(
    It first, It last, const ArrayView<T, Rank>& destination)
{
    Detail::copyFromHost(std::to_address(first), static_cast<std::uint64_t>(last - first), destination);
}

// Device to host: writes source.size() elements starting at `destination`.
template <typename T, int Rank, std::contiguous_iterator Out>
requires std::is_same_v<std::iter_value_t<Out>, T>
void copy(const Array<T, Rank>& source, Out destination)
{
    Detail::copyToHost(ArrayView<const T, Rank>(source), std::to_address(destination));
}
template <typename T, int Rank, std::contiguous_iterator Out>
requires std::is_same_v<std::iter_value_t<Out>, std::remove_const_t<T>>
void copy(const ArrayView<T, Rank>& source, Out destination)
{
    Detail::copyToHost(ArrayView<const std::remove_const_t<T>, Rank>(source), std::to_address(destination));
}

// Device to device: the extents must be equal; the two sides must not overlap.
template <typename T, int Rank> void copy(const Array<T, Rank>& source, Array<T, Rank>& destination)
{
    Detail::copyViews(ArrayView<const T, Rank>(source), ArrayView<T, Rank>(destination));
}
template <typename S, typename T, int Rank>
requires(std::is_same_v<std::remove_const_t<S>, T> && !std::is_const_v<T>) void copy(
    const ArrayView<S, Rank>& source, const ArrayView<T, Rank>& destination)
{
    Detail::copyViews(ArrayView<const T, Rank>(source), destination);
}

} // namespace Talvo::Parallel
