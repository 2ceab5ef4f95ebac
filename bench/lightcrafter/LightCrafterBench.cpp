// A pattern-sequence set-up against the simulated controller (which answers at once), so the
// figures are the driver's own cost: reports per set-up, and time per report with the
// validation pause left out (the "driver" runs) or at its 10 ms (what a capture waits).
#include <LightCrafter/LightCrafter4500.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SimulatedHidBackend.h>

#include <benchmark/benchmark.h>

namespace {

void setUpSequence(benchmark::State& state, std::chrono::milliseconds pause)
{
    Talvo::Testing::CapturingLogger logger;
    Talvo::Testing::SimulatedControllers controllers;
    Talvo::ProjectorTiming timing;
    timing.validationPause = pause;
    Talvo::LightCrafter4500 projector(timing);
    projector.connect();
    auto& controller = controllers.controller();
    const int sequence = static_cast<int>(state.range(0));

    std::size_t reports = 0;
    for (auto _ : state) {
        controller.clearLog();
        projector.setupPatternSequence(sequence);
        reports += controller.reportCount();
    }
    state.counters["reports"] = benchmark::Counter(double(reports), benchmark::Counter::kAvgIterations);
    state.counters["per_report"]
        = benchmark::Counter(double(reports), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("sequence " + std::to_string(sequence));
}

void BM_SetupPatternSequenceDriver(benchmark::State& state) { setUpSequence(state, std::chrono::milliseconds(0)); }

void BM_SetupPatternSequenceWithPause(benchmark::State& state) { setUpSequence(state, std::chrono::milliseconds(10)); }

} // namespace

BENCHMARK(BM_SetupPatternSequenceDriver)->Arg(4)->Arg(6)->Arg(32)->UseRealTime();
BENCHMARK(BM_SetupPatternSequenceWithPause)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
