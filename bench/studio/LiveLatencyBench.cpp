// The desktop program's GUI thread while a 1200 x 1920 live stream runs through the camera
// controller from a rendered recording: a 5 ms timer on the GUI thread stands for the window's
// own events, and how late it fires over 200 live frames (worst, 99th percentile, median) shows
// how much of each frame's hand-over the GUI thread does. The live frames reach a receiver on
// the GUI thread as the main window's 3D view gets them. Runs on Qt's offscreen platform.

#include "RenderedRecording.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/ReplayCamera.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace Talvo {
namespace {

constexpr int rows = 1200;
constexpr int cols = 1920;
constexpr int liveFrames = 200;
constexpr int tickMilliseconds = 5;

// Runs the event loop, as the program's own loop runs, until the condition holds; false after
// `milliseconds`. The condition is looked at every 10 ms.
bool runUntil(const std::function<bool()>& condition, int milliseconds)
{
    if (condition())
        return true;
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    bool held = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        held = condition();
        if (held || waited.elapsed() > milliseconds)
            loop.quit();
    });
    check.start(10);
    loop.exec();
    return held;
}

// The program around the controller: the camera API, the Studio with its settings store in a
// temporary folder, the recording as a listed file camera, and a controller connected to it.
struct Program {
    Testing::TemporaryFolder home;
    std::string path = home.file("scene.tdf");
    int argc = 1;
    char name[32] = "TalvoStudioLiveLatencyBench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<Application> api;
    std::unique_ptr<Studio> studio;
    Camera fileCamera;
    std::unique_ptr<TalvoInterface> controller;

    Program()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        {
            const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(rows, cols);
            EngineTesting::writeSceneRecording(scene, path);
        }
        api = std::make_unique<Application>();
        studio = std::make_unique<Studio>(api.get(), argc, argv);
        studio->setExceptionPresenter([](const QString& text) { std::cerr << text.toStdString() << '\n'; });
        studio->appSettings()->saveSettings(replaySettings(path));
        // Held here, so the listed camera stays connected.
        fileCamera = api->createFileCamera(path, replaySettings(path));
        controller = std::make_unique<TalvoInterface>(api.get(), nullptr);
        controller->setProgramFolder(QStringLiteral(TALVO_DRIVER_FOLDER));
        controller->connectCamera(api->defaultComputeDevice());
        if (!runUntil([&] { return controller->status().available; }, 60000))
            throw std::runtime_error("The replay camera did not connect");
    }

    ~Program()
    {
        controller.reset();
        fileCamera = Camera();
        studio.reset();
        api.reset();
    }
};

Program& program()
{
    static Program instance;
    return instance;
}

// CPU time of the calling thread.
double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

// A precise timer on the GUI thread, every `tickMilliseconds` from construction, that notes how
// late each tick comes: the time since the tick before, less the interval. A tick is noted when
// `counting` held at the tick before it.
class TickLateness {
public:
    TickLateness(std::function<bool()> counting, std::size_t expected)
    {
        lateness.reserve(expected);
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(tickMilliseconds);
        QObject::connect(&timer, &QTimer::timeout, [this, counting = std::move(counting)] {
            const Clock::time_point now = Clock::now();
            if (measuring)
                lateness.push_back(std::max(
                    0.0, std::chrono::duration<double, std::milli>(now - previous).count() - tickMilliseconds));
            measuring = counting();
            previous = now;
        });
        timer.start();
    }

    std::size_t noted() const { return lateness.size(); }

    // Ends the ticks; the lateness of each noted one, in milliseconds.
    std::vector<double> stop()
    {
        timer.stop();
        return lateness;
    }

private:
    using Clock = std::chrono::steady_clock;
    QTimer timer;
    std::vector<double> lateness;
    Clock::time_point previous;
    bool measuring = false;
};

