#include <TalvoCommon/Point.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Parallel.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Talvo;
using namespace Talvo::Parallel;

constexpr int rows = 1200;
constexpr int cols = 1920;
constexpr std::uint64_t pixels = std::uint64_t(rows) * cols;
// Two reference images, five Gray-code images and four phase-shift images.
constexpr int images = 11;
constexpr std::uint64_t imageSetBytes = images * pixels;

// An image set packed four bytes to a 32-bit word, one image after the other.
Array<std::uint32_t, 1> makeImageSet(const AcceleratorView& view)
{
    std::vector<std::uint32_t> words(imageSetBytes / 4);
    std::uint32_t state = 12345;
    for (auto& w : words) {
        state = state * 1664525u + 1013904223u;
        w = state;
    }
    return Array<std::uint32_t, 1>(Extent<1>(int(words.size())), words.begin(), words.end(), view);
}

void setGigabytesPerSecond(benchmark::State& state, std::uint64_t bytesPerIteration)
{
    state.counters["GB/s"] = benchmark::Counter(
        double(bytesPerIteration), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Reads the 11 bytes of a pixel, thresholds the code images against the mean of
// the two references, turns the Gray code into a stripe number and adds a phase
// fraction: one Point out.
void BM_DecodeShapedKernel(benchmark::State& state)
{
    const AcceleratorView view = Accelerator().getDefaultView();
    const Array<std::uint32_t, 1> imageSet = makeImageSet(view);
    Array<Point, 2> cloud(rows, cols, view);
    const ArrayView<const std::uint32_t, 1> words(imageSet);
    const ArrayView<Point, 2> points(cloud);

    for (auto _ : state) {
        parallelForEach(view, cloud.getExtent(), [=](Index<2> index) noexcept {
            // Signed 64-bit byte positions stay linear in the work item, so the loop vectorises.
            const std::int64_t pixel = std::int64_t(index[0]) * cols + index[1];
            int b[images];
#pragma GCC unroll 16
            for (int k = 0; k < images; ++k) {
                b[k] = int(packedByte(words, std::int64_t(k) * std::int64_t(pixels) + pixel));
            }
            const int threshold = (b[0] + b[1]) >> 1;
            std::uint32_t gray = 0;
#pragma GCC unroll 8
            for (int k = 2; k < 7; ++k) {
                gray = (gray << 1) | std::uint32_t(b[k] > threshold);
            }
            std::uint32_t code = gray;
            code ^= code >> 1;
            code ^= code >> 2;
            code ^= code >> 4;
            const float numerator = float(b[8] - b[10]);
            const float denominator = float(b[7] - b[9]);
            const float magnitude = std::fabs(numerator) + std::fabs(denominator) + 1.0f;
            Point& p = points(index[0], index[1]);
            p.x = float(code) + 0.5f * numerator / magnitude;
            p.y = float(index[0]);
            p.z = 0.0f;
            p.contrast = std::sqrt(numerator * numerator + denominator * denominator);
            p.rgba = 0xff000000u | std::uint32_t(b[0]) * 0x010101u;
        });
        benchmark::DoNotOptimize(cloud.data());
        benchmark::ClobberMemory();
    }
    setGigabytesPerSecond(state, imageSetBytes + pixels * sizeof(Point));
}

// memcpy of `bytes`, shared among all threads; counted like the kernel, bytes read plus bytes
// written.
void copyOnAllThreads(benchmark::State& state, std::uint64_t bytes)
{
    const AcceleratorView view = Accelerator().getDefaultView();
    const Array<std::uint8_t, 1> source(Extent<1>(int(bytes)), view);
    Array<std::uint8_t, 1> target(source.getExtent(), view);
    const auto* from = source.data();
    auto* to = target.data();

    for (auto _ : state) {
#pragma omp parallel
        {
            const auto threads = std::uint64_t(omp_get_num_threads());
            const auto thread = std::uint64_t(omp_get_thread_num());
            const std::uint64_t begin = bytes * thread / threads;
            const std::uint64_t end = bytes * (thread + 1) / threads;
            std::memcpy(to + begin, from + begin, end - begin);
        }
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    setGigabytesPerSecond(state, 2 * bytes);
}

// The machine's limit for the kernel's data: as many bytes as one pass touches (the image set
// and the cloud).
void BM_CopyOnAllThreads(benchmark::State& state) { copyOnAllThreads(state, imageSetBytes + pixels * sizeof(Point)); }

// The same with 16 times the bytes, beyond any cache: main memory's limit.
void BM_CopyBeyondCaches(benchmark::State& state)
{
    copyOnAllThreads(state, 16 * (imageSetBytes + pixels * sizeof(Point)));
}

// Cost of one dispatch: an extent small enough for the caller's thread alone,
// and the smallest one that wakes the thread team.
void BM_DispatchOverhead(benchmark::State& state)
{
    const AcceleratorView view = Accelerator().getDefaultView();
    Array<int, 1> out(int(state.range(0)), view);
    const ArrayView<int, 1> values(out);
    for (auto _ : state) {
        parallelForEach(view, out.getExtent(), [=](Index<1> i) { values[i] += 1; });
        benchmark::ClobberMemory();
    }
}

PointCloud makeHostCloud()
{
    PointCloud host(rows, cols);
    for (std::size_t i = 0; i < host.size(); ++i) {
        host(i).x = float(i);
    }
    return host;
}

void BM_DeviceCloudUpload(benchmark::State& state)
{
    const PointCloud host = makeHostCloud();
    for (auto _ : state) {
        DeviceCloud cloud(host);
        benchmark::DoNotOptimize(cloud.getImpl().cloud.data());
    }
    setGigabytesPerSecond(state, 2 * pixels * sizeof(Point));
}

void BM_DeviceCloudCopyToCPU(benchmark::State& state)
{
    DeviceCloud cloud(makeHostCloud());
    for (auto _ : state) {
        PointCloud host = cloud.copyToCPU();
        benchmark::DoNotOptimize(host.dataPtr());
    }
    setGigabytesPerSecond(state, 2 * pixels * sizeof(Point));
}

// What copyToCPU spends before it copies: the host cloud it returns.
void BM_HostPointCloudCreation(benchmark::State& state)
{
    for (auto _ : state) {
        PointCloud host(rows, cols);
        benchmark::DoNotOptimize(host.dataPtr());
    }
}

void BM_DeviceCloudClone(benchmark::State& state)
{
    const DeviceCloud cloud(makeHostCloud());
    for (auto _ : state) {
        DeviceCloud clone = cloud.clone();
        benchmark::DoNotOptimize(clone.getImpl().cloud.data());
    }
    setGigabytesPerSecond(state, 2 * pixels * sizeof(Point));
}

BENCHMARK(BM_DecodeShapedKernel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyOnAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBeyondCaches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DispatchOverhead)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DeviceCloudUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceCloudCopyToCPU)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostPointCloudCreation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceCloudClone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as the console does and keeps each benchmark's GB/s (the median when repeated) for
// the closing comparison.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("GB/s");
            if (rate == run.counters.end())
                continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = rate->second.value;
            else if (run.run_type == Run::RT_Iteration)
                singles[name] = rate->second.value;
        }
    }

    double rate(const std::string& name) const
    {
        if (const auto median = medians.find(name); median != medians.end())
            return median->second;
        const auto single = singles.find(name);
        return single == singles.end() ? 0.0 : single->second;
    }

private:
    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double kernel = reporter.rate("BM_DecodeShapedKernel");
    const double copy = reporter.rate("BM_CopyOnAllThreads");
    const double memory = reporter.rate("BM_CopyBeyondCaches");
    if (kernel > 0.0 && copy > 0.0) {
        std::printf("\n%d x %d pixels, %d threads: decode-shaped kernel %.2f GB/s, copy of the same bytes %.2f GB/s, "
                    "copy / kernel = %.2f (target at most 2)\n",
            rows, cols, omp_get_max_threads(), kernel / 1e9, copy / 1e9, copy / kernel);
    }
    if (kernel > 0.0 && memory > 0.0) {
        std::printf("copy beyond the caches %.2f GB/s, copy / kernel = %.2f\n", memory / 1e9, memory / kernel);
    }
    return 0;
}
