/*
 * Follows freed blocks into the cache and out again, first through arrays that share the process's
 * cache and then on local caches with known contents. A kept block belongs to the cache, which may
 * free it to stay within its limits; a taken block belongs to the caller again. The tests
 * therefore delete only what take returned.
 */
#include <TalvoParallel/Array.h>
#include <TalvoParallel/BlockCache.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace Talvo::Parallel {
namespace {

using Detail::BlockCache;
using Detail::kHugePage;

// Blocks handed to a cache need this alignment, and the deletes below must repeat it to match the
// allocation.
void* block(std::size_t bytes) { return ::operator new (bytes, std::align_val_t{kHugePage}); }

TEST(BlockCache, FreedHugeArrayIsTakenAgainBySameSizeOnly)
{
    const AcceleratorView view = Accelerator().getDefaultView();
    // Sizes no other test uses, so that the process's kept blocks cannot answer for them.
    const Extent<2> size(1031, 1033);
    const void* first = nullptr;
    {
        Array<float, 2> cloud(size, view, uninitialized);
        first = cloud.data();
        cloud(1030, 1032) = 4.5f;
    }
    EXPECT_GE(Detail::hugeBlocks().bytes(), std::size_t(size.size()) * sizeof(float));
    // 1033 x 1047 elements need 4,326,204 bytes against 4,260,092 for the freed array, so the kept
    // block must not answer.
    const Array<std::int32_t, 2> other(Extent<2>(1033, 1031 + 16), view, uninitialized);
    EXPECT_NE(static_cast<const void*>(other.data()), first);
    // The same bytes in another element type take the kept block; a value-initialised array is
    // still cleared.
    const Array<std::uint32_t, 2> again(size, view);
    EXPECT_EQ(static_cast<const void*>(again.data()), first);
    EXPECT_EQ(again(1030, 1032), 0u);
}

TEST(BlockCache, KeepsAFewBlocksAndGivesTheOldestBackFirst)
{
    BlockCache cache(kHugePage);
    std::vector<void*> blocks;
    // The inclusive bound keeps one block more than fits, and a different size for each lets take
    // single one out.
    for (std::size_t k = 0; k <= BlockCache::kMaxBlocks; ++k) {
        blocks.push_back(block(4096 * (k + 1)));
        cache.keep(blocks.back(), 4096 * (k + 1));
    }
    EXPECT_EQ(cache.take(4096), nullptr) << "the oldest was freed to make room";
    for (std::size_t k = BlockCache::kMaxBlocks; k >= 1; --k)
        EXPECT_EQ(cache.take(4096 * (k + 1)), blocks[k]);
    EXPECT_EQ(cache.bytes(), 0u);
    for (std::size_t k = 1; k < blocks.size(); ++k)
        ::operator delete (blocks[k], std::align_val_t{kHugePage});
}

TEST(BlockCache, HoldsNoMoreThanItsBytes)
{
    BlockCache cache(kHugePage);
    // Never touched: only their address space is taken.
    const std::size_t big = BlockCache::kMaxBytes / 2 + kHugePage;
    // Each block is over half the limit, so either fits alone but not both. Keeping b frees a,
    // which must not be deleted here.
    void* const a = block(big);
    void* const b = block(big);
    cache.keep(a, big);
    cache.keep(b, big);
    EXPECT_EQ(cache.bytes(), big);
    EXPECT_EQ(cache.take(big), b) << "the newer block stays";
    EXPECT_EQ(cache.take(big), nullptr);
    ::operator delete (b, std::align_val_t{kHugePage});
    cache.keep(block(BlockCache::kMaxBytes + kHugePage), BlockCache::kMaxBytes + kHugePage);
    EXPECT_EQ(cache.bytes(), 0u) << "a block larger than the cache is freed at once";
}

#ifdef TALVO_PARALLEL_ASAN
TEST(BlockCache, KeptBlockStillCountsAsFreedForTheAddressSanitizer)
{
    BlockCache cache(kHugePage);
    char* const p = static_cast<char*>(block(8192));
    cache.keep(p, 8192);
    EXPECT_TRUE(__asan_address_is_poisoned(p + 100));
    EXPECT_EQ(cache.take(8192), p);
    EXPECT_FALSE(__asan_address_is_poisoned(p + 100));
    ::operator delete (p, std::align_val_t{kHugePage});
}
#endif

} // namespace
} // namespace Talvo::Parallel
