// A 1200 x 1920 frame with colour and contrast saved to and loaded from a TDF file, beside a
// plain copy of a file that holds the same point bytes (x, y, z, contrast, colour). The rates
// count those bytes, so the three are comparable; each also shows its ratio to the memory floor
// of the same bytes (read once and written once on all threads).

#include <TalvoAPI/Frame.h>

#include <TalvoBench/BandwidthFloor.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace Talvo;

constexpr int rows = 1200;
constexpr int cols = 1920;
// Three coordinates, contrast and four colour bytes per point.
constexpr std::int64_t pointBytes = std::int64_t(rows) * cols * (3 * 4 + 4 + 4);

// A tilted plane some 500 mm away with sensor-like noise, a tenth of its points invalid (NaN)
// and a colour gradient: close to what a capture stores.
PointCloud sceneCloud()
{
    PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    std::uint32_t noise = 12345;
    const float nan = std::nanf("");
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const float jitter = float(noise >> 8) / float(1u << 24) - 0.5f;
            Point& p = cloud(std::size_t(r), std::size_t(c));
            if ((noise >> 4) % 10 == 0) {
                p.x = p.y = p.z = nan;
                p.setContrast(0.0f);
            } else {
                p.x = (float(c) - cols / 2.0f) * 0.25f;
                p.y = (float(r) - rows / 2.0f) * 0.25f;
                p.z = 500.0f + 0.05f * float(r) + 0.02f * float(c) + 0.1f * jitter;
                p.setContrast(0.5f + 0.4f * jitter);
            }
            p.setRgb(std::uint8_t(c * 255 / cols), std::uint8_t(r * 255 / rows), std::uint8_t(128 + 60 * jitter));
        }
    }
    return cloud;
}

struct Files {
    Testing::TemporaryFolder folder;
    std::string frame = folder.file("frame.tdf");
    std::string plain = folder.file("points.bin");
    std::string copy = folder.file("copy.bin");
};

Files& files()
{
    static Files f;
    return f;
}

Frame& sceneFrame()
{
    static Frame frame = [] {
        FrameImpl impl;
        impl.setDeviceCloud(DeviceCloud(sceneCloud()));
        return Frame(std::move(impl));
    }();
    return frame;
}

// Milliseconds since `start`, added to `total`.
void charge(double& total, std::chrono::steady_clock::time_point start)
{
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void setRate(benchmark::State& state, double milliseconds)
{
    state.SetBytesProcessed(state.iterations() * pointBytes);
    Bench::reportFloor(state, milliseconds / double(state.iterations()),
        Bench::floorMilliseconds(std::uint64_t(pointBytes), std::uint64_t(pointBytes)));
}

void BM_SaveFrame(benchmark::State& state)
{
    const Frame& frame = sceneFrame();
    double milliseconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame.save(files().frame);
        charge(milliseconds, start);
    }
    setRate(state, milliseconds);
    state.counters["file MB"] = double(std::filesystem::file_size(files().frame)) / 1e6;
}

void BM_LoadFrame(benchmark::State& state)
{
    sceneFrame().save(files().frame);
    double milliseconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Frame frame(files().frame);
        benchmark::DoNotOptimize(frame);
        charge(milliseconds, start);
    }
    setRate(state, milliseconds);
}

// The same point bytes written as one plain file, then copied: the floor of any file format.
void BM_CopyPlainFile(benchmark::State& state)
{
    {
        const PointCloud cloud = sceneFrame().getPointCloud();
        std::ofstream out(files().plain, std::ios::binary);
        out.write(reinterpret_cast<const char*>(cloud.dataPtr()), std::streamsize(cloud.size() * sizeof(Point)));
    }
    double milliseconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::filesystem::copy_file(files().plain, files().copy, std::filesystem::copy_options::overwrite_existing);
        charge(milliseconds, start);
    }
    setRate(state, milliseconds);
}

BENCHMARK(BM_SaveFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const auto logging = Talvo::Log::GlobalLogger::enableFallbackLogger();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
