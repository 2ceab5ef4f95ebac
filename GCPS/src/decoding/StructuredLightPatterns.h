#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace Talvo {

// Renders 8-bit projector pattern images: uniform images, Gray-code stripe images and cosine
// fringe images, all of width x height pixels, appended to `images` in the order they are made.
class StructuredLightPatterns {
public:
    StructuredLightPatterns();

    // Removes all images; the size stays.
    void clear();
    void addUniformImage(std::uint8_t value);
    // Stripes across the columns (vertical stripes) of width / 2^bit pixels between margins of
    // half a stripe, for bit 0 one half lit and one dark: bit `bit` of the column's Gray word,
    // bit 0 being the most significant.
    void addVerticalStripeImage(std::uint32_t bit, bool inverted);
    // The same across the rows.
    void addHorizontalStripeImage(std::uint32_t bit, bool inverted);
    // Periods between the first and the last column and between the first and the last row, and
    // the phase offset in radians.
    void addFringeImage(double horizontalFrequency, double verticalFrequency, float phaseOffset);

    // Maps every computed fringe value to the stored pixel value; the identity.
    std::array<std::uint8_t, 256> intensityTable;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<cv::Mat> images;

private:
    cv::Mat newImage() const;
};

} // namespace Talvo
