/*
 * Checks that packedByte numbers bytes from the lowest byte of each 32-bit word upwards, both over
 * a whole view and over a section of it.
 */
#include <TalvoParallel/PackedBytes.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Talvo::Parallel {
namespace {

TEST(PackedByte, ReadsTheBytesInPackingOrder)
{
    // Low byte first, so byte 0 is 0x01 and byte 8 is 0xa9; the last word adds zero bytes.
    const std::vector<std::uint32_t> host = {0x04030201u, 0x08070605u, 0xdccbbaa9u, 0x000000ffu};
    const Array<std::uint32_t, 1> words(Extent<1>(4), host.begin(), host.end(), Accelerator().getDefaultView());
    const ArrayView<const std::uint32_t, 1> view(words);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(packedByte(view, i), (host[i / 4] >> (8 * (i % 4))) & 0xffu) << "byte " << i;
    }

    // Sections start at their own first word.
    const ArrayView<const std::uint32_t, 1> tail = view.section(Index<1>(2), Extent<1>(2));
    EXPECT_EQ(packedByte(tail, 0), 0xa9u);
    EXPECT_EQ(packedByte(tail, 3), 0xdcu);
    EXPECT_EQ(packedByte(tail, 4), 0xffu);
}

} // namespace
} // namespace Talvo::Parallel
