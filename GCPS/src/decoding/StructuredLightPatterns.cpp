#include "decoding/StructuredLightPatterns.h"

#include <cmath>
#include <numbers>

namespace Talvo {

namespace {

// Values of one line of a stripe image of `bit` across `length` pixels: a margin of half a
// stripe at both ends, then stripes of one period, alternating, the first one lit (unlit when
// inverted). Pixel i lies in the stripe that holds the coordinate i.
std::vector<std::uint8_t> stripeLine(std::uint32_t length, std::uint32_t bit, bool inverted)
{
    const float total = float(length);
    const float period = bit > 0 ? total / float(1u << (bit % 32)) : total / 2.0f;
    const float margin = bit > 0 ? period / 2.0f : 0.0f;
    const std::uint8_t outside = inverted ? 255 : 0;
    std::vector<std::uint8_t> line(length, outside);

    std::uint32_t i = 0;
    while (i < length && float(i) < margin)
        line[i++] = outside;
    if (period >= 1.0f) {
        std::uint8_t value = outside;
        for (float end = margin + period; end <= total - margin && i < length; end += period) {
            value = std::uint8_t(255 - value);
            while (i < length && float(i) < end)
                line[i++] = value;
        }
    } else {
        // Stripes narrower than a pixel: each pixel takes the stripe it falls in, and the sum
        // of many sub-pixel periods is never formed.
        const float last = total - margin;
        const auto stripes = std::uint64_t(std::floor((last - margin) / period));
        for (; i < length; ++i) {
            const auto k = std::uint64_t(std::floor((float(i) - margin) / period));
            if (k >= stripes)
                break;
            line[i] = k % 2 == 0 ? std::uint8_t(255 - outside) : outside;
        }
    }
    return line;
}

} // namespace

StructuredLightPatterns::StructuredLightPatterns()
{
    for (std::size_t i = 0; i < intensityTable.size(); ++i)
        intensityTable[i] = std::uint8_t(i);
}

void StructuredLightPatterns::clear() { images.clear(); }

cv::Mat StructuredLightPatterns::newImage() const { return cv::Mat(int(height), int(width), CV_8UC1); }

void StructuredLightPatterns::addUniformImage(std::uint8_t value)
{
    cv::Mat image = newImage();
    image.setTo(cv::Scalar(value));
    images.push_back(image);
}

void StructuredLightPatterns::addVerticalStripeImage(std::uint32_t bit, bool inverted)
{
    cv::Mat image = newImage();
    const std::vector<std::uint8_t> line = stripeLine(width, bit, inverted);
    for (int r = 0; r < image.rows; ++r)
        std::copy(line.begin(), line.end(), image.ptr<std::uint8_t>(r));
    images.push_back(image);
}

void StructuredLightPatterns::addHorizontalStripeImage(std::uint32_t bit, bool inverted)
{
    cv::Mat image = newImage();
    const std::vector<std::uint8_t> line = stripeLine(height, bit, inverted);
    for (int r = 0; r < image.rows; ++r)
        image.row(r).setTo(cv::Scalar(line[std::size_t(r)]));
    images.push_back(image);
}

void StructuredLightPatterns::addFringeImage(double horizontalFrequency, double verticalFrequency, float phaseOffset)
{
    cv::Mat image = newImage();
    // The periods fit between the first and the last pixel of a line; a single column or row
    // has no step.
    const double ax = width > 1 ? horizontalFrequency * 2.0 * std::numbers::pi / double(width - 1) : 0.0;
    const double ay = height > 1 ? verticalFrequency * 2.0 * std::numbers::pi / double(height - 1) : 0.0;
    for (int r = 0; r < image.rows; ++r) {
        std::uint8_t* line = image.ptr<std::uint8_t>(r);
        for (int c = 0; c < image.cols; ++c) {
            const double value = (std::cos(c * ax + r * ay + phaseOffset) + 1.0) * 127.0;
            line[c] = intensityTable[std::size_t(value) % 256];
        }
    }
    images.push_back(image);
}

} // namespace Talvo
