// The recording check of the desktop program: talvo-frame-check reading a rendered recording of
// 10, 100 and 1000 image sets of 240 x 384 (about 1 MB a set), as the program checks a recording
// before it replays it. The check reads what the first capture reads, so its time is to stay the
// same whatever the number of sets.

#include "RenderedRecording.h"

#include <TalvoStudio/FrameCheck.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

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

} // namespace
} // namespace Talvo

BENCHMARK_MAIN();
