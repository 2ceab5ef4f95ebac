// The point-cloud filters on one 1200 x 1920 cloud, and the HDR fusion of three such frames,
// each beside the bandwidth floor of its bytes measured in the same run.

#include "filters/PointFilters.h"
#include "hdr/HdrFusion.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/FrameHdr.h>
#include <TalvoBench/BandwidthFloor.h>
#include <TalvoBench/BenchThreads.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Parallel.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Talvo;

constexpr int rows = 1200;
constexpr int cols = 1920;

Parallel::AcceleratorView view() { return Parallel::Accelerator().getDefaultView(); }

// A decoded-looking cloud: codes rising along the rows and down the columns with noise, a few
// jumps, depth about 500, contrast and colour varying.
PointCloud cloudAt(double gain, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::uniform_int_distribution<int> pick(0, 199);
    PointCloud cloud(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Point& p = cloud(std::size_t(r), std::size_t(c));
            p.x = float(c) * 0.03f + noise(random) + (pick(random) == 0 ? 5.0f : 0.0f);
            p.y = float(r) * 0.03f + noise(random);
            p.z = 500.0f + 0.01f * float(r + c) + noise(random);
            p.contrast = float(pick(random)) * 0.2f * float(gain);
            const auto channel = [gain](double v) { return std::uint8_t(std::clamp(v * gain, 0.0, 255.0)); };
            p.setRgb(channel(90 + 60 * std::sin(0.03 * c)), channel(110 + 50 * std::cos(0.02 * r)),
                channel(70 + 40 * std::sin(0.01 * (r + c)) + pick(random) * 0.1));
        }
    return cloud;
}

const PointCloud& source()
{
    static const PointCloud cloud = cloudAt(1.0, 1);
    return cloud;
}

double milliseconds(const std::function<void()>& work, int runs)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The reflection scratch of the measurement, for the benchmark's own use.
struct ReflectionScratch {
    Parallel::Array<float, 2> values{rows, cols, view()};
    Parallel::Array<std::int32_t, 2> predecessor{rows, cols, view()};
    Parallel::Array<std::int32_t, 2> tails{rows + 1, cols + 1, view()};
    Parallel::Array<std::int32_t, 2> sequence{rows, cols, view()};
    Parallel::Array<std::int32_t, 2> mask{rows, cols, view()};
    Filters::ReflectionScratch pointers()
    {
        return {values.data(), predecessor.data(), tails.data(), sequence.data(), mask.data()};
    }
};

enum Filter { Outlier, Borders, DepthAndContrast, ReflectionRows, ReflectionBidirectional, FilterCount };
const char* const kFilterNames[]
    = {"outlier", "borders 10/10/10/10", "depth and contrast", "reflection (rows)", "reflection (rows and columns)"};

// One filter per iteration on a fresh copy of the cloud (the copy is not timed).
void BM_Filter(benchmark::State& state)
{
    const Filter filter = Filter(state.range(0));
    const int threads = int(state.range(1));
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads > 0 ? threads : Bench::benchThreads());
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud(source());
    DeviceCloud pristine(source());
    measurement.setDeviceCloud(cloud);
    ReflectionScratch scratch;
    Parallel::ArrayView<Point, 2> points(cloud.getImpl().cloud);
    const auto run = [&] {
        switch (filter) {
        case Outlier:
            measurement.applyOutlierFilter(0.5f);
            break;
        case Borders:
            measurement.invalidateBorders(10, 10, 10, 10);
            break;
        case DepthAndContrast:
            measurement.applyDepthAndContrastFilter(400.0f, 600.0f, 5.0f);
            break;
        case ReflectionRows:
            Filters::filterRowReflections(view(), points, scratch.pointers(), false, false, 1);
            break;
        default:
            Filters::analyzeColumnReflections(view(), points, scratch.pointers(), false);
            Filters::filterRowReflections(view(), points, scratch.pointers(), false, true, 2);
            break;
        }
    };
    run(); // first touch of the scratch
    double spent = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Parallel::copy(pristine.getImpl().cloud, cloud.getImpl().cloud);
        state.ResumeTiming();
        spent += milliseconds(run, 1);
    }
    // A filter reads its points and writes x, y and z back; borders touch only their bands.
    const std::uint64_t touched
        = filter == Borders ? std::uint64_t(2 * 10 * cols + 2 * 10 * (rows - 20)) : std::uint64_t(rows) * cols;
    Bench::reportFloors(
        state, spent / double(state.iterations()), Bench::floors(touched * sizeof(Point), touched * 3 * sizeof(float)));
    state.SetLabel(std::string(kFilterNames[filter]) + (threads == 1 ? ", 1 thread" : ""));
    omp_set_num_threads(before);
}

void filterArguments(benchmark::internal::Benchmark* b)
{
    for (int f = 0; f < FilterCount; ++f)
        b->Args({f, 0});
    b->Args({ReflectionBidirectional, 1});
}

BENCHMARK(BM_Filter)->Apply(filterArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

struct Frames {
    Frames()
    {
        for (int k = 0; k < 3; ++k) {
            clouds.emplace_back(cloudAt(0.5 + k, unsigned(k + 2)));
            Frame frame;
            frame.getImpl().setDeviceCloud(clouds.back());
            frames.push_back(frame);
        }
    }
    std::vector<DeviceCloud> clouds;
    std::vector<Frame> frames;
};

Frames& frames()
{
    static Frames value;
    return value;
}

enum HdrStage { ColourFusion, FrameCombination, ResultCloud };
const char* const kHdrNames[]
    = {"colour fusion, 3 clouds", "combineFrames, 3 frames", "the result cloud alone: allocated and value-initialised"};

// The colour fusion alone, the whole frame combination of three frames, and the part of both
// that no kept buffer can save: the new cloud each returns, faulted in and initialised.
void BM_Hdr(benchmark::State& state)
{
    const HdrStage stage = HdrStage(state.range(0));
    Frames& f = frames();
    std::vector<Parallel::ArrayView<Point, 2>> views;
    for (DeviceCloud& cloud : f.clouds)
        views.emplace_back(cloud.getImpl().cloud);
    const std::vector<std::reference_wrapper<const Frame>> refs(f.frames.begin(), f.frames.end());
    double spent = 0.0;
    for (auto _ : state) {
        spent += milliseconds(
            [&] {
                if (stage == FrameCombination)
                    benchmark::DoNotOptimize(HDR::Detail::combineFrames(refs));
                else if (stage == ColourFusion)
                    benchmark::DoNotOptimize(HDR::Detail::combinePointClouds(views));
                else
                    benchmark::DoNotOptimize(Parallel::Array<Point, 2>(rows, cols, view()));
            },
            1);
    }
    // Three clouds of 20-byte points read and one written: 138,240,000 and 46,080,000 bytes at
    // 1200 x 1920. The colour fusion reads only the colours, but those fill every cache line of
    // the points. The result cloud alone is the one written.
    const std::uint64_t points = std::uint64_t(rows) * cols;
    const std::uint64_t read = stage == ResultCloud ? 0 : 3 * points * sizeof(Point);
    Bench::reportFloors(state, spent / double(state.iterations()), Bench::floors(read, points * sizeof(Point)));
    state.SetLabel(kHdrNames[stage]);
}

BENCHMARK(BM_Hdr)
    ->Arg(ColourFusion)
    ->Arg(FrameCombination)
    ->Arg(ResultCloud)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    const auto logger = Talvo::Log::GlobalLogger::enableFallbackLogger();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
