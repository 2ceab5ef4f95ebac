#include <TalvoBench/BandwidthFloor.h>

#include <TalvoParallel/Parallel.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
    Parallel::parallelForEach(
        Parallel::Accelerator().getDefaultView(), Parallel::Extent<1>(int(blocks)), [=](Parallel::Index<1> b) noexcept {
            const std::int64_t readFrom = reads * b[0] / blocks, readTo = reads * (b[0] + 1) / blocks;
            const std::int64_t writeFrom = writes * b[0] / blocks, writeTo = writes * (b[0] + 1) / blocks;
            std::uint64_t sum = 0;
            for (std::int64_t i = readFrom; i < readTo; ++i)
                sum += in[i];
            for (std::int64_t i = writeFrom; i < writeTo; ++i)
                out[i] = sum + std::uint64_t(i);
        });
}

// The fastest of `runs` passes, each over the next pair of `pairs` in turn.
double fastestPass(Buffers* pairs, std::size_t count, int runs)
{
    double best = 1e30;
    for (int run = 0; run < std::max(1, runs); ++run) {
        Buffers& b = pairs[std::size_t(run) % count];
        const auto start = std::chrono::steady_clock::now();
        pass(*b.source, *b.target);
        benchmark::ClobberMemory();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// "48K", "2048K", "480M" as sysfs writes cache sizes.
std::uint64_t parseSize(const std::string& text)
{
    std::size_t end = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &end);
    } catch (const std::exception&) {
        return 0;
    }
    const char unit = end < text.size() ? text[end] : ' ';
    return unit == 'K' ? value << 10 : unit == 'M' ? value << 20 : unit == 'G' ? value << 30 : value;
}

std::string readWord(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

// Pairs in the rotation: enough that the pairs passed over between two turns of the same pair
// hold a quarter more than the cache (its replacement is not strictly least-recently-used),
// at least two, and no more than the memory bound allows.
std::size_t rotationPairs(std::uint64_t pairBytes, std::uint64_t cacheBytes)
{
    const std::uint64_t others = (cacheBytes + cacheBytes / 4 + pairBytes - 1) / pairBytes;
    const std::uint64_t allowed = kMaxWorkingSetBytes / pairBytes;
    return std::size_t(std::max<std::uint64_t>(2, std::min(others + 1, allowed)));
}

} // namespace

std::uint64_t lastLevelCacheBytes()
{
    int bestLevel = 0;
    std::uint64_t bytes = 0;
    for (int index = 0;; ++index) {
        const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        const std::string level = readWord(folder + "level");
        if (level.empty())
            break;
        if (readWord(folder + "type") == "Instruction")
            continue;
        const int value = std::atoi(level.c_str());
        const std::uint64_t size = parseSize(readWord(folder + "size"));
        if (value > bestLevel && size > 0) {
            bestLevel = value;
            bytes = size;
        }
    }
    if (bytes > 0)
        return bytes;
    for (const int name : {_SC_LEVEL4_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long size = ::sysconf(name);
        if (size > 0)
            return std::uint64_t(size);
    }
    return 0;
}

double floorMilliseconds(std::uint64_t readBytes, std::uint64_t writeBytes, int runs)
{
    Buffers& b = buffers(readBytes, writeBytes);
    pass(*b.source, *b.target);
    return fastestPass(&b, 1, runs);
}

Floors floors(std::uint64_t readBytes, std::uint64_t writeBytes, int runs)
{
    Floors result;
    result.inCache = floorMilliseconds(readBytes, writeBytes, runs);
    result.lastLevelCacheBytes = lastLevelCacheBytes();
    // Without a known cache size, as large a rotation as the bound allows.
    const std::uint64_t pairBytes = 8 * std::uint64_t(wordsFor(readBytes) + wordsFor(writeBytes));
    const std::uint64_t cacheBytes = result.lastLevelCacheBytes > 0 ? result.lastLevelCacheBytes : kMaxWorkingSetBytes;
    const std::size_t count = rotationPairs(pairBytes, cacheBytes);
    static std::vector<Buffers> rotation;
    static std::uint64_t rotationRead = 0, rotationWrite = 0;
    if (rotation.size() != count || rotationRead != readBytes || rotationWrite != writeBytes) {
        // Freed before the next rotation is made, so that two never coexist.
        rotation.clear();
        const auto view = Parallel::Accelerator().getDefaultView();
        for (std::size_t i = 0; i < count; ++i)
            rotation.push_back({std::make_unique<Words>(wordsFor(readBytes), view),
                std::make_unique<Words>(wordsFor(writeBytes), view)});
        rotationRead = readBytes;
        rotationWrite = writeBytes;
    }
    // One turn untimed: every page touched, and the last pairs evicting the first.
    for (Buffers& b : rotation)
        pass(*b.source, *b.target);
    result.outOfCache = fastestPass(rotation.data(), rotation.size(), runs);
    result.workingSetBytes = pairBytes * count;
    return result;
}

void reportFloor(benchmark::State& state, double milliseconds, double floor)
{
    state.counters["floor_ms"] = floor;
    state.counters["x_floor"] = floor > 0.0 ? milliseconds / floor : 0.0;
}

void reportFloors(benchmark::State& state, double milliseconds, const Floors& floors)
{
    reportFloor(state, milliseconds, floors.inCache);
    state.counters["floor_llc_ms"] = floors.outOfCache;
    state.counters["x_floor_llc"] = floors.outOfCache > 0.0 ? milliseconds / floors.outOfCache : 0.0;
}

} // namespace Talvo::Bench
