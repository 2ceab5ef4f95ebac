#include "measurement/BayerFilter.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoBench/BandwidthFloor.h>
#include <TalvoBench/BenchThreads.h>
#include <TalvoBench/SceneMeasurement.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace {

using namespace Talvo;
using Testing::Sensor;

constexpr int rows = Bench::kCaptureRows;
constexpr int cols = Bench::kCaptureCols;
constexpr std::uint64_t pixels = std::uint64_t(rows) * cols;

struct Case {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
    Sensor sensor;
};

const Case kCases[] = {
    {"Diamond/vertical/BGGR", GrayCodeType::DiamondCorrected, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"Diamond/bidirectional/BGGR", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, Sensor::BayerBGGR},
    {"Normalized/vertical/BGGR", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"Normalized/bidirectional/BGGR", GrayCodeType::Normalized, PatternDirection::Bidirectional, Sensor::BayerBGGR},
    {"Normalized/vertical/grey", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::Grey},
    {"Inverse/vertical/BGGR", GrayCodeType::Inverse, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"LGGC/vertical/BGGR", GrayCodeType::LGGC, PatternDirection::Vertical, Sensor::BayerBGGR},
};

const Testing::SyntheticRig& rig() { return Bench::captureRig(); }

const Testing::Plane& kPlane = Bench::tiltedPlane();
const Testing::Sphere kSphere{{10.0, 0.0, 560.0}, 240.0};

using Fixture = Bench::SceneMeasurement;

// The measurement of a case of one of the tables below, made on first use.
Fixture& fixture(const Case& c)
{
    static std::map<const Case*, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[&c];
    if (!slot) {
        Testing::CaptureOptions options;
        options.configuration = Testing::cameraConfiguration(c.type, c.direction);
        options.sensor = c.sensor;
        slot = std::make_unique<Fixture>(rig(), kPlane, options);
    }
    return *slot;
}

// The stage times of the decodes of a run, summed.
struct StageSums {
    GcpsMeasurementAMP::StageTimes sum;

    void add(const GcpsMeasurementAMP::StageTimes& t)
    {
        sum.fused = t.fused;
        sum.upload += t.upload;
        sum.colour += t.colour;
        sum.decode += t.decode;
        sum.spikes += t.spikes;
        sum.calibration += t.calibration;
        sum.filters += t.filters;
    }

    // The stages per decode as counters, and their total with `otherMs` against the floor of
    // the capture's bytes, measured in the same run: every image byte read once, every point
    // byte written once.
    void report(benchmark::State& state, const Fixture& f, double otherMs) const
    {
        const double n = double(state.iterations());
        const Bench::Floors floors
            = Bench::floors(std::uint64_t(f.set->bytesPerImage) * f.set->images.size(), pixels * sizeof(Point));
        state.counters["upload_ms"] = sum.upload / n;
        state.counters["colour_ms"] = sum.colour / n;
        state.counters["decode_ms"] = sum.decode / n;
        state.counters["spikes_ms"] = sum.spikes / n;
        state.counters["calib_ms"] = sum.calibration / n;
        state.counters["fused"] = sum.fused ? 1.0 : 0.0;
        Bench::reportFloors(
            state, (sum.upload + sum.colour + sum.decode + sum.spikes + sum.calibration + otherMs) / n, floors);
    }
};

// One capture decoded (and unless raw calibrated) per iteration, with the stage times and the
// floor of the same bytes as counters. Where the calibration runs in the decode's last pass
// (fused = 1), decode_ms holds that pass and calib_ms only the choice of the calibration.
void BM_Capture(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const bool raw = state.range(1) != 0;
    const int threads = int(state.range(2));
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads > 0 ? threads : Bench::benchThreads());
    Fixture& f = fixture(c);
    StageSums sums;
    for (auto _ : state) {
        f.measurement.processImages(*f.set, raw);
        sums.add(f.measurement.lastStageTimes());
    }
    sums.report(state, f, 0.0);
    state.SetLabel(std::string(c.name) + (raw ? " raw" : " calibrated") + (threads == 1 ? " 1 thread" : ""));
    omp_set_num_threads(before);
}

void captureArguments(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < int(std::size(kCases)); ++i) {
        b->Args({i, 1, 0});
        b->Args({i, 0, 0});
    }
    for (int i = 0; i < int(std::size(kCases)); ++i) {
        b->Args({i, 1, 1});
        b->Args({i, 0, 1});
    }
}

