// What a user would pick instead: OpenCV's structured_light GrayCodePattern decoding the same
// 1200 x 1920 plane scene that the measurement decodes, beside the measurement's own decode,
// on one thread and on all, each against both bandwidth floors of its bytes.
//
// The renderer codes only our own sequences, so OpenCV's patterns are seen through the rig the
// way the renderer sees ours: every camera pixel shows the projector pixel that lights its scene
// point (the rig's exact geometry), under the same light model and on the same raw Bayer
// sensor. OpenCV decodes raw frames as well as grey ones: each bit compares a pixel with the
// same pixel under the inverse pattern.

#include <TalvoBench/BandwidthFloor.h>
#include <TalvoBench/BenchThreads.h>
#include <TalvoBench/SceneMeasurement.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/SceneRenderer.h>

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/structured_light.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace Talvo;
using Testing::Sensor;

constexpr int rows = Bench::kCaptureRows;
constexpr int cols = Bench::kCaptureCols;
constexpr std::uint64_t pixels = std::uint64_t(rows) * cols;
constexpr Sensor kSensor = Sensor::BayerBGGR;

const Testing::SyntheticRig& rig() { return Bench::captureRig(); }

const Testing::Plane& kPlane = Bench::tiltedPlane();

Testing::CaptureOptions optionsFor(PatternDirection direction)
{
    Testing::CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, direction);
    options.sensor = kSensor;
    return options;
}

// OpenCV's pattern images for the rig's projector as the camera grabs them, with the projector
// pixel behind every camera pixel (-1 where the projector does not light the scene).
struct OpenCvScene {
    cv::Ptr<cv::structured_light::GrayCodePattern> pattern;
    std::vector<cv::Mat> images;
    std::vector<cv::Point> truth;
};

const OpenCvScene& openCvScene()
{
    static const OpenCvScene scene = [] {
        OpenCvScene s;
        const Testing::LensModel& projector = rig().projector;
        s.pattern = cv::structured_light::GrayCodePattern::create(projector.width, projector.height);
        std::vector<cv::Mat> projected;
        s.pattern->generate(projected);
        // The vertical capture's truth covers every projector row.
        const Testing::CaptureOptions options = optionsFor(PatternDirection::Vertical);
        const Testing::SceneCodes codes = Testing::renderCodes(rig(), kPlane, {0.0f, 1.0f}, {0.0f, 1.0f}, false);
        s.truth.assign(pixels, cv::Point(-1, -1));
        for (std::size_t i = 0; i < pixels; ++i) {
            if (codes.visible[i])
                s.truth[i] = cv::Point(std::clamp(int(std::floor(codes.projectorPixels[i][0])), 0, projector.width - 1),
                    std::clamp(int(std::floor(codes.projectorPixels[i][1])), 0, projector.height - 1));
        }
        for (const cv::Mat& image : projected) {
            cv::Mat grabbed(rows, cols, CV_8UC1);
            for (int r = 0; r < rows; ++r) {
                std::uint8_t* line = grabbed.ptr<std::uint8_t>(r);
                for (int c = 0; c < cols; ++c) {
                    const cv::Point p = s.truth[std::size_t(r) * cols + c];
                    const double lit = p.x < 0 ? 0.0 : image.at<std::uint8_t>(p) / 255.0;
                    const double reflectance = Testing::sceneReflectance(r, c)[Testing::bayerChannel(kSensor, r, c)];
                    line[c] = cv::saturate_cast<std::uint8_t>(
                        std::lround(reflectance * (options.ambient + options.gain * lit)));
                }
            }
            s.images.push_back(grabbed);
        }
        return s;
    }();
    return scene;
}

// The projector pixel of every camera pixel, as a user of OpenCV gets it: getProjPixel per
// pixel, (-1, -1) where it reports an error. Rows are shared among `threads` threads.
void decodeOpenCv(const OpenCvScene& scene, cv::Mat& projector, int threads)
{
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8)
    for (int r = 0; r < rows; ++r) {
        cv::Point* line = projector.ptr<cv::Point>(r);
        for (int c = 0; c < cols; ++c) {
            cv::Point p;
            line[c] = scene.pattern->getProjPixel(scene.images, c, r, p) ? cv::Point(-1, -1) : p;
        }
    }
}

