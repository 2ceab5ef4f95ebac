#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace Talvo::Bench {

// The bandwidth floor of a compute stage on this machine, measured in the same run as the stage:
// the fastest of `runs` passes that read `readBytes` bytes once and write `writeBytes` bytes once,
// shared among all threads of the data-parallel layer. The buffers stay allocated for the next call
// of the same sizes, and are touched before the first pass is timed.
double floorMilliseconds(std::uint64_t readBytes, std::uint64_t writeBytes, int runs = 20);

// Counters of a stage against its floor: floor_ms and x_floor, the ratio of the stage's
// milliseconds per run to the floor.
void reportFloor(benchmark::State& state, double milliseconds, double floor);

} // namespace Talvo::Bench
