#include "decoding/StructuredLightPatterns.h"

#include <cmath>
#include <numbers>

namespace Talvo {

namespace {

// Stripes so narrow that the loop's summed boundary stops growing before the far margin: each
// pixel takes the stripe its index falls in. The period is the line's length over 2^shift and
// the margin half of it, both exact in single precision, so pixel c lies
// (c * 2^(shift + 1) - length) / (2 * length) stripes past the margin, computed here on integers.
void drawNarrowStripes(std::vector<std::uint8_t>& line, float total, std::uint32_t shift, std::uint8_t outside)
{
    using Wide = unsigned __int128;
    const auto whole = Wide(std::uint64_t(total));
    const Wide scale = Wide(1) << (shift + 1);
    const Wide stripes = (Wide(1) << shift) - 1;
    for (std::size_t c = 0; c < line.size(); ++c) {
        // The index as the loop compares it: as a float.
        const Wide at = Wide(std::uint64_t(float(c))) * scale;
        const Wide stripe = at >= whole ? (at - whole) / (2 * whole) : stripes;
        line[c] = stripe < stripes && stripe % 2 == 0 ? std::uint8_t(255 - outside) : outside;
    }
}

// Whether the stripe loop's boundary, starting at `first` and growing by `period` in single
// precision, is sure to stop growing before it passes `limit`. With X the largest power of two
// up to the limit and a period below half a float step at X, the boundary gets to X (from below,
// each step is less than one float step at X, so the first value from X on is X itself) and
// stays there. Rarer cases that stall are caught as the loop runs.
bool stallsForSure(float first, float period, float limit)
{
    if (!(limit >= 1.0f) || !(first < limit))
        return false;
    int exponent = 0;
    std::frexp(limit, &exponent);
    const float top = std::ldexp(1.0f, exponent - 1);
    return first < top && period < std::ldexp(top, -24);
}

// Values of one line of a stripe image of `bit` across `length` pixels: a margin of half a
// stripe at both ends, then stripes of one period, alternating, the first one lit (unlit when
// inverted). The boundaries are summed in single precision as the stripe loop sums them, and a
// pixel takes the value of the first stripe that ends past its index, so where stripes are
// narrower than a pixel the line shows how the sum drifts.
std::vector<std::uint8_t> stripeLine(std::uint32_t length, std::uint32_t bit, bool inverted)
{
    const std::uint8_t outside = inverted ? 255 : 0;
    std::vector<std::uint8_t> line(length, outside);
    if (length == 0)
        return line;
    const float total = float(length);
    const std::uint32_t shift = bit % 32;
    const float period = bit > 0 ? total / float(1u << shift) : total / 2.0f;
    const float margin = bit > 0 ? period / 2.0f : 0.0f;

    std::uint32_t i = 0;
    while (i < length && float(i) < margin)
        ++i;
    if (stallsForSure(margin + period, period, total - margin)) {
        drawNarrowStripes(line, total, shift, outside);
        return line;
    }
    std::uint8_t value = outside;
    for (float end = margin + period; end <= total - margin;) {
        value = std::uint8_t(255 - value);
        while (i < length && float(i) < end)
            line[i++] = value;
        const float next = end + period;
        if (next == end) {
            // The boundary no longer grows and the loop would never end. Only a period far
            // below a pixel does this, never bit 0, whose period is half the line.
            drawNarrowStripes(line, total, shift, outside);
            return line;
        }
        end = next;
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
