#include <TalvoParallel/Array.h>
#include <TalvoParallel/Atomic.h>
#include <TalvoParallel/ParallelForEach.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Talvo::Parallel {
namespace {

TEST(AtomicFetchXor, ReturnsTheOldWord)
{
    std::uint32_t word = 0x12345678u;
    EXPECT_EQ(atomicFetchXor(word, 0x000000ffu), 0x12345678u);
    EXPECT_EQ(word, 0x12345687u);
}

// Work items writing neighbouring bytes of one packed word, each by clearing its old byte and
// setting the new one, must not lose each other's bytes.
// The kernel is noexcept, as per-pixel kernels are: the atomics must hold in the SIMD form of
// the dispatch too.
TEST(AtomicFetchXor, PackedByteWritesOfNeighboursAllSurvive)
{
    constexpr int rows = 97;
    constexpr int cols = 203; // not a multiple of 4: words straddle rows
    constexpr int pixels = rows * cols;
    const AcceleratorView view = Accelerator().getDefaultView();
    Array<std::uint32_t, 1> words((pixels + 3) / 4, view);
    const ArrayView<std::uint32_t, 1> packed(words);
    const auto valueAt = [](int pixel, int pass) { return static_cast<std::uint32_t>((pixel * 31 + pass * 7) & 0xff); };

    for (int pass = 0; pass < 3; ++pass) {
        parallelForEach(view, Extent<2>(rows, cols), [=](Index<2> index) noexcept {
            const int pixel = index[0] * cols + index[1];
            std::uint32_t& word = packed(pixel / 4);
            const int shift = 8 * (pixel % 4);
            // An exclusive-or with 0 reads the word atomically; other items change its other bytes.
            const std::uint32_t old = (atomicFetchXor(word, 0) >> shift) & 0xffu;
            atomicFetchXor(word, old << shift);
            atomicFetchXor(word, valueAt(pixel, pass) << shift);
        });
        std::vector<std::uint32_t> host(words.size());
        copy(words, host.begin());
        for (int pixel = 0; pixel < pixels; ++pixel) {
            ASSERT_EQ((host[static_cast<std::size_t>(pixel / 4)] >> (8 * (pixel % 4))) & 0xffu, valueAt(pixel, pass))
                << "pixel " << pixel << " pass " << pass;
        }
    }
}

} // namespace
} // namespace Talvo::Parallel
