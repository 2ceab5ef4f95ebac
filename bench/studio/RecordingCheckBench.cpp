// The recording check as the program runs it: talvo-frame-check handed the open recording, which
// it copies, reads whole (every image, its calibration) and writes anew, over rendered recordings
// of 10, 100 and 1000 image sets of 240 x 384 and 100 sets of 1200 x 1920. Beside it, in the same
// run, the time to read all the images once through the recording reader the replay driver uses:
// the check is to take time linear in the bytes and at most three times that read ("x_read").

#include "RenderedRecording.h"

#include "data/RecordedImages.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Talvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Testing::TemporaryFolder& folder()
{
    static Testing::TemporaryFolder instance;
    return instance;
}

// The recordings, each written once: `sets` copies of the scene's capture at rows x cols.
const std::string& recording(int sets, int rows, int cols)
{
    static std::map<std::tuple<int, int, int>, std::string> written;
    static std::map<std::pair<int, int>, EngineTesting::RenderedScene> scenes;
    const auto key = std::tuple(sets, rows, cols);
    auto found = written.find(key);
    if (found == written.end()) {
        auto scene = scenes.find({rows, cols});
        if (scene == scenes.end())
            scene = scenes.emplace(std::pair(rows, cols), EngineTesting::renderSphereBeforePlane(rows, cols)).first;
        const std::string path = folder().file(
            "recording-" + std::to_string(sets) + "-" + std::to_string(rows) + "x" + std::to_string(cols) + ".tdf");
        EngineTesting::writeSceneRecording(scene->second, path, sets);
        found = written.emplace(key, path).first;
    }
    return found->second;
}

// The environment the program gives the checker: glibc's checking allocator where it is there.
std::vector<std::string> checkerEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    Dl_info libc{};
    if (::dladdr(reinterpret_cast<void*>(&::malloc), &libc) != 0 && libc.dli_fname != nullptr) {
        const fs::path debug = fs::path(libc.dli_fname).parent_path() / "libc_malloc_debug.so.0";
        if (fs::is_regular_file(debug)) {
            entries.push_back("LD_PRELOAD=" + debug.string());
            entries.push_back("GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.perturb=165");
        }
    }
    return entries;
}

// Runs the checker on the recording opened as descriptor 3; the seconds it took.
double runCheck(const std::string& path)
{
    const std::string checker = (fs::read_symlink("/proc/self/exe").parent_path() / CheckerProtocol::program).string();
    const std::string copy = folder().file("copy.tdf");
    const std::string rewrite = folder().file("rewrite.tdf");
    std::vector<std::string> arguments = {checker, std::string(CheckerProtocol::recordingOption), "3", copy, rewrite,
        std::string(CheckerProtocol::methodOption), "ProjectorCameraMultiTemp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    static std::vector<std::string> environment = checkerEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, checker.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("Cannot start " + checker);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != CheckerProtocol::readableExitCode)
        throw std::runtime_error("The check refused " + path);
    fs::remove(rewrite);
    return seconds;
}

// Reads every image once, in whole chunks of about 64 MiB at a time, so that each chunk is
// decoded once; the seconds it took.
double readAll(const std::string& path)
{
    const auto start = Clock::now();
    const Data::RecordedImages images(path);
    const std::uint64_t plane = images.rows() * images.cols();
    const std::uint64_t depth = images.layout().chunked ? images.layout().chunk[0] : 1;
    const std::uint64_t batch = std::max<std::uint64_t>(1, (std::uint64_t(64) << 20) / (plane * depth)) * depth;
    std::vector<std::uint8_t> pixels(std::size_t(batch * plane));
    for (std::uint64_t first = 0; first < images.count(); first += batch)
        images.read(first, std::min(batch, images.count() - first), pixels.data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RecordingCheck(benchmark::State& state)
{
    const int sets = int(state.range(0));
    const int rows = int(state.range(1));
    const int cols = int(state.range(2));
    const std::string& path = recording(sets, rows, cols);
    double checked = 0.0;
    double read = 0.0;
    for (auto _ : state) {
        const double seconds = runCheck(path);
        state.SetIterationTime(seconds);
        checked += seconds;
        read += readAll(path);
    }
    const double iterations = double(state.iterations());
    state.counters["MB"] = double(fs::file_size(path)) / 1e6;
    state.counters["read_all_s"] = read / iterations;
    state.counters["x_read"] = checked / read;
    state.counters["MB_per_s"] = double(fs::file_size(path)) / 1e6 / (checked / iterations);
    state.SetLabel(std::to_string(sets) + " image sets of " + std::to_string(rows) + " x " + std::to_string(cols));
}

BENCHMARK(BM_RecordingCheck)
    ->Args({10, 240, 384})
    ->Args({100, 240, 384})
    ->Args({1000, 240, 384})
    ->Args({100, 1200, 1920})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
} // namespace Talvo

BENCHMARK_MAIN();
