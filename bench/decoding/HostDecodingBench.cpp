// The host decoder on one 1200 x 1920 capture, per step and whole, beside the bandwidth floor
// of the same bytes: every image byte read once and every cloud byte written once.

#include "decoding/HostDecoding.h"

#include <TalvoBench/BenchThreads.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Log.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/SyntheticRig.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace Talvo;

// Every image and map here has this size. The pixel count, 2,304,000, is held in 64 bits because
// the byte totals below multiply it by pattern counts and element sizes.
constexpr int rows = 1200;
constexpr int cols = 1920;
constexpr std::uint64_t pixels = std::uint64_t(rows) * cols;

// Each benchmark takes its configuration from here, so the steps, the whole decode and the floor
// count the same patterns for a given type. Inverse gets 4 phase steps, any other type 5.
GcpsConfiguration configurationOf(GrayCodeType type)
{
    GcpsConfiguration c;
    c.setGrayCodeType(type);
    c.setGrayCodeBits(6);
    c.setPhaseShiftSteps(type == GrayCodeType::Inverse ? 4 : 5);
    return c;
}

// The capture the standard rig renders at full size of a tilted plane.
std::vector<cv::Mat> capture(const GcpsConfiguration& configuration)
{
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(rows, cols);
    Testing::CaptureOptions options;
    options.configuration = configuration;
    options.sensor = Testing::Sensor::Grey;
    const Testing::RenderedCapture shot
        = Testing::renderCapture(rig, Testing::Plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0}, options);
    std::vector<cv::Mat> images;
    // The inner matrix only borrows the pixels of `shot`, which dies on return, so each image is
    // cloned to own its data. The const_cast is there for the cv::Mat constructor; the clone only
    // reads.
    for (int k = 0; k < shot.count; ++k)
        images.push_back(cv::Mat(rows, cols, CV_8UC1, const_cast<std::uint8_t*>(shot.image(k))).clone());
    return images;
}

// Members are initialised in declaration order: `configuration` must stay before `images`, which
// is rendered from it, and `quiet` comes first so that the logger is in place before the
// rendering.
struct Fixture {
    explicit Fixture(GrayCodeType type) : configuration(configurationOf(type)), images(capture(configuration)) {}
    Log::NullLogger quiet = Log::GlobalLogger::enableFallbackLogger();
    GcpsConfiguration configuration;
    std::vector<cv::Mat> images;
};

