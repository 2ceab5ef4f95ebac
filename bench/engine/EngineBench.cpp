// One single capture through the camera engine, as a client makes it: the replay driver reads a
// 1200 x 1920 recording of the default patterns (the grab), the measurement uploads, decodes and
// calibrates it, the filters run, the frame is assembled and the client copies the points.
// Stage times are counters; the compute stages are set beside the floor of their bytes.
// End to end: capture() alone from an uncompressed recording, vertical and bidirectional, beside
// the sum of its stages, with the page faults per capture.
// Live capture from the same recording: frames per second as the client receives them, and the
// time per set on the grab thread beside the time per frame on the process thread, which run
// at the same time; the slower of the two sets the rate; the processor time of the process per
// frame. The replay driver's side of live
// capture alone: sets grabbed an image at a time, as the grab thread asks for them.

#include "RenderedRecording.h"
#include "engine/CameraInstance.h"

#include <TalvoBench/BandwidthFloor.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Talvo {
namespace {

// One logger for the whole program: the process takes a single primary logger.
Testing::CapturingLogger& benchLogger()
{
    static Testing::CapturingLogger instance;
    return instance;
}

struct Fixture {
    Fixture()
    {
        const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(1200, 1920);
        images = std::uint64_t(scene.capture.count) * scene.capture.rows * scene.capture.cols;
        points = std::uint64_t(scene.capture.rows) * scene.capture.cols;
        count = scene.capture.count;
        rows = scene.capture.rows;
        cols = scene.capture.cols;
        EngineTesting::writeSceneRecording(scene, path);
        engine.connectFileCamera(path);
    }

