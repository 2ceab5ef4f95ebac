#pragma once

#include <bit>
#include <cstdint>

namespace Talvo::Kernels {

// condition ? whenTrue : whenFalse for floats, as bit operations. With a plain select g++ moves
// a float computation that only one side uses under a branch, and then keeps the loop scalar,
// since the operation might trap; this form keeps both sides computed and the loop vectorised.
inline float pick(bool condition, float whenTrue, float whenFalse) noexcept
{
    const std::uint32_t mask = 0u - std::uint32_t(condition);
    return std::bit_cast<float>(
        (std::bit_cast<std::uint32_t>(whenTrue) & mask) | (std::bit_cast<std::uint32_t>(whenFalse) & ~mask));
}

} // namespace Talvo::Kernels
