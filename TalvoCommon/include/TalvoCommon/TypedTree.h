#pragma once

// What the generated typed trees (Settings, SettingsInternal, CameraState, FrameInfo,
// Configuration) have in common: the value types of their time leaves and their ranges.

#include <TalvoCommon/Range.h>

#include <chrono>
#include <cstdint>
#include <ratio>

namespace YAML {
class Node;
}

namespace Talvo::TypedTree {

// A count of whole days (86400 s), unsigned.
using Days = std::chrono::duration<std::uint64_t, std::ratio<86400>>;
// Signed 64-bit ticks of 100 ns since 1970-01-01 00:00:00 UTC.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

} // namespace Talvo::TypedTree
