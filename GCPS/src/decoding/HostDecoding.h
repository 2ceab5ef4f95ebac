#pragma once

// The steps of the host decoder, each over whole working maps, so that each can be checked on
// its own.

#include "GcpsConfiguration.h"

#include <TalvoCommon/PointCloud.h>

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace Talvo::HostDecoding {

// Stripe-period index of each 8-bit reflected Gray word: entry g is the b with b ^ (b >> 1) == g.
const std::array<std::uint8_t, 256>& grayToBinary();

// The image as the decoder reads it: 8-bit one channel as it is, several 8-bit channels side
// by side in one channel, any other depth converted to 8 bits with saturation.
cv::Mat eightBitView(const cv::Mat& image);

// The Gray word of every pixel (8-bit map) from the Gray-code group at the start of `images`,
// most significant bit first; all zero for Basic. RuntimeException for LGGC and DiamondCorrected.
cv::Mat decodeGrayCode(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images);

struct PhaseMaps {
    cv::Mat phase; // radians in [0, 2 pi), 64-bit float
    cv::Mat modulation; // sample standard deviation, negative where a sample saturated
};

// Wrapped phase and modulation from the phase images that follow the Gray-code group.
PhaseMaps computePhase(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images);

// Whole-period corrections (64-bit float map of -1, 0, +1) where a Gray-code step and a phase
// wrap that belong together fall on different pixels of a line.
cv::Mat spikeCorrection(const GcpsConfiguration& configuration, const cv::Mat& code, const cv::Mat& phase);

// Refuses a set that the configuration cannot decode (image count, image sizes) and a missing
// or mismatched colour image, before anything is decoded.
void checkInputs(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images, const cv::Mat& colorImage);

// Decodes checked inputs into `cloud`, which has the size of the images: x = column, y = row,
// z and contrast by pattern mode, colour from the BGR colour image.
void decode(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images, const cv::Mat& colorImage,
    PointCloud& cloud);

} // namespace Talvo::HostDecoding
