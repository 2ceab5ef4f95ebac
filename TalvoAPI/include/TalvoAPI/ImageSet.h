#pragma once

#include <TalvoAPI/Export.h>

#include <boost/shared_array.hpp>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace Talvo {

// Channel layout of the images of one set; the values follow Camera/ColorMode ("Gray", "Color", "Raw").
enum class ImageType : std::int32_t {
    GRAY = 0, // 8-bit grey, one channel
    COLOR = 1, // 8-bit colour, three channels (8UC3)
    RAW = 2, // 8-bit raw Bayer mosaic, one channel
};

// The 8-bit pattern images of one capture in one allocation, image after image, so a driver or
// a file writer can treat the set as one contiguous count x rows x cols (x 3) byte block.
// Drivers fill the pixels through `images`; copies share `data`.
class TALVO_API ImageSet {
public:
    // Columns before rows. The pixels are not initialised. Sizes are checked in 64 bits: a
    // negative count or size, or an image or set larger than INT32_MAX bytes, is refused with
    // ArgumentOutOfRangeException before anything is allocated.
    ImageSet(std::int32_t count, std::int32_t cols, std::int32_t rows, ImageType type);

    // One header per image, in grab order, each over its part of `data` (continuous rows).
    std::vector<cv::Mat> images;
    boost::shared_array<unsigned char> data;
    ImageType type;
    // rows x cols, three times that for COLOR.
    std::int32_t bytesPerImage;
};

} // namespace Talvo
