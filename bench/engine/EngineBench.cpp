// One single capture through the camera engine, as a client makes it: the replay driver reads a
// 1200 x 1920 recording of the default patterns (the grab), the measurement uploads, decodes and
// calibrates it, the filters run, the frame is assembled and the client copies the points.
// Stage times are counters; the compute stages are set beside the floor of their bytes.

#include "RenderedRecording.h"
#include "engine/CameraInstance.h"

#include <TalvoBench/BandwidthFloor.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace Talvo {
namespace {

struct Fixture {
    Fixture()
    {
        const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(1200, 1920);
        images = std::uint64_t(scene.capture.count) * scene.capture.rows * scene.capture.cols;
        points = std::uint64_t(scene.capture.rows) * scene.capture.cols;
        const std::string path = folder.file("scene.tdf");
        EngineTesting::writeSceneRecording(scene, path);
        engine.connectFileCamera(path);
    }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    CameraInstance engine;
    std::uint64_t images = 0;
    std::uint64_t points = 0;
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
    Bench::reportFloor(state, compute, Bench::floorMilliseconds(f.images, f.points * sizeof(Point)));
    state.SetLabel("Diamond, raw BGGR, multi-temperature calibration; x_floor over the compute stages");
}

BENCHMARK(BM_SingleCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace Talvo

BENCHMARK_MAIN();
