#pragma once

#include <TalvoParallel/Array.h>

#include <bit>
#include <cstdint>
#include <type_traits>

namespace Talvo::Parallel {

// Byte `index` of an image packed four bytes to a 32-bit word: bits 8 * (index % 4) and up of
// word index / 4. The index is signed 64-bit so that index arithmetic in a kernel stays linear
// in the work item, which g++ needs to vectorise it. For images that no work item of the same dispatch writes; bytes
// are written with atomicFetchXor on their word.
template <typename Word>
requires std::is_same_v<std::remove_const_t<Word>, std::uint32_t>
inline std::uint32_t packedByte(const ArrayView<Word, 1>& words, std::int64_t index)
{
    if constexpr (std::endian::native == std::endian::little) {
        // The packing is the memory order of the bytes: one byte load, which also vectorises.
        return reinterpret_cast<const unsigned char*>(words.data())[index];
    } else {
        return (words(static_cast<int>(index >> 2)) >> (8 * (index & 3))) & 0xffu;
    }
}

} // namespace Talvo::Parallel
