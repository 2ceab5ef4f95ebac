// A 1200 x 1920 frame with colour, contrast and its 11 raw images saved to and loaded from a
// TDF file, beside a plain copy of a file that holds the same point bytes (x, y, z, contrast,
// colour) and beside the shuffle and deflate (level 7) of the bytes a save stores, on one
// thread: what a save took before its chunks were filtered on all threads. The rates count the
// point bytes, so the runs are comparable; each also shows its ratio to the memory floor of the
// same bytes (read once and written once on all threads). The load reads the points only, as
// the frame reader does. The thread count is the compute layer's (OMP_NUM_THREADS).

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include <TalvoBench/BandwidthFloor.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>
#include <omp.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Talvo;

constexpr int rows = 1200;
constexpr int cols = 1920;
constexpr int imageCount = 11;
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

// Stripe patterns of falling period under the scene's shading and sensor noise.
std::shared_ptr<ImageSet> sceneImages()
{
    auto set = std::make_shared<ImageSet>(imageCount, cols, rows, ImageType::GRAY);
    std::uint32_t noise = 777;
    for (int i = 0; i < imageCount; ++i) {
        const int period = std::max(4, 1024 >> i);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const int shade = 60 + (r + c) * 100 / (rows + cols);
                const int stripe = (c / (period / 2)) % 2 == 0 ? shade + 90 : shade;
                set->data[(std::size_t(i) * rows + std::size_t(r)) * cols + std::size_t(c)]
                    = std::uint8_t(std::min(255, stripe + int(noise >> 29)));
            }
        }
    }
    return set;
}

Frame& sceneFrame()
{
    static Frame frame = [] {
        FrameImpl impl;
        impl.setDeviceCloud(DeviceCloud(sceneCloud()));
        impl.setImageSet(sceneImages());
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
    state.counters["threads"] = omp_get_max_threads();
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

// The variables a save stores, as the writer lays them out.
std::vector<std::vector<std::uint8_t>> storedBytes(std::size_t& elementSizeOfFirstTwo)
{
    const PointCloud cloud = sceneFrame().getPointCloud();
    const std::size_t n = cloud.size();
    std::vector<float> xyz(n * 3);
    std::vector<float> contrast(n);
    std::vector<std::uint8_t> colours(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = cloud.dataPtr()[i];
        xyz[i * 3] = p.x;
        xyz[i * 3 + 1] = p.y;
        xyz[i * 3 + 2] = p.z;
        contrast[i] = p.contrast;
        colours[i * 4] = p.red();
        colours[i * 4 + 1] = p.green();
        colours[i * 4 + 2] = p.blue();
        colours[i * 4 + 3] = std::uint8_t(p.rgba >> 24);
    }
    const auto bytesOf = [](const auto& values) {
        const auto* begin = reinterpret_cast<const std::uint8_t*>(values.data());
        return std::vector<std::uint8_t>(begin, begin + values.size() * sizeof(values[0]));
    };
    const auto& images = *sceneFrame().getImpl().getImageSet();
    elementSizeOfFirstTwo = sizeof(float);
    return {bytesOf(xyz), bytesOf(contrast), colours,
        std::vector<std::uint8_t>(images.data.get(), images.data.get() + std::size_t(imageCount) * rows * cols)};
}

// HDF5's shuffle filter and its deflate at level 7 over one variable's bytes, whole.
std::vector<std::uint8_t> shuffleDeflate(const std::vector<std::uint8_t>& in, std::size_t elementSize)
{
    std::vector<std::uint8_t> shuffled(in.size());
    const std::size_t n = in.size() / elementSize;
    for (std::size_t k = 0; k < elementSize; ++k)
        for (std::size_t i = 0; i < n; ++i)
            shuffled[k * n + i] = in[i * elementSize + k];
    uLongf length = compressBound(uLong(in.size()));
    std::vector<std::uint8_t> out(length);
    compress2(out.data(), &length, shuffled.data(), uLong(shuffled.size()), 7);
    out.resize(length);
    return out;
}

// HDF5's shuffle and deflate filters over the same bytes, one variable after another on one
// thread.
void BM_ShuffleDeflateOneThread(benchmark::State& state)
{
    std::size_t floatSize = 0;
    const auto variables = storedBytes(floatSize);
    double milliseconds = 0.0;
    std::size_t stored = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        stored = 0;
        for (std::size_t v = 0; v < variables.size(); ++v)
            stored += shuffleDeflate(variables[v], v < 2 ? floatSize : 1).size();
        charge(milliseconds, start);
    }
    setRate(state, milliseconds);
    state.counters["file MB"] = double(stored) / 1e6;
}

// Inflating and unshuffling the largest chunk a save stores (the contrast, one chunk of the
// whole frame), on one thread: a zlib stream inflates only from its start, so no load can be
// faster than this.
void BM_InflateLargestChunkOneThread(benchmark::State& state)
{
    std::size_t floatSize = 0;
    const std::vector<std::uint8_t> contrast = storedBytes(floatSize)[1];
    const std::size_t n = contrast.size() / floatSize;
    const std::vector<std::uint8_t> deflated = shuffleDeflate(contrast, floatSize);
    double milliseconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> inflated(contrast.size());
        uLongf size = uLongf(inflated.size());
        uncompress(inflated.data(), &size, deflated.data(), uLong(deflated.size()));
        std::vector<std::uint8_t> out(inflated.size());
        for (std::size_t k = 0; k < floatSize; ++k)
            for (std::size_t i = 0; i < n; ++i)
                out[i * floatSize + k] = inflated[k * n + i];
        benchmark::DoNotOptimize(out.data());
        charge(milliseconds, start);
    }
    setRate(state, milliseconds);
    state.counters["chunk MB"] = double(contrast.size()) / 1e6;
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
BENCHMARK(BM_ShuffleDeflateOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateLargestChunkOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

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
