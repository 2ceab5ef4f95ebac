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

DeviceImageSet::DeviceImageSet(
    std::uint32_t rows, std::uint32_t cols, std::uint32_t count, const Parallel::AcceleratorView& view)
    : data(Detail::allocatePackedBytes(std::uint64_t(rows) * cols * count, view)), rows(rows), cols(cols), count(count)
{
}

void DeviceImageSet::copyFrom(const ImageSet& imageSet)
{
    const std::uint64_t bytes = std::uint64_t(std::int64_t(imageSet.bytesPerImage)) * imageSet.images.size();
    const std::uint64_t words = data->size();
    if (bytes == 4 * words && imageSet.data) {
        Parallel::copy(reinterpret_cast<const std::uint32_t*>(imageSet.data.get()),
            reinterpret_cast<const std::uint32_t*>(imageSet.data.get()) + words, *data);
        return;
    }
    const int setRows = imageSet.images.empty() ? 0 : imageSet.images.front().rows;
    const int setCols = imageSet.images.empty() ? 0 : imageSet.images.front().cols;
    throw RuntimeException(Gcps::format("DeviceImageSet::copyFrom() failed due to incompatible dimensions. "
                                        "DeviceImageSet (rows=%d,cols=%d,byteSize=%d).",
                               rows, cols, 4 * words)
        + Gcps::format(" ImageSet (rows=%d,cols=%d,byteSize=%d).", setRows, setCols, bytes));
}

} // namespace Talvo