BENCHMARK(BM_Capture)->Apply(captureArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Every code type, one direction and both, as the engine runs a capture with its default
// settings: decoded, calibrated and then filtered with the filters it calls by default (the
// outlier filter at 5, no border bands, depth -0.1 to 3000 and contrast 5).
const Case kCodeTypes[] = {
    {"Basic/vertical", GrayCodeType::Basic, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"Basic/bidirectional", GrayCodeType::Basic, PatternDirection::Bidirectional, Sensor::BayerBGGR},
    {"Normalized/vertical", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"Normalized/bidirectional", GrayCodeType::Normalized, PatternDirection::Bidirectional, Sensor::BayerBGGR},
    {"Inverse/vertical", GrayCodeType::Inverse, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"Inverse/bidirectional", GrayCodeType::Inverse, PatternDirection::Bidirectional, Sensor::BayerBGGR},
    {"Diamond/vertical", GrayCodeType::DiamondCorrected, PatternDirection::Vertical, Sensor::BayerBGGR},
    {"Diamond/bidirectional", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, Sensor::BayerBGGR},
    {"LGGC/vertical", GrayCodeType::LGGC, PatternDirection::Vertical, Sensor::BayerBGGR},
};

// One raw BGGR capture of 1200 x 1920 on all threads, decoded, calibrated and filtered, per
// iteration, as the engine runs it: the stage counters of BM_Capture plus filters_ms, all of them
// against the floor. Where the decode's last pass filters the points as it writes them (every
// calibrated decode without the reflection filter), the filters are part of decode_ms and
// filters_ms is 0.
void BM_CalibratedAndFiltered(benchmark::State& state)
{
    const Case& c = kCodeTypes[state.range(0)];
    const int before = omp_get_max_threads();
    const int threads = Bench::benchThreads();
    omp_set_num_threads(threads);
    Fixture& f = fixture(c);
    const Filters::PointFilterSettings& filters = Bench::kEngineFilters;
    StageSums sums;
    for (auto _ : state) {
        f.measurement.processImages(*f.set, false, &filters);
        sums.add(f.measurement.lastStageTimes());
    }
    state.counters["filters_ms"] = sums.sum.filters / double(state.iterations());
    sums.report(state, f, sums.sum.filters);
    state.SetLabel(std::string(c.name) + " BGGR, calibrated and filtered, " + std::to_string(threads) + " threads");
    omp_set_num_threads(before);
}

BENCHMARK(BM_CalibratedAndFiltered)
    ->DenseRange(0, int(std::size(kCodeTypes)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The engine's default point filters alone, in one pass, on a full-size cloud of a plane with
// noise, holes and jumps, on all threads, each iteration on a fresh copy of the cloud (the copy is
// not timed): the filters write only the points they remove, so a cloud filtered already would
// cost less than a new one. The floor reads and writes the cloud once.
void BM_PointFilters(benchmark::State& state)
{
    const int before = omp_get_max_threads();
    const int threads = Bench::benchThreads();
    omp_set_num_threads(threads);
    PointCloud host(rows, cols);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Point& p = host(std::size_t(r), std::size_t(c));
            p = Point{float(c) * 0.2f, float(r) * 0.2f, 500.0f + next(), 4.0f + 4.0f * next(), 0xff000000u};
            const float kind = next();
            if (kind < 0.05f)
                p.x = p.y = p.z = std::nanf("");
            else if (kind < 0.07f)
                p.z += 20.0f;
        }
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud(host);
    const DeviceCloud pristine(host);
    measurement.setDeviceCloud(cloud);
    double total = 0.0;
    for (auto _ : state) {
        Parallel::copy(pristine.getImpl().cloud, cloud.getImpl().cloud);
        const auto start = std::chrono::steady_clock::now();
        const Filters::PointFilterSettings& f = Bench::kEngineFilters;
        measurement.applyPointFilters(
            f.outliers, f.outlierThreshold, f.top, f.bottom, f.left, f.right, f.minZ, f.maxZ, f.contrastThreshold);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const std::uint64_t bytes = pixels * sizeof(Point);
    Bench::reportFloors(state, total / double(state.iterations()), Bench::floors(bytes, bytes));
    state.SetLabel("1200 x 1920, outliers at 5, depth -0.1..3000, contrast 5, " + std::to_string(threads) + " threads");
    omp_set_num_threads(before);
}

BENCHMARK(BM_PointFilters)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The colour of one raw BGGR image of 1200 x 1920 on all threads. The floor reads the image
// and writes its three channels.
void BM_Bayer(benchmark::State& state)
{
    const int before = omp_get_max_threads();
    const int threads = Bench::benchThreads();
    omp_set_num_threads(threads);
    const Parallel::AcceleratorView view = Parallel::Accelerator().getDefaultView();
    DeviceImage raw(rows, cols, 1, view), colour(rows, cols, 3, view);
    std::uint8_t* const bytes = PackedBytes(*raw.data).bytes();
    for (std::uint64_t i = 0; i < pixels; ++i)
        bytes[i] = std::uint8_t((i * 2654435761u) >> 24);
    BayerFilter bayer;
    bayer.prepare(rows, cols, view);
    bayer.apply(raw, colour);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bayer.apply(raw, colour);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    Bench::reportFloors(state, total / double(state.iterations()), Bench::floors(pixels, 3 * pixels));
    state.SetLabel("1200 x 1920 BGGR, " + std::to_string(threads) + " threads");
    omp_set_num_threads(before);
}

BENCHMARK(BM_Bayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

double surfaceDistance(const Testing::Scene& scene, const Point& p)
{
    const cv::Vec3d x(p.x, p.y, p.z);
    if (const auto* plane = std::get_if<Testing::Plane>(&scene))
        return plane->normal.dot(x) - plane->distance;
    const auto& sphere = std::get<Testing::Sphere>(scene);
    return cv::norm(x - sphere.centre) - sphere.radius;
}

// Accuracy of the calibrated default capture at full size: RMS distance from the rendered
// surface, and the share of the lit surface that got a point.
void reportAccuracy(const char* name, const Testing::Scene& scene, const Testing::CaptureOptions& options)
{
    const Testing::RenderedCapture capture = Testing::renderCapture(rig(), scene, options);
    Testing::TemporaryFolder folder;
    rig().writeYaml(folder.file("calib_data.yml"));
    GcpsMeasurementAMP measurement;
    measurement.setCalibrationFile(folder.file("calib_data.yml"));
    measurement.setConfiguration(options.configuration);
    measurement.initialize(rows, cols);
    DeviceCloud cloud = measurement.allocateDeviceCloud();
    measurement.setDeviceCloud(cloud);
    ImageSet set(capture.count, cols, rows, ImageType::RAW);
    std::memcpy(set.data.get(), capture.pixels.data(), capture.pixels.size());
    measurement.processImages(set, false);
    const PointCloud points = cloud.copyToCPU();
    std::size_t lit = 0, valid = 0, far = 0;
    double squares = 0.0, squaresNear = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!capture.truth.visible[i])
            continue;
        ++lit;
        if (!std::isfinite(points(i).z))
            continue;
        ++valid;
        const double d = surfaceDistance(scene, points(i));
        squares += d * d;
        if (std::fabs(d) > 1.0)
            ++far;
        else
            squaresNear += d * d;
    }
    std::printf("%-40s lit %zu, valid %.3f %%, RMS %.4f mm, beyond 1 mm %zu (%.4f %%), RMS of the rest %.4f mm\n", name,
        lit, 100.0 * double(valid) / double(lit), std::sqrt(squares / double(valid)), far,
        100.0 * double(far) / double(lit), std::sqrt(squaresNear / double(valid - far)));
}

} // namespace

int main(int argc, char** argv)
{
    // The measurement logs its stages; nobody reads them here.
    const auto logger = Talvo::Log::GlobalLogger::enableFallbackLogger();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!std::getenv("TALVO_BENCH_NO_ACCURACY")) {
        Testing::CaptureOptions options;
        options.configuration
            = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
        reportAccuracy("Diamond BGGR, plane, noise-free", kPlane, options);
        reportAccuracy("Diamond BGGR, sphere, noise-free", kSphere, options);
        options.noise = 2.0;
        options.blur = 0.8;
        reportAccuracy("Diamond BGGR, plane, noise 2, blur 0.8", kPlane, options);
        reportAccuracy("Diamond BGGR, sphere, noise 2, blur 0.8", kSphere, options);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