    Testing::CapturingLogger& logger = benchLogger();
    Testing::TemporaryFolder folder;
    CameraInstance engine;
    std::uint64_t images = 0;
    std::uint64_t points = 0;
    int count = 0;
    int rows = 0;
    int cols = 0;
    const std::string path = folder.file("scene.tdf");
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_SingleCapture(benchmark::State& state)
{
    Fixture& f = fixture();
    double grab = 0, upload = 0, colour = 0, decode = 0, calibrate = 0, filters = 0, frame = 0, copy = 0;
    for (auto _ : state) {
        Frame captured = f.engine.capture();
        const auto start = std::chrono::steady_clock::now();
        PointCloud cloud = captured.getPointCloud();
        copy += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(cloud.size());
        const auto& engine = f.engine.lastCaptureTimes();
        const auto stages = f.engine.lastStageTimes();
        grab += engine.grab;
        upload += stages.upload;
        colour += stages.colour;
        decode += stages.decode + stages.spikes;
        calibrate += stages.calibration;
        filters += engine.filters;
        frame += engine.frame;
    }
    const double n = double(state.iterations());
    state.counters["grab_ms"] = grab / n;
    state.counters["upload_ms"] = upload / n;
    state.counters["colour_ms"] = colour / n;
    state.counters["decode_ms"] = decode / n;
    state.counters["calib_ms"] = calibrate / n;
    state.counters["filters_ms"] = filters / n;
    state.counters["frame_ms"] = frame / n;
    state.counters["copy_ms"] = copy / n;
    // The floor of the compute stages: every image byte read once, every point byte written once.
    const double compute = (upload + colour + decode + calibrate + filters) / n;
    Bench::reportFloors(state, compute, Bench::floors(f.images, f.points * sizeof(Point)));
    state.SetLabel("Diamond, raw BGGR, multi-temperature calibration; x_floor over the compute stages");
}

BENCHMARK(BM_SingleCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The whole of camera.capture() as a client calls it, from an uncompressed recording of a plane
// seen by the rendered rig, the default code (Diamond) with vertical or with bidirectional
// stripes. Beside it the sum of the stages the capture must run (the measurement's upload,
// colour, decode, spike removal and calibration, and the filters) and the page faults of the
// process per capture. Each figure is the fastest capture of the run, with its own stages.
struct EndToEnd {
    explicit EndToEnd(PatternDirection direction)
    {
        const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(1200, 1920);
        Testing::CaptureOptions options;
        options.configuration = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, direction);
        const Testing::RenderedCapture capture
            = Testing::renderCapture(rig, Testing::Plane{cv::normalize(cv::Vec3d(0.05, -0.1, 1.0)), 560.0}, options);
        EngineTesting::writeRigRecording(rig, {EngineTesting::imagesOf(capture)}, path, 0);
        imageBytes = capture.pixels.size();
        Settings settings;
        if (direction == PatternDirection::Bidirectional) {
            settings.set(Settings::Bidirectional(true));
            settings.set("ExposureTime", "40000");
        }
        engine.setSettings(settings);
        engine.connectFileCamera(path);
    }

    Testing::CapturingLogger& logger = benchLogger();
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("plane.tdf");
    std::uint64_t imageBytes = 0;
    CameraInstance engine;
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The fastest vertical capture of this run, for the bidirectional one to compare with.
double fastestVertical = 0.0;

void BM_CaptureEndToEnd(benchmark::State& state)
{
    const bool bidirectional = state.range(0) != 0;
    static EndToEnd vertical(PatternDirection::Vertical);
    static EndToEnd both(PatternDirection::Bidirectional);
    EndToEnd& f = bidirectional ? both : vertical;
    // The first capture makes what later ones reuse.
    benchmark::DoNotOptimize(f.engine.capture());
    double best = 0.0, bestStages = 0.0, bestGrab = 0.0, total = 0.0;
    long faults = 0;
    for (auto _ : state) {
        const long faultsBefore = minorFaults();
        const auto start = std::chrono::steady_clock::now();
        {
            const Frame frame = f.engine.capture();
            benchmark::DoNotOptimize(frame.deviceCloud().isEmpty());
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        faults += minorFaults() - faultsBefore;
        const auto stages = f.engine.lastStageTimes();
        const double sum = stages.upload + stages.colour + stages.decode + stages.spikes + stages.calibration
            + stages.reflection + f.engine.lastCaptureTimes().filters;
        total += ms;
        if (best == 0.0 || ms < best) {
            best = ms;
            bestStages = sum;
            bestGrab = f.engine.lastCaptureTimes().grab;
        }
    }
    const double n = double(state.iterations());
    state.counters["best_ms"] = best;
    state.counters["stages_ms"] = bestStages;
    state.counters["x_stages"] = best / bestStages;
    // The replay driver's read of the recording, and what is neither stage nor read.
    state.counters["grab_ms"] = bestGrab;
    state.counters["rest_ms"] = best - bestStages - bestGrab;
    state.counters["mean_ms"] = total / n;
    state.counters["faults_per_capture"] = double(faults) / n;
    // The whole capture against the floor of its bytes: every image read once, the cloud written once.
    Bench::reportFloors(state, best, Bench::floors(f.imageBytes, std::uint64_t(1200) * 1920 * sizeof(Point)));
    if (!bidirectional)
        fastestVertical = best;
    else if (fastestVertical > 0.0)
        state.counters["x_vertical"] = best / fastestVertical;
    state.SetLabel(std::string(bidirectional ? "bidirectional" : "vertical")
        + " Diamond, uncompressed recording; best capture beside its stages");
}

BENCHMARK(BM_CaptureEndToEnd)
    ->ArgName("bidirectional")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The live grab thread's side alone: one set after another from the replay driver, an image at
// a time into the set's buffer, as the engine asks for them.
void BM_ReplayGrab(benchmark::State& state)
{
    Fixture& f = fixture();
    CameraFactory factory;
    std::shared_ptr<CameraDriver> driver = factory.createCamera("NetCDF");
    TSettings settings("");
    settings.addString("Camera/MeasurementFile", f.path, "");
    driver->updateSettings(settings);
    for (auto _ : state) {
        ImageSet set(f.count, f.cols, f.rows, ImageType::RAW);
        for (cv::Mat& image : set.images)
            driver->getNextImage(image, 1000);
        benchmark::DoNotOptimize(set.data.get());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.images));
    state.SetLabel(
        std::to_string(f.count) + " images of " + std::to_string(f.rows) + " x " + std::to_string(f.cols) + " per set");
}

BENCHMARK(BM_ReplayGrab)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// When the frames of a live run reached the client. Static: the callback thread may still run
// a copy of the callback after the benchmark has replaced it.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<std::chrono::steady_clock::time_point> times;
    // Processor time of the whole process at each arrival, in seconds.
    std::vector<double> cpu;
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

Arrivals& arrivals()
{
    static Arrivals instance;
    return instance;
}

void BM_Live(benchmark::State& state)
{
    Fixture& f = fixture();
    Arrivals& a = arrivals();
    const std::size_t framesPerRun = std::size_t(state.range(0));
    f.engine.setFrameCallback([&a](Frame) {
        {
            std::lock_guard<std::mutex> lock(a.mutex);
            a.times.push_back(std::chrono::steady_clock::now());
            a.cpu.push_back(processCpuSeconds());
        }
        a.condition.notify_all();
    });
    double seconds = 0.0, cpu = 0.0, grab = 0.0, process = 0.0;
    std::uint64_t frames = 0, sets = 0, processed = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(a.mutex);
            a.times.clear();
            a.cpu.clear();
        }
        f.engine.startLive();
        std::unique_lock<std::mutex> lock(a.mutex);
        a.condition.wait(lock, [&] { return a.times.size() >= framesPerRun; });
        // From the first frame on: the start of a run (threads, cloud, first set) is left out.
        seconds += std::chrono::duration<double>(a.times[framesPerRun - 1] - a.times[0]).count();
        cpu += a.cpu[framesPerRun - 1] - a.cpu[0];
        frames += framesPerRun - 1;
        lock.unlock();
        f.engine.stopLive();
        const CameraInstance::LiveTimes times = f.engine.liveTimes();
        grab += times.grabSeconds;
        sets += times.sets;
        process += times.processSeconds;
        processed += times.frames;
    }
    f.engine.setFrameCallback({});
    state.counters["live_fps"] = double(frames) / seconds;
    // Every thread of the process, the grab thread's reads of sets that are dropped included.
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / double(frames);
    state.counters["grab_ms_per_set"] = 1000.0 * grab / double(sets);
    state.counters["process_ms_per_frame"] = 1000.0 * process / double(processed);
    // Sets replaced in the mailbox before the process thread took them.
    state.counters["sets_per_frame"] = double(sets) / double(processed);
    state.SetLabel(1000.0 * grab / double(sets) > 1000.0 * process / double(processed) ? "limited by grabbing"
                                                                                       : "limited by processing");
}

BENCHMARK(BM_Live)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace Talvo

BENCHMARK_MAIN();
