#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace Talvo::Bench {

// The bandwidth floor of a compute stage on this machine, measured in the same run as the stage:
// the fastest of `runs` passes that read `readBytes` bytes once and write `writeBytes` bytes once,
// shared among all threads of the data-parallel layer. The buffers stay allocated for the next call
// of the same sizes, and are touched before the first pass is timed. A camera-sized stage mostly
// fits the last-level cache, so this is the floor of bytes that are already in cache.
double floorMilliseconds(std::uint64_t readBytes, std::uint64_t writeBytes, int runs = 20);

// Counters of a stage against its floor: floor_ms and x_floor, the ratio of the stage's
// milliseconds per run to the floor.
void reportFloor(benchmark::State& state, double milliseconds, double floor);

// The size of the last-level data cache of this machine (from sysfs, else from sysconf), or
// 0 when neither tells it.
std::uint64_t lastLevelCacheBytes();

// Both floors of one stage's bytes.
struct Floors {
    // As floorMilliseconds: the same buffers every pass, so mostly in cache.
    double inCache = 0.0;
    // The same passes rotated over as many distinct buffer pairs as it takes for the pairs
    // passed over since a pair's last turn to exceed the last-level cache, as a stage meets
    // a fresh capture. Bounded by kMaxWorkingSetBytes.
    double outOfCache = 0.0;
    // What the rotation held, and the cache size it was sized against.
    std::uint64_t workingSetBytes = 0;
    std::uint64_t lastLevelCacheBytes = 0;
};

// The most memory the out-of-cache rotation takes: the machine is shared.
inline constexpr std::uint64_t kMaxWorkingSetBytes = std::uint64_t{3} << 29; // 1.5 GiB

// Both floors of a stage that reads `readBytes` and writes `writeBytes`, each the fastest of
// `runs` passes. The rotation's buffers stay allocated for the next call of the same sizes.
Floors floors(std::uint64_t readBytes, std::uint64_t writeBytes, int runs = 20);

// Counters of a stage against both floors: floor_ms and x_floor as reportFloor, floor_llc_ms
// and x_floor_llc against the out-of-cache floor.
void reportFloors(benchmark::State& state, double milliseconds, const Floors& floors);

} // namespace Talvo::Bench
