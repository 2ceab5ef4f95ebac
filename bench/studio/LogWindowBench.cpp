// The log window under load: records per second appended to the table (100,000 per run, the
// GUI's events processed every 1000 records as the event loop would), and the time to repaint
// and scroll a window that already holds 100,000 rows. Runs on the offscreen platform.

#include <TalvoStudio/LogWidget.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTableWidget>

#include <cstdlib>
#include <memory>

namespace {

constexpr int records = 100000;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "TalvoStudioLogWindowBench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::unique_ptr<TalvoQt::LogWidget> shownWindow()
{
    auto window = std::make_unique<TalvoQt::LogWidget>();
    window->resize(1290, 212);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

void fill(TalvoQt::LogWidget& window, int count)
{
    const QString text = "Grabbed image 12 of 16 in 8.3 ms, exposure 10000 us";
    for (int i = 0; i < count; ++i) {
        window.addToLog(TalvoQt::LogEvent(Talvo::Log::Severity(i % 5), text));
        if (i % 1000 == 999)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

void AppendRecords(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        state.PauseTiming();
        auto window = shownWindow();
        state.ResumeTiming();
        fill(*window, records);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records/s"] = benchmark::Counter(double(state.iterations() * records), benchmark::Counter::kIsRate);
}
BENCHMARK(AppendRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void RepaintFullWindow(benchmark::State& state)
{
    application();
    auto window = shownWindow();
    fill(*window, records);
    QTableWidget* table = window->findChild<QTableWidget*>("tableWidget");
    QScrollBar* bar = table->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        // Jump somewhere else in the log and draw it, as a user dragging the scroll bar would.
        bar->setValue((step++ * 7919) % (bar->maximum() + 1));
        table->viewport()->repaint();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(RepaintFullWindow)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
