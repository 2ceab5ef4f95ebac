// Run on a display: xvfb-run -a -s "-screen 0 1280x1024x24" bin/TalvoViewerBench
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoViewer/TalvoViewer.h>
#include <TalvoViewerTesting/OffscreenSurface.h>

#include <benchmark/benchmark.h>

#include <QOpenGLExtraFunctions>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Talvo::DeviceCloud;
using Talvo::TalvoViewer;
using Talvo::Testing::OffscreenSurface;

constexpr int kRows = 1200;
constexpr int kCols = 1920;
constexpr std::int64_t kBytes = std::int64_t(kRows) * kCols * sizeof(Talvo::Point);

// The visualiser's window size, and the test pattern as the cloud: every point valid.
struct Scene {
    Scene() : surface(800, 600), ball(std::make_shared<TTrackBall>())
    {
        viewer.setTrackBall(ball);
        viewer.initialize(&surface);
        viewer.resize(800, 600);
        viewer.setupInitialCloud();
        viewer.initializeView();
        cloud = viewer.getVertices();
    }
    ~Scene() { viewer.uninitialize(); }

    // One frame, finished.
    void frame()
    {
        surface.makeSurfaceCurrent();
        viewer.paint();
        surface.surfaceContext()->functions()->glFinish();
        surface.doneSurfaceCurrent();
    }

    OffscreenSurface surface;
    std::shared_ptr<TTrackBall> ball;
    TalvoViewer viewer;
    DeviceCloud cloud;
};

void reportFrames(benchmark::State& state)
{
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The view redrawn while the cloud stays: a mouse drag.
void BM_DrawUnchanged(benchmark::State& state)
{
    Scene scene;
    scene.viewer.enableMeshing(state.range(0) != 0);
    scene.frame();
    for (auto _ : state)
        scene.frame();
    reportFrames(state);
    state.SetLabel(state.range(0) != 0 ? "triangles" : "points");
}
BENCHMARK(BM_DrawUnchanged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new frame from the producer every time: the upload and the drawing.
void BM_DrawChanged(benchmark::State& state)
{
    Scene scene;
    scene.frame();
    for (auto _ : state) {
        scene.cloud.markModified();
        scene.frame();
    }
    reportFrames(state);
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_DrawChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The upload alone, the way the viewer makes it, into a buffer of its own.
void BM_BufferUpload(benchmark::State& state)
{
    Scene scene;
    scene.surface.makeSurfaceCurrent();
    QOpenGLExtraFunctions* gl = scene.surface.surfaceContext()->extraFunctions();
    GLuint buffer = 0;
    gl->glGenBuffers(1, &buffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const void* points = scene.cloud.getImpl().cloud.data();
    gl->glBufferData(GL_ARRAY_BUFFER, kBytes, points, GL_STREAM_DRAW);
    gl->glFinish();
    for (auto _ : state) {
        gl->glBufferSubData(GL_ARRAY_BUFFER, 0, kBytes, points);
        gl->glFinish();
    }
    gl->glDeleteBuffers(1, &buffer);
    scene.surface.doneSurfaceCurrent();
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_BufferUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one thread copying the same bytes in host memory.
void BM_PlainCopy(benchmark::State& state)
{
    std::vector<char> from(std::size_t(kBytes), 1);
    std::vector<char> to(std::size_t(kBytes), 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), std::size_t(kBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
