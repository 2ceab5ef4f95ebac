#pragma once

namespace Talvo {

// The bounds of a typed leaf, both inclusive.
template <typename T> class Range {
public:
    constexpr Range(T minimum, T maximum) : minimum(minimum), maximum(maximum) {}

    constexpr const T& min() const { return minimum; }
    constexpr const T& max() const { return maximum; }

private:
    T minimum;
    T maximum;
};

} // namespace Talvo
