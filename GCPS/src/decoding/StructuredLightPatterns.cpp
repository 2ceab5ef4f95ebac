#include "decoding/StructuredLightPatterns.h"

namespace Talvo {

StructuredLightPatterns::StructuredLightPatterns()
{
    for (std::size_t i = 0; i < intensityTable.size(); ++i)
        intensityTable[i] = std::uint8_t(i);
}

void StructuredLightPatterns::clear() { images.clear(); }

cv::Mat StructuredLightPatterns::newImage() const { return cv::Mat(int(height), int(width), CV_8UC1); }

void StructuredLightPatterns::addUniformImage(std::uint8_t value) { images.push_back(cv::Mat(int(height), int(width), CV_8UC1, cv::Scalar(value))); }

void StructuredLightPatterns::addVerticalStripeImage(std::uint32_t, bool) { images.push_back(newImage()); }

void StructuredLightPatterns::addHorizontalStripeImage(std::uint32_t, bool) { images.push_back(newImage()); }

void StructuredLightPatterns::addFringeImage(double, double, float) { images.push_back(newImage()); }

} // namespace Talvo
