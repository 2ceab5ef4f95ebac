#include <TalvoBench/BandwidthFloor.h>

#include <TalvoParallel/Parallel.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace Talvo::Bench {
namespace {

using Words = Parallel::Array<std::uint64_t, 1>;

// Words of at least `bytes` bytes; rank-1 extents count in int.
int wordsFor(std::uint64_t bytes) { return int(std::max<std::uint64_t>(1, (bytes + 7) / 8)); }

struct Buffers {
    std::unique_ptr<Words> source;
    std::unique_ptr<Words> target;
};

Buffers& buffers(std::uint64_t readBytes, std::uint64_t writeBytes)
{
    static Buffers kept;
    const auto view = Parallel::Accelerator().getDefaultView();
    if (!kept.source || kept.source->getExtent()[0] != wordsFor(readBytes))
        kept.source = std::make_unique<Words>(wordsFor(readBytes), view);
    if (!kept.target || kept.target->getExtent()[0] != wordsFor(writeBytes))
        kept.target = std::make_unique<Words>(wordsFor(writeBytes), view);
    return kept;
}

// One pass: the buffers are split into the same number of blocks, and each work item reads its
// block of the source and writes its block of the target with a value that depends on what it
// read, so that neither side can be left out.
void pass(const Words& source, Words& target)
{
    const std::int64_t reads = source.getExtent()[0];
    const std::int64_t writes = target.getExtent()[0];
    const std::int64_t blocks = std::clamp<std::int64_t>(std::max(reads, writes) / 32768, 1, 1 << 20);
    const std::uint64_t* const in = source.data();
    std::uint64_t* const out = target.data();
    Parallel::parallelForEach(Parallel::Accelerator().getDefaultView(), Parallel::Extent<1>(int(blocks)),
        [=](Parallel::Index<1> b) noexcept {
            const std::int64_t readFrom = reads * b[0] / blocks, readTo = reads * (b[0] + 1) / blocks;
            const std::int64_t writeFrom = writes * b[0] / blocks, writeTo = writes * (b[0] + 1) / blocks;
            std::uint64_t sum = 0;
            for (std::int64_t i = readFrom; i < readTo; ++i)
                sum += in[i];
            for (std::int64_t i = writeFrom; i < writeTo; ++i)
                out[i] = sum + std::uint64_t(i);
        });
}

} // namespace

double floorMilliseconds(std::uint64_t readBytes, std::uint64_t writeBytes, int runs)
{
    Buffers& b = buffers(readBytes, writeBytes);
    pass(*b.source, *b.target);
    double best = 1e30;
    for (int run = 0; run < std::max(1, runs); ++run) {
        const auto start = std::chrono::steady_clock::now();
        pass(*b.source, *b.target);
        benchmark::ClobberMemory();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void reportFloor(benchmark::State& state, double milliseconds, double floor)
{
    state.counters["floor_ms"] = floor;
    state.counters["x_floor"] = floor > 0.0 ? milliseconds / floor : 0.0;
}

} // namespace Talvo::Bench
