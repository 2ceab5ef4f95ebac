#pragma once

#include <chrono>

namespace Talvo {

// Seconds on the steady clock since `start`: the stage times that the engine logs and sums.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace Talvo
