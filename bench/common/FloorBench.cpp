// Both bandwidth floors of one 1200 x 1920 capture's bytes (every image byte read once, every
// point of the cloud written once): with the bytes in cache, and rotated over a working set
// larger than the last-level cache. The reported time is the out-of-cache floor.

#include <TalvoBench/BandwidthFloor.h>
#include <TalvoBench/BenchThreads.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoTesting/SceneRenderer.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <string>

namespace {

using namespace Talvo;

constexpr int rows = 1200;
constexpr int cols = 1920;
constexpr std::uint64_t pixels = std::uint64_t(rows) * cols;

void BM_Floors(benchmark::State& state)
{
    const auto direction = PatternDirection(state.range(0));
    const int threads = int(state.range(1));
    const int before = omp_get_max_threads();
    // A second argument of 0 stands for benchThreads(). The OpenMP setting outlives this function,
    // so the earlier count is put back after the loop.
    omp_set_num_threads(threads > 0 ? threads : Bench::benchThreads());
    const std::uint64_t images
        = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, direction).numberOfPatterns();
    // One byte per pixel and image: each image adds 1200 * 1920 = 2,304,000 bytes.
    const std::uint64_t readBytes = images * pixels;
    const std::uint64_t writeBytes = pixels * sizeof(Point);
    Bench::Floors best;
    // Start values far above any real pass, so the first iteration's times replace them in
    // std::min.
    best.inCache = best.outOfCache = 1e30;
    for (auto _ : state) {
        const Bench::Floors f = Bench::floors(readBytes, writeBytes);
        best.inCache = std::min(best.inCache, f.inCache);
        best.outOfCache = std::min(best.outOfCache, f.outOfCache);
        best.workingSetBytes = f.workingSetBytes;
        best.lastLevelCacheBytes = f.lastLevelCacheBytes;
        // The library expects seconds and the floors are in milliseconds. The reported time
        // averages the iterations, while floor_llc_ms keeps the fastest one.
        state.SetIterationTime(f.outOfCache / 1e3);
    }
    omp_set_num_threads(before);
    const double bytes = double(readBytes + writeBytes);
    state.counters["floor_ms"] = best.inCache;
    state.counters["floor_llc_ms"] = best.outOfCache;
    // Bytes per millisecond divided by 1e6 gives GB/s: 50,000,000 bytes in 2 ms are 25 GB/s.
    state.counters["GB/s"] = bytes / best.inCache / 1e6;
    state.counters["GB/s_llc"] = bytes / best.outOfCache / 1e6;
    state.counters["set_MiB"] = double(best.workingSetBytes) / (1 << 20);
    state.counters["llc_MiB"] = double(best.lastLevelCacheBytes) / (1 << 20);
    state.SetLabel(
        std::to_string(images) + " Bayer images in, cloud out" + (threads == 1 ? ", one thread" : ", all threads"));
}

constexpr int vertical = int(PatternDirection::Vertical);
constexpr int bidirectional = int(PatternDirection::Bidirectional);

// Each pair is the pattern direction and the thread count. Manual time is needed for
// SetIterationTime to count; otherwise the report would show the whole floors() call, with the
// in-cache passes in it.
BENCHMARK(BM_Floors)
    ->Args({vertical, 0})
    ->Args({bidirectional, 0})
    ->Args({vertical, 1})
    ->Args({bidirectional, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