void BM_GuiLatencyDuringLive(benchmark::State& state)
{
    Program& p = program();
    TalvoInterface& controller = *p.controller;
    std::vector<double> late, worstRuns, p99Runs, medianRuns, rates, guiRuns;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        // The 3D view's side of a live frame: it keeps the newest cloud.
        QObject window;
        DeviceCloud shown;
        int frames = 0;
        Clock::time_point first, last;
        QObject::connect(
            &controller, &TalvoInterface::deviceCloudUpdated, &window,
            [&](const DeviceCloud& cloud) {
                shown = cloud;
                const Clock::time_point now = Clock::now();
                if (frames == 0)
                    first = now;
                last = now;
                ++frames;
            },
            Qt::QueuedConnection);

        FrameSpec spec;
        spec.live = true;
        spec.exposureTime = 16667;
        controller.measure(spec);
        if (!runUntil([&] { return !controller.isBusy() && controller.status().live; }, 60000)) {
            state.SkipWithError("Live capture did not start");
            return;
        }
        // The frame of the single capture before live is not counted.
        runUntil([&] { return frames > 0; }, 60000);
        frames = 0;

        // Counted from the first live frame on.
        TickLateness timer([&] { return frames > 0; }, liveFrames * 100);
        const double cpuBefore = threadCpuMilliseconds();
        const bool complete = runUntil([&] { return frames >= liveFrames; }, 600000);
        const double guiCpu = threadCpuMilliseconds() - cpuBefore;
        const std::vector<double> lateness = timer.stop();
        const int counted = frames;
        const double seconds = std::chrono::duration<double>(last - first).count();

        controller.stopLive();
        runUntil([&] { return !controller.isBusy() && !controller.status().live; }, 60000);
        // A frame that was on its way when live stopped.
        runUntil([] { return false; }, 200);
        QObject::disconnect(&controller, &TalvoInterface::deviceCloudUpdated, &window, nullptr);
        if (!complete) {
            state.SkipWithError("Fewer live frames than asked for");
            return;
        }
        worstRuns.push_back(lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
        p99Runs.push_back(percentile(lateness, 0.99));
        medianRuns.push_back(percentile(lateness, 0.5));
        guiRuns.push_back(guiCpu / double(counted));
        rates.push_back(seconds > 0.0 ? double(counted - 1) / seconds : 0.0);
        late.insert(late.end(), lateness.begin(), lateness.end());
    }
    // Each figure the best run's, as the machine is shared.
    state.counters["worst_ms"] = *std::min_element(worstRuns.begin(), worstRuns.end());
    state.counters["p99_ms"] = *std::min_element(p99Runs.begin(), p99Runs.end());
    state.counters["median_ms"] = *std::min_element(medianRuns.begin(), medianRuns.end());
    state.counters["live_fps"] = *std::max_element(rates.begin(), rates.end());
    // What the GUI thread spends per live frame, the 5 ms timer's own ticks included.
    state.counters["gui_cpu_ms_per_frame"] = *std::min_element(guiRuns.begin(), guiRuns.end());
    state.counters["ticks"] = double(late.size()) / double(state.iterations());
    state.SetLabel("1200 x 1920 replay, 200 live frames per run, 5 ms timer on the GUI thread; best run");
}

BENCHMARK(BM_GuiLatencyDuringLive)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The same timer with the camera connected but not live: how late the machine's own load
// makes it, to set beside the figures above.
void BM_GuiLatencyIdle(benchmark::State& state)
{
    program();
    constexpr std::size_t ticks = 2000;
    std::vector<double> worstRuns, p99Runs, medianRuns;
    for (auto _ : state) {
        TickLateness timer([] { return true; }, ticks);
        runUntil([&] { return timer.noted() >= ticks; }, 600000);
        const std::vector<double> lateness = timer.stop();
        worstRuns.push_back(*std::max_element(lateness.begin(), lateness.end()));
        p99Runs.push_back(percentile(lateness, 0.99));
        medianRuns.push_back(percentile(lateness, 0.5));
    }
    state.counters["worst_ms"] = *std::min_element(worstRuns.begin(), worstRuns.end());
    state.counters["p99_ms"] = *std::min_element(p99Runs.begin(), p99Runs.end());
    state.counters["median_ms"] = *std::min_element(medianRuns.begin(), medianRuns.end());
    state.SetLabel("2000 ticks of the 5 ms timer, camera connected, no live; best run");
}

BENCHMARK(BM_GuiLatencyIdle)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace Talvo

BENCHMARK_MAIN();
