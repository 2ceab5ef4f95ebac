#include "CodeTables.h"
#include "HandScheduledTriangulation.h"
#include "ProjectorCameraCalibration.h"
#include "ProjectorCameraCalibrationAMP.h"

#include <TalvoBench/BandwidthFloor.h>

#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Array.h>
#include <TalvoParallel/ParallelForEach.h>
#include <TalvoTesting/SyntheticRig.h>

#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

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

// The codes of every row of a uni-directional frame as the decode's last pass hands them to the
// triangulation, and its constants.
struct Rows {
    Rows()
    {
        frame.calibration.prepare(Parallel::Accelerator().getDefaultView(), rows, cols);
        frame.calibration.setDeviceCloud(DeviceCloud(frame.codes));
        kernel = frame.calibration.rowTriangulation();
        for (std::uint64_t i = 0; i < points; ++i) {
            codeX[i] = frame.codes.dataPtr()[i].x;
            codeY[i] = frame.codes.dataPtr()[i].y;
        }
    }

    Frame frame{false};
    std::optional<Kernels::Triangulation> kernel;
    std::vector<float> codeX = std::vector<float>(points), codeY = std::vector<float>(points);
};

Rows& sharedRows()
{
    static Rows r;
    return r;
}

// Every row of the frame on one thread, as in the decode's last pass: `all()` computes every row,
// each into a row of the thread's own.
template <typename All> void timeRows(benchmark::State& state, const All& all)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    double milliseconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        all();
        benchmark::ClobberMemory();
        milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    omp_set_num_threads(before);
    state.counters["ms"] = milliseconds / double(state.iterations());
    state.counters["ns/point"] = 1e6 * milliseconds / double(state.iterations()) / double(points);
}

// The system's triangulation of each row, in blocks, dispatched as the decode dispatches it, so
// that it runs as the processor level's compiled code.
void BM_RowTriangulation(benchmark::State& state)
{
    Rows& f = sharedRows();
    const Kernels::Triangulation k = *f.kernel;
    const float* const codeX = f.codeX.data();
    const float* const codeY = f.codeY.data();
    timeRows(state, [&] {
        Parallel::parallelForEach(
            Parallel::Accelerator().getDefaultView(), Parallel::Extent<1>(rows), [=](Parallel::Index<1> i) {
                thread_local std::vector<float> out(3 * cols);
                const int r = i[0];
                const std::int64_t first = std::int64_t(r) * cols;
                float* const x = out.data();
                for (int c0 = 0; c0 < cols; c0 += Kernels::kRowBlock) {
                    const int n = std::min(Kernels::kRowBlock, cols - c0);
                    Kernels::triangulateBlock(
                        k, r, c0, n, codeX + first + c0, codeY + first + c0, x + c0, x + cols + c0, x + 2 * cols + c0);
                }
            });
    });
    state.SetLabel(std::string("one thread, level ") + Parallel::cpuLevelName(Parallel::activeCpuLevel()));
}

// The same rows written by hand for AVX-512, with `ways` groups of 16 points in flight; with the
// table lookup they are checked to give the system's bytes, without it (the lookup's weights in
// place of the ray) they bound the arithmetic alone.
void BM_HandScheduledRowTriangulation(benchmark::State& state)
{
    if (!Bench::handScheduledTriangulationRuns()) {
        state.SkipWithError("needs AVX-512");
        return;
    }
    const int ways = int(state.range(0));
    const bool lookup = state.range(1) != 0;
    Rows& f = sharedRows();
    if (lookup) {
        std::vector<float> mine(3 * cols), theirs(3 * cols);
        for (int r = 0; r < rows; ++r) {
            const std::int64_t first = std::int64_t(r) * cols;
            float* const m = mine.data();
            float* const t = theirs.data();
            Bench::handScheduledTriangulateRow(
                *f.kernel, r, cols, &f.codeX[first], &f.codeY[first], m, m + cols, m + 2 * cols, ways, true);
            for (int c0 = 0; c0 < cols; c0 += Kernels::kRowBlock) {
                const int n = std::min(Kernels::kRowBlock, cols - c0);
                Kernels::triangulateBlock(*f.kernel, r, c0, n, &f.codeX[first + c0], &f.codeY[first + c0], t + c0,
                    t + cols + c0, t + 2 * cols + c0);
            }
            if (std::memcmp(m, t, mine.size() * sizeof(float)) != 0) {
                state.SkipWithError(("row " + std::to_string(r) + " differs from the system's points").c_str());
                return;
            }
        }
    }
    std::vector<float> out(3 * cols);
    timeRows(state, [&] {
        float* const x = out.data();
        for (int r = 0; r < rows; ++r) {
            const std::int64_t first = std::int64_t(r) * cols;
            Bench::handScheduledTriangulateRow(
                *f.kernel, r, cols, &f.codeX[first], &f.codeY[first], x, x + cols, x + 2 * cols, ways, lookup);
        }
    });
    state.SetLabel(std::to_string(ways) + (ways == 1 ? " group" : " groups") + " of 16 points in flight, "
        + (lookup ? "the system's points" : "arithmetic alone, no table lookup") + ", one thread");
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
BENCHMARK(BM_RowTriangulation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandScheduledRowTriangulation)
    ->ArgsProduct({{1, 2, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
