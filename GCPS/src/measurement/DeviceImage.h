#pragma once

#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/Array.h>

#include <bit>
#include <cstdint>
#include <memory>

namespace Talvo {

class ImageSet;

namespace Detail {
// The words of a packed byte image: byte k lives in bits 8 * (k % 4) of word k / 4.
using PackedWords = Parallel::Array<std::uint32_t, 1>;
// A packed array of `bytes` bytes on `view`; ArgumentOutOfRangeException beyond the runtime's reach.
std::shared_ptr<PackedWords> allocatePackedBytes(std::uint64_t bytes, const Parallel::AcceleratorView& view);
} // namespace Detail

// One image in device memory: rows x cols pixels of `channels` bytes (1 grey or raw Bayer, 3
// red, green, blue), four bytes to a 32-bit word. Channel ch of pixel (r, c) is byte
// (r * cols + c) * channels + ch.
class DeviceImage {
public:
    DeviceImage(std::uint32_t rows, std::uint32_t cols, std::uint32_t channels, const Parallel::AcceleratorView& view);

    std::shared_ptr<Detail::PackedWords> data;
    std::uint32_t rows;
    std::uint32_t cols;
    std::uint32_t channels;
};

// The images of one capture as the kernels read them: pixel (r, c) of image k is byte
// (k * rows + r) * cols + c, the layout of an 8-bit ImageSet's pixel buffer. The device shares
// the host's memory, so the kernels read the set's own buffer, attached for the time of its
// processing, instead of a copy of it: the kernels only read it, and its caller neither frees
// nor writes it while the processing runs. Nothing of the set is held once it is detached.
class DeviceImageSet {
public:
    // ArgumentOutOfRangeException when the images do not fit the runtime's reach.
    DeviceImageSet(std::uint32_t rows, std::uint32_t cols, std::uint32_t count);

    // Keeps a set's pixels attached until it goes.
    class Attached {
    public:
        explicit Attached(DeviceImageSet& set) : set(set) {}
        ~Attached() { set.pixels = nullptr; }
        Attached(const Attached&) = delete;
        Attached& operator=(const Attached&) = delete;

    private:
        DeviceImageSet& set;
    };

    // Attaches the pixels of the set, one block. Only the byte counts are compared:
    // RuntimeException when the set does not fill the images' words exactly.
    [[nodiscard]] Attached attach(const ImageSet& imageSet);

    // The attached pixels; none while no set is attached.
    const std::uint8_t* pixels = nullptr;
    std::uint32_t rows;
    std::uint32_t cols;
    std::uint32_t count;
};

// Byte access to packed words for kernels. Bytes of a little-endian word are its memory
// order, so a byte store never touches the neighbouring bytes and no atomic is needed; other
// machines clear and set the byte with atomic exclusive-ors of the word.
struct PackedBytes {
    std::uint32_t* words;

    explicit PackedBytes(Detail::PackedWords& array) : words(array.data()) {}

    std::uint8_t* bytes() const { return reinterpret_cast<std::uint8_t*>(words); }

    std::uint32_t get(std::int64_t index) const
    {
        if constexpr (std::endian::native == std::endian::little)
            return bytes()[index];
        else
            return (words[index >> 2] >> (8 * (index & 3))) & 0xffu;
    }

    void set(std::int64_t index, std::uint32_t value) const;
};

} // namespace Talvo

#include <TalvoParallel/Atomic.h>

namespace Talvo {

inline void PackedBytes::set(std::int64_t index, std::uint32_t value) const
{
    if constexpr (std::endian::native == std::endian::little) {
        bytes()[index] = static_cast<std::uint8_t>(value);
    } else {
        std::uint32_t& word = words[index >> 2];
        const int shift = int(8 * (index & 3));
        const std::uint32_t old = Parallel::atomicFetchXor(word, 0u);
        Parallel::atomicFetchXor(word, old & (0xffu << shift));
        Parallel::atomicFetchXor(word, (value & 0xffu) << shift);
    }
}

} // namespace Talvo
