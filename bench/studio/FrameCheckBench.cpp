// The file checks of the desktop program. A recording: talvo-frame-check reading a rendered
// recording of 10, 100 and 1000 image sets of 240 x 384 (about 1 MB a set), as the program checks
// a recording before it replays it; the check reads what the first capture reads, so its time is
// to stay the same whatever the number of sets. A frame of 600 x 960, 2048 x 4096 and 4096 x 8192
// points as talvo-capture saves it: the checker alone reading it, the program's check (the copy,
// the read and the frame saved anew, in the checker's environment), and the program's open as near
// as a benchmark comes (that check, then the program's read of what the checker saved). Run with
// taskset -c 0 too, for one core.

#include "RenderedRecording.h"

#include <TalvoStudio/FrameCheck.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Frame.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Talvo {
namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "TalvoStudioFrameCheckBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The recordings, each written once.
const std::string& recording(int sets)
{
    static Testing::TemporaryFolder folder;
    static std::map<int, std::string> written;
    auto found = written.find(sets);
    if (found == written.end()) {
        static const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(240, 384);
        const std::string path = folder.file("recording-" + std::to_string(sets) + ".tdf");
        EngineTesting::writeSceneRecording(scene, path, sets);
        found = written.emplace(sets, path).first;
    }
    return found->second;
}

void BM_RecordingCheck(benchmark::State& state)
{
    application();
    const int sets = int(state.range(0));
    const QString path = QString::fromStdString(recording(sets));
    const FrameCheck check(FrameCheck().program(), std::chrono::minutes(10));
    for (auto _ : state) {
        // Opened and given a folder for its copy and rewrite, as the program does at each check.
        const CheckedFile opened(path, CheckedFile::Rewrite::besideCopy);
        const FrameCheck::Result result
            = check.checkRecording(&opened, nullptr, QStringLiteral("ProjectorCameraMultiTemp"));
        if (result.verdict != FrameCheck::Verdict::Readable)
            throw std::runtime_error("The check refused the recording: " + result.message.toStdString());
    }
    state.counters["MB"] = double(std::filesystem::file_size(path.toStdString())) / 1e6;
    state.SetLabel(std::to_string(sets) + " image sets of 240 x 384");
}

BENCHMARK(BM_RecordingCheck)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// A frame of rows x cols as talvo-capture saves it: a rendered recording of a sphere before a
// plane, captured through a file camera. Each made once; the recording goes once it is captured.
// With TALVO_BENCH_FRAME_FOLDER set the frames are kept in that folder and taken from there the
// next time: the large ones take minutes to make on one core.
const std::string& capturedFrame(int rows, int cols)
{
    static Testing::TemporaryFolder folder;
    static std::map<std::pair<int, int>, std::string> written;
    auto found = written.find({rows, cols});
    if (found == written.end()) {
        const std::string name = std::to_string(rows) + "x" + std::to_string(cols);
        const char* kept = std::getenv("TALVO_BENCH_FRAME_FOLDER");
        const std::string path = kept && *kept ? (std::filesystem::path(kept) / ("frame-" + name + ".tdf")).string()
                                               : folder.file("frame-" + name + ".tdf");
        if (std::filesystem::exists(path))
            return written.emplace(std::pair(rows, cols), path).first->second;
        const std::string recording = folder.file("recording-" + name + ".tdf");
        EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(rows, cols), recording);
        {
            Application api;
            Camera camera = api.createFileCamera(recording, Settings());
            camera.capture().save(path);
        }
        std::filesystem::remove(recording);
        found = written.emplace(std::pair(rows, cols), path).first;
    }
    return found->second;
}

void labelFrame(benchmark::State& state, const std::string& path)
{
    state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.SetLabel(std::to_string(state.range(0)) + " x " + std::to_string(state.range(1)));
}

// The checker alone: started on the file, read, no copy and nothing saved.
void BM_FrameCheckerRead(benchmark::State& state)
{
    application();
    const std::string& path = capturedFrame(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        QProcess checker;
        checker.start(FrameCheck().program(), {QStringLiteral("--"), QString::fromStdString(path)});
        if (!checker.waitForFinished(-1) || checker.exitStatus() != QProcess::NormalExit || checker.exitCode() != 0)
            throw std::runtime_error("The checker refused the frame: " + checker.readAllStandardError().toStdString());
    }
    labelFrame(state, path);
}

// The program's check: the checker copies the open file, reads it and saves the frame anew.
void BM_FrameCheck(benchmark::State& state)
{
    application();
    const std::string& path = capturedFrame(int(state.range(0)), int(state.range(1)));
    const FrameCheck check(FrameCheck().program(), std::chrono::minutes(10));
    for (auto _ : state) {
        const CheckedFile file(QString::fromStdString(path));
        const FrameCheck::Result result = check.check(file);
        if (result.verdict != FrameCheck::Verdict::Readable)
            throw std::runtime_error("The check refused the frame: " + result.message.toStdString());
    }
    labelFrame(state, path);
}

// The program's open: the check, then the program's read of the frame the checker saved.
void BM_FrameOpen(benchmark::State& state)
{
    application();
    const std::string& path = capturedFrame(int(state.range(0)), int(state.range(1)));
    const FrameCheck check(FrameCheck().program(), std::chrono::minutes(10));
    for (auto _ : state) {
        const CheckedFile file(QString::fromStdString(path));
        const FrameCheck::Result result = check.check(file);
        if (result.verdict != FrameCheck::Verdict::Readable)
            throw std::runtime_error("The check refused the frame: " + result.message.toStdString());
        const Frame opened(file.copyPath());
        benchmark::DoNotOptimize(opened.getPointCloud().size());
    }
    labelFrame(state, path);
}

void frameSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({600, 960})->Args({2048, 4096})->Args({4096, 8192});
    benchmark->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_FrameCheckerRead)->Apply(frameSizes);
BENCHMARK(BM_FrameCheck)->Apply(frameSizes);
BENCHMARK(BM_FrameOpen)->Apply(frameSizes);

} // namespace
} // namespace Talvo

BENCHMARK_MAIN();