// `bytes` is the traffic of one iteration. The pixel counter is scaled by the iterations and
// divided by the measured time: 2.304 Mpixel in 10 ms gives 230.4 Mpixel/s.
void setRates(benchmark::State& state, std::uint64_t bytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.counters["Mpixel/s"]
        = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

const char* nameOf(GrayCodeType type) { return type == GrayCodeType::Inverse ? "Inverse" : "Normalized"; }

void BM_GrayCode(benchmark::State& state)
{
    const auto type = GrayCodeType(state.range(0));
    Fixture f(type);
    for (auto _ : state)
        benchmark::DoNotOptimize(HostDecoding::decodeGrayCode(f.configuration, f.images).data);
    state.SetLabel(nameOf(type));
    // One byte per pixel for each Gray code image, plus one for the resulting code.
    setRates(state, f.configuration.numberOfGrayCodePatterns() * pixels + pixels);
}

void BM_Phase(benchmark::State& state)
{
    const auto type = GrayCodeType(state.range(0));
    Fixture f(type);
    for (auto _ : state)
        benchmark::DoNotOptimize(HostDecoding::computePhase(f.configuration, f.images).phase.data);
    state.SetLabel(nameOf(type));
    // One byte per pixel for each phase image, plus two 8-byte maps, phase and modulation: with 5
    // steps, 21 bytes per pixel.
    setRates(state, f.configuration.phaseShiftSteps() * pixels + 16 * pixels);
}

void BM_SpikeRemoval(benchmark::State& state)
{
    Fixture f(GrayCodeType::Normalized);
    // Code and phase are computed once, before the loop, so that only the correction is timed.
    const cv::Mat code = HostDecoding::decodeGrayCode(f.configuration, f.images);
    const cv::Mat phase = HostDecoding::computePhase(f.configuration, f.images).phase;
    for (auto _ : state)
        benchmark::DoNotOptimize(HostDecoding::spikeCorrection(f.configuration, code, phase).data);
    setRates(state, 9 * pixels + 8 * pixels);
}

// The whole decode of one capture into a cloud, spike removal included.
void BM_Decode(benchmark::State& state)
{
    const auto type = GrayCodeType(state.range(0));
    Fixture f(type);
    PointCloud cloud(rows, cols);
    // The grey image shares its data with the first capture image and is repeated in three
    // channels to form the colour input. This happens outside the timing, and its bytes are not in
    // the rate.
    const cv::Mat colour = f.images[0];
    cv::Mat bgr;
    cv::merge(std::vector<cv::Mat>{colour, colour, colour}, bgr);
    for (auto _ : state) {
        HostDecoding::decode(f.configuration, f.images, bgr, cloud);
        // The result goes into `cloud`, which is reused by each iteration; the clobber makes the
        // compiler treat those writes as observed.
        benchmark::ClobberMemory();
    }
    state.SetLabel(nameOf(type));
    setRates(state, f.configuration.numberOfPatterns() * pixels + sizeof(Point) * pixels);
}

// The floor: read every byte of the images once and write every byte of the cloud once, on
// `threads` threads.
void BM_Floor(benchmark::State& state)
{
    const auto type = GrayCodeType(state.range(0));
    const int threads = int(state.range(1));
    const GcpsConfiguration configuration = configurationOf(type);
    const std::size_t count = configuration.numberOfPatterns();
    // The fill touches the image memory before timing starts, so the loop does not pay for its
    // first page faults.
    std::vector<std::uint8_t> images(count * pixels, 7);
    std::vector<Point> cloud(pixels);
    for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int r = 0; r < rows; ++r) {
            // Local to the row, so threads share no sum. 32 bits suffice: one image row adds at
            // most 1920 * 255 = 489,600.
            std::uint32_t sum = 0;
            for (std::size_t k = 0; k < count; ++k) {
                // Images lie one after another: row 2 of image 1 starts at (1 * 1200 + 2) * 1920 =
                // 2,307,840.
                const std::uint8_t* line = images.data() + (k * rows + std::size_t(r)) * cols;
                for (int c = 0; c < cols; ++c)
                    sum += line[c];
            }
            Point* out = cloud.data() + std::size_t(r) * cols;
            // Storing the sum makes the result depend on the reads, so the compiler cannot drop
            // them.
            for (int c = 0; c < cols; ++c)
                out[c].z = float(sum);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(nameOf(type)) + (threads == 1 ? ", one thread" : ", all threads"));
    setRates(state, count * pixels + sizeof(Point) * pixels);
}

// What a run pays for its two fresh 64-bit working maps alone: allocation and first touch,
// which dominates the phase step on machines with slow page faults.
void BM_FreshMaps(benchmark::State& state)
{
    for (auto _ : state) {
        // The scalar fill writes each element and so forces the first touch; without it the
        // constructor would only allocate. Both maps are released at the end of each iteration.
        const cv::Mat phase(rows, cols, CV_64FC1, cv::Scalar(0.0));
        const cv::Mat modulation(rows, cols, CV_64FC1, cv::Scalar(0.0));
        benchmark::DoNotOptimize(phase.data);
        benchmark::DoNotOptimize(modulation.data);
    }
    setRates(state, 16 * pixels);
}

// Benchmark arguments are integers, so the types are passed as numbers and cast back from
// `state.range(0)`.
constexpr int normalized = int(GrayCodeType::Normalized);
constexpr int inverse = int(GrayCodeType::Inverse);

BENCHMARK(BM_GrayCode)->Arg(normalized)->Arg(inverse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phase)->Arg(normalized)->Arg(inverse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpikeRemoval)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshMaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(normalized)->Arg(inverse)->Unit(benchmark::kMillisecond);
// The second argument is the thread count. It is evaluated when the benchmark is registered,
// before main runs.
BENCHMARK(BM_Floor)
    ->Args({normalized, 1})
    ->Args({normalized, Talvo::Bench::benchThreads()})
    ->Args({inverse, 1})
    ->Args({inverse, Talvo::Bench::benchThreads()})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