// Runs `body` once per iteration and gives its mean wall time in milliseconds.
template <typename Body> double meanMilliseconds(benchmark::State& state, Body&& body)
{
    double sum = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        benchmark::ClobberMemory();
        sum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return state.iterations() > 0 ? sum / double(state.iterations()) : 0.0;
}

// The floors of a stage's bytes on `threads` threads, as counters beside the stage's time.
void reportFloors(
    benchmark::State& state, double milliseconds, std::uint64_t readBytes, std::uint64_t writeBytes, int threads)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Bench::reportFloors(state, milliseconds, Bench::floors(readBytes, writeBytes));
    omp_set_num_threads(before);
}

// Argument 1: one thread; 0: all threads.
int threadsOf(const benchmark::State& state) { return state.range(0) == 1 ? 1 : Bench::benchThreads(); }

std::string threadLabel(int threads) { return threads == 1 ? "one thread" : std::to_string(threads) + " threads"; }

void BM_OpenCvGrayCode(benchmark::State& state)
{
    const int threads = threadsOf(state);
    const OpenCvScene& scene = openCvScene();
    cv::Mat projector(rows, cols, CV_32SC2, cv::Scalar::all(0));
    const double milliseconds = meanMilliseconds(state, [&] { decodeOpenCv(scene, projector, threads); });
    // Untimed: that the scene decodes to the projector pixels the rig says.
    std::size_t lit = 0, agree = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (scene.truth[i].x < 0)
            continue;
        ++lit;
        agree += projector.ptr<cv::Point>()[i] == scene.truth[i];
    }
    state.counters["agree_%"] = lit > 0 ? 100.0 * double(agree) / double(lit) : 0.0;
    reportFloors(state, milliseconds, scene.images.size() * pixels, pixels * sizeof(cv::Point), threads);
    state.SetLabel(
        std::to_string(scene.images.size()) + " images, integer projector columns and rows, " + threadLabel(threads));
}

// The measurement's decode of the same plane from its default capture (DiamondCorrected on raw
// Bayer frames), raw (projector codes in stripe periods, spike removal included) or calibrated
// into 3-D points.
Bench::SceneMeasurement& talvoScene(PatternDirection direction)
{
    // The measurement logs its stages; nobody reads them here.
    static const Log::NullLogger quiet = Log::GlobalLogger::enableFallbackLogger();
    static std::map<PatternDirection, std::unique_ptr<Bench::SceneMeasurement>> scenes;
    auto& slot = scenes[direction];
    if (!slot)
        slot = std::make_unique<Bench::SceneMeasurement>(rig(), kPlane, optionsFor(direction));
    return *slot;
}

void BM_TalvoDecode(benchmark::State& state)
{
    const int threads = threadsOf(state);
    const auto direction = PatternDirection(state.range(1));
    const bool raw = state.range(2) != 0;
    Bench::SceneMeasurement& scene = talvoScene(direction);
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    const double milliseconds = meanMilliseconds(state, [&] { scene.measurement.processImages(*scene.set, raw); });
    omp_set_num_threads(before);
    reportFloors(state, milliseconds, std::uint64_t(scene.set->bytesPerImage) * scene.set->images.size(),
        pixels * sizeof(Point), threads);
    state.SetLabel(std::to_string(scene.set->images.size()) + " images, "
        + (direction == PatternDirection::Bidirectional ? "columns and rows" : "columns")
        + (raw ? " in stripe periods, " : " calibrated to points, ") + threadLabel(threads));
}

void talvoArguments(benchmark::internal::Benchmark* b)
{
    for (const int threads : {1, 0})
        for (const auto direction : {PatternDirection::Vertical, PatternDirection::Bidirectional})
            for (const int raw : {1, 0})
                b->Args({threads, int(direction), raw});
}

BENCHMARK(BM_OpenCvGrayCode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TalvoDecode)->Apply(talvoArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
