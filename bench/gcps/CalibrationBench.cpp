#include "CodeTables.h"
#include "ProjectorCameraCalibration.h"
#include "ProjectorCameraCalibrationAMP.h"

#include <TalvoBench/BandwidthFloor.h>

#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Array.h>
#include <TalvoTesting/SyntheticRig.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace {

using namespace Talvo;

constexpr int rows = 1200;
constexpr int cols = 1920;
constexpr std::uint64_t points = std::uint64_t(rows) * cols;

// One camera frame of exact codes of a tilted plane, seen by the standard rig at full size.
struct Frame {
    explicit Frame(bool bidirectional)
    {
        const CodeDescription vertical = getCodeDescription(GrayCodeType::DiamondCorrected, 0);
        const CodeDescription horizontal = getCodeDescription(GrayCodeType::DiamondCorrected, 1);
        const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
        codes = Testing::renderCodes(rig, plane, {vertical.startCode, vertical.endCode},
            {horizontal.startCode, horizontal.endCode}, bidirectional)
                    .codes;
        calibration.loadFromYaml(rig.yamlText(), true);
        calibration.setVerticalCodeRange({vertical.startCode, vertical.endCode});
        calibration.setHorizontalCodeRange({horizontal.startCode, horizontal.endCode});
        calibration.setBidirectional(bidirectional);
    }

    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(rows, cols);
    PointCloud codes;
    ProjectorCameraCalibrationAMP calibration;
};

void setPointsPerSecond(benchmark::State& state)
{
    state.counters["points/s"] = benchmark::Counter(
        double(points), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Scaling and triangulation of the device cloud in place, beside the floor of its bytes (every
// point read once and written once); the decoded codes are restored between runs outside the
// timing.
void BM_DeviceTriangulation(benchmark::State& state)
{
    Frame frame(state.range(0) != 0);
    frame.calibration.prepare(Parallel::Accelerator().getDefaultView(), rows, cols);
    const DeviceCloud pristine(frame.codes);
    DeviceCloud cloud = pristine.clone();
    frame.calibration.setDeviceCloud(cloud);
    double milliseconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Parallel::copy(pristine.getImpl().cloud, cloud.getImpl().cloud);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        frame.calibration.calibrate();
        benchmark::ClobberMemory();
        milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    setPointsPerSecond(state);
    const std::uint64_t bytes = points * sizeof(Point);
    Bench::reportFloors(state, milliseconds / double(state.iterations()), Bench::floors(bytes, bytes));
    state.SetLabel(state.range(0) ? "bidirectional" : "uni-directional");
}

// The same frame on the host, one thread, for comparison.
void BM_HostTriangulation(benchmark::State& state)
{
    Frame frame(false);
    ProjectorCameraCalibration& host = frame.calibration;
    host.ProjectorCameraCalibration::prepare(-1, -1);
    PointCloud cloud(rows, cols);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy_n(frame.codes.dataPtr(), points, cloud.dataPtr());
        host.setPointCloud(cloud);
        state.ResumeTiming();
        host.ProjectorCameraCalibration::computePoints();
        benchmark::ClobberMemory();
    }
    setPointsPerSecond(state);
}

// Building both undistortion tables, once per preparation.
void BM_PrepareTables(benchmark::State& state)
{
    Frame frame(false);
    for (auto _ : state)
        frame.calibration.prepare(Parallel::Accelerator().getDefaultView(), rows, cols);
    state.counters["pixels/s"] = benchmark::Counter(
        double(points + 912 * 1140), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

BENCHMARK(BM_DeviceTriangulation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostTriangulation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareTables)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The calibration logs its timings; nobody reads them here.
    const auto logger = Talvo::Log::GlobalLogger::enableFallbackLogger();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
