/*
 * Sizes packed byte images in 32-bit words and lends an image set's pixel buffer to the kernels
 * without copying it. Sizes are checked on construction, so images needing too many words fail
 * before anything is attached. attach() then sets the pixels pointer and the guard it returns
 * clears it again, so the kernels must run while that guard lives.
 */
#include "measurement/DeviceImage.h"

#include "GcpsText.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <cstring>
#include <limits>

namespace Talvo {

namespace Detail {

std::shared_ptr<PackedWords> allocatePackedBytes(std::uint64_t bytes, const Parallel::AcceleratorView& view)
{
    // The array length is an int, so the limit is 2147483647 words or 8589934588 bytes, and
    // rounding up at the limit cannot exceed it.
    constexpr std::uint64_t maximum = std::uint64_t(std::numeric_limits<std::int32_t>::max()) * 4;
    if (bytes == 0 || bytes > maximum)
        throw ArgumentOutOfRangeException("bytes", bytes, std::uint64_t{1}, maximum);
    return std::make_shared<PackedWords>(int((bytes + 3) / 4), view);
}

} // namespace Detail

DeviceImage::DeviceImage(
    std::uint32_t rows, std::uint32_t cols, std::uint32_t channels, const Parallel::AcceleratorView& view)
    : data(Detail::allocatePackedBytes(std::uint64_t(rows) * cols * channels, view)),
      rows(rows),
      cols(cols),
      channels(channels)
{
}

namespace {

// Bytes of the whole words that hold `pixels` bytes; ArgumentOutOfRangeException beyond the
// runtime's reach.
std::uint64_t wordBytes(std::uint64_t pixels)
{
    constexpr std::uint64_t maximum = std::uint64_t(std::numeric_limits<std::int32_t>::max()) * 4;
    if (pixels == 0 || pixels > maximum)
        throw ArgumentOutOfRangeException("bytes", pixels, std::uint64_t{1}, maximum);
    // Rounds up to whole words: 10 pixels give 13 / 4 * 4 = 12 bytes, while 12 stay 12.
    return (pixels + 3) / 4 * 4;
}

} // namespace

DeviceImageSet::DeviceImageSet(std::uint32_t rows, std::uint32_t cols, std::uint32_t count)
    : rows(rows), cols(cols), count(count)
{
    // Called only for its exception; attach() works the size out again.
    static_cast<void>(wordBytes(std::uint64_t(rows) * cols * count));
}

DeviceImageSet::Attached DeviceImageSet::attach(const ImageSet& imageSet)
{
    const std::uint64_t bytes = std::uint64_t(std::int64_t(imageSet.bytesPerImage)) * imageSet.images.size();
    const std::uint64_t size = wordBytes(std::uint64_t(rows) * cols * count);
    if (bytes == size && imageSet.data) {
        // Read only: the kernels never write the images.
        pixels = imageSet.data.get();
        // The guard refers to this object, which must outlive it; discarding the result detaches
        // at once.
        return Attached(*this);
    }
    const int setRows = imageSet.images.empty() ? 0 : imageSet.images.front().rows;
    const int setCols = imageSet.images.empty() ? 0 : imageSet.images.front().cols;
    throw RuntimeException(Gcps::format("DeviceImageSet::copyFrom() failed due to incompatible dimensions. "
                                        "DeviceImageSet (rows=%d,cols=%d,byteSize=%d).",
                               rows, cols, size)
        + Gcps::format(" ImageSet (rows=%d,cols=%d,byteSize=%d).", setRows, setCols, bytes));
}

} // namespace Talvo
