#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Talvo::Parallel {

// A position in a grid of rank 1 to 3; component 0 is the slowest-varying one (the row of a 2-D grid).
template <int Rank> class Index {
    static_assert(Rank >= 1 && Rank <= 3, "Index supports ranks 1 to 3");

public:
    constexpr Index() = default;
    constexpr explicit Index(int i0) requires(Rank == 1) : values_{i0} {}
    constexpr Index(int i0, int i1) requires(Rank == 2) : values_{i0, i1} {}
    constexpr Index(int i0, int i1, int i2) requires(Rank == 3) : values_{i0, i1, i2} {}

    constexpr int& operator[](int dimension) { return values_[static_cast<std::size_t>(dimension)]; }
    constexpr int operator[](int dimension) const { return values_[static_cast<std::size_t>(dimension)]; }

    constexpr Index& operator+=(const Index& other)
    {
        for (int d = 0; d < Rank; ++d) {
            (*this)[d] += other[d];
        }
        return *this;
    }
    constexpr Index& operator-=(const Index& other)
    {
        for (int d = 0; d < Rank; ++d) {
            (*this)[d] -= other[d];
        }
        return *this;
    }
    friend constexpr Index operator+(Index a, const Index& b) { return a += b; }
    friend constexpr Index operator-(Index a, const Index& b) { return a -= b; }
    friend constexpr bool operator==(const Index&, const Index&) = default;

private:
    std::array<int, Rank> values_{};
};

// The size of a grid of rank 1 to 3, in the same component order as Index.
template <int Rank> class Extent {
    static_assert(Rank >= 1 && Rank <= 3, "Extent supports ranks 1 to 3");

public:
    constexpr Extent() = default;
    constexpr explicit Extent(int e0) requires(Rank == 1) : values_{e0} {}
    constexpr Extent(int e0, int e1) requires(Rank == 2) : values_{e0, e1} {}
    constexpr Extent(int e0, int e1, int e2) requires(Rank == 3) : values_{e0, e1, e2} {}

    constexpr int& operator[](int dimension) { return values_[static_cast<std::size_t>(dimension)]; }
    constexpr int operator[](int dimension) const { return values_[static_cast<std::size_t>(dimension)]; }

    // True when some dimension is zero or negative: such an extent holds no element.
    constexpr bool isEmpty() const
    {
        for (int d = 0; d < Rank; ++d) {
            if ((*this)[d] <= 0) {
                return true;
            }
        }
        return false;
    }

    // Number of elements; 0 for an empty extent. Three int factors can exceed 64 bits: the
    // product saturates at UINT64_MAX, which no allocation or dispatch accepts.
    constexpr std::uint64_t size() const
    {
        if (isEmpty()) {
            return 0;
        }
        std::uint64_t n = 1;
        for (int d = 0; d < Rank; ++d) {
            if (__builtin_mul_overflow(n, static_cast<std::uint64_t>((*this)[d]), &n)) {
                return UINT64_MAX;
            }
        }
        return n;
    }

    constexpr bool contains(const Index<Rank>& index) const
    {
        for (int d = 0; d < Rank; ++d) {
            if (index[d] < 0 || index[d] >= (*this)[d]) {
                return false;
            }
        }
        return true;
    }

    friend constexpr bool operator==(const Extent&, const Extent&) = default;

private:
    std::array<int, Rank> values_{};
};

} // namespace Talvo::Parallel
