#include <TalvoBench/BenchThreads.h>
#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/LogEncryption.h>
#include <TalvoCommon/Logger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Logging = Talvo::Configuration::Logging;

namespace {

// A record the size of a typical camera log line.
const std::string text = "Frame 1234 decoded: 1920 x 1200 points, 87.3 % valid, exposure 12000 us, gain 1.0";

// The logger's folder, inside a temporary folder that lives as long as the program.
fs::path benchFolder()
{
    static const Talvo::Testing::TemporaryFolder folder;
    return folder.path() / "log";
}

std::unique_ptr<Talvo::Log::Logger> makeLogger()
{
    Logging config;
    config.set(Logging::File::Directory(benchFolder().string()));
    config.set(Logging::File::MaxFileSizeMB(100));
    config.set(Logging::File::RotationCount(1));
    return std::make_unique<Talvo::Log::Logger>(config);
}

std::unique_ptr<Talvo::Log::Logger> shared;

void startShared(const benchmark::State&) { shared = makeLogger(); }

void stopShared(const benchmark::State&)
{
    shared.reset();
    fs::remove_all(benchFolder());
}

// Each call is timed on its own: the caller's cost, whether the record was queued or, with
// the queue full, dropped. Records per second and the per-call percentiles are per thread,
// averaged over the threads.
void addMessageFromThreads(benchmark::State& state)
{
    std::vector<double> nanoseconds;
    nanoseconds.reserve(1 << 20);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const auto start = std::chrono::steady_clock::now();
            shared->addMessage(Talvo::Log::Level::Debug, __FILE__, __LINE__, text);
            const auto end = std::chrono::steady_clock::now();
            nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
    if (nanoseconds.empty())
        return;
    const auto at = [&](double fraction) {
        auto nth
            = nanoseconds.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(nanoseconds.size() - 1));
        std::nth_element(nanoseconds.begin(), nth, nanoseconds.end());
        return *nth;
    };
    state.counters["median_ns"] = benchmark::Counter(at(0.5), benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
}
BENCHMARK(addMessageFromThreads)
    ->Threads(Talvo::Bench::benchThreads())
    ->Setup(startShared)
    ->Teardown(stopShared)
    ->UseRealTime();

// What the writer sustains: format, encrypt, Base64 and write, measured from a full queue of
// records to the flushed file. Offered faster than this, the newest records are dropped.
void writerThroughput(benchmark::State& state)
{
    auto logger = makeLogger();
    for (auto _ : state) {
        for (int i = 0; i < 8000; ++i)
            logger->addMessage(Talvo::Log::Level::Debug, __FILE__, __LINE__, text);
        logger->flush();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 8000);
    logger.reset();
    fs::remove_all(benchFolder());
}
BENCHMARK(writerThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encryption alone, for comparison with the writer.
void encryptRecord(benchmark::State& state)
{
    const auto& cipher = Talvo::Encryption::getDefaultSymmetricCipher();
    const Talvo::LogEncryptor encryptor(cipher, Talvo::Encryption::getHardcodedSymmetricKey(cipher));
    const Talvo::Base64Encoding base64;
    const std::string record = "[2020-03-05 14:07:09.123] [D] [4711] [TalvoAPI/src/Camera.cpp:28] " + text + "\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(encryptor.encrypt(record, base64));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(encryptRecord);

} // namespace

BENCHMARK_MAIN();
