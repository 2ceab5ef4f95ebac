/*
 * Allocates the images of one set as a single block and lays an OpenCV matrix header over each
 * image's part of it. The sizes are checked in 64-bit arithmetic first, so that a whole set stays
 * within the range of a signed 32-bit byte count.
 */
#include <TalvoAPI/ImageSet.h>

#include <TalvoCommon/InternalExceptions.h>

#include <cstddef>
#include <limits>

namespace Talvo {

namespace {

constexpr std::int64_t maxBytes = std::numeric_limits<std::int32_t>::max();

void requireNotNegative(const char* name, std::int32_t value)
{
    if (value < 0)
        throw ArgumentOutOfRangeException(name, std::int64_t{value}, std::int64_t{0}, maxBytes);
}

// Bytes of one image, checked before anything is allocated.
std::int32_t checkedBytesPerImage(std::int32_t cols, std::int32_t rows, ImageType type)
{
    requireNotNegative("cols", cols);
    requireNotNegative("rows", rows);
    const std::int64_t channels = type == ImageType::COLOR ? 3 : 1;
    const std::int64_t bytesPerRow = std::int64_t{cols} * channels;
    if (bytesPerRow > maxBytes)
        throw ArgumentOutOfRangeException("cols", std::int64_t{cols}, std::int64_t{0}, maxBytes / channels);
    // The first test also keeps the division below from dividing by zero when cols is 0. Both
    // factors fit in 31 bits, so the product cannot overflow 64.
    if (bytesPerRow > 0 && std::int64_t{rows} * bytesPerRow > maxBytes)
        throw ArgumentOutOfRangeException("rows", std::int64_t{rows}, std::int64_t{0}, maxBytes / bytesPerRow);
    return static_cast<std::int32_t>(std::int64_t{rows} * bytesPerRow);
}

} // namespace

ImageSet::ImageSet(std::int32_t count, std::int32_t cols, std::int32_t rows, ImageType type)
    : type(type), bytesPerImage(checkedBytesPerImage(cols, rows, type))
{
    requireNotNegative("count", count);
    // For example, 1920 x 1200 single-channel images take 2304000 bytes each, so a count of 932
    // passes and 933 throws.
    if (bytesPerImage > 0 && std::int64_t{count} * bytesPerImage > maxBytes)
        throw ArgumentOutOfRangeException("count", std::int64_t{count}, std::int64_t{0}, maxBytes / bytesPerImage);

    // The bytes are left uninitialised; whoever fills the set must write them before reading.
    data.reset(new unsigned char[static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerImage)]);
    images.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // The matrices only point into the block and do not own it, so they are valid only as long
        // as data is.
        unsigned char* first = data.get() + static_cast<std::ptrdiff_t>(i) * bytesPerImage;
        if (type == ImageType::COLOR)
            images.emplace_back(rows, cols, CV_8UC3, first, static_cast<std::size_t>(cols) * 3);
        else
            images.emplace_back(rows, cols, CV_8UC1, first);
    }
}

} // namespace Talvo
