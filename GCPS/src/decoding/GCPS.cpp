#include "decoding/GCPS.h"

#include "decoding/HostDecoding.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <utility>

namespace Talvo {

GCPS::GCPS() : GCPS(std::make_shared<StructuredLightWindowOpenCV>()) {}

GCPS::GCPS(std::shared_ptr<StructuredLightWindowOpenCV> window) : window_(std::move(window)) {}

void GCPS::setConfiguration(const GcpsConfiguration& configuration) { configuration_ = configuration; }

const GcpsConfiguration& GCPS::configuration() const { return configuration_; }

void GCPS::setImageSet(std::shared_ptr<ImageSet> imageSet) { imageSet_ = std::move(imageSet); }

void GCPS::setColorImage(const cv::Mat& image)
{
    // Points take the first three bytes of every pixel, so the image becomes 8-bit with at
    // least three channels.
    if (image.empty()) {
        colorImage_ = cv::Mat();
        return;
    }
    cv::Mat eightBit = image;
    if (image.depth() != CV_8U)
        image.convertTo(eightBit, CV_MAKETYPE(CV_8U, image.channels()));
    if (eightBit.channels() == 1)
        cv::cvtColor(eightBit, colorImage_, cv::COLOR_GRAY2BGR);
    else if (eightBit.channels() >= 3)
        colorImage_ = eightBit.clone();
    else
        throw RuntimeException("A colour image needs one channel (grey) or at least three (BGR); this one has two");
}

void GCPS::process()
{
    static const std::vector<cv::Mat> noImages;
    const std::vector<cv::Mat>& images = imageSet_ ? imageSet_->images : noImages;
    HostDecoding::checkInputs(configuration_, images, colorImage_);
    pointCloud_ = PointCloud(std::size_t(images[0].rows), std::size_t(images[0].cols));
    HostDecoding::decode(configuration_, images, colorImage_, pointCloud_);
}

PointCloud GCPS::pointCloud() const { return pointCloud_; }

void GCPS::setupPatterns()
{
    patterns_.clear();
    patterns_.width = window_->width;
    patterns_.height = window_->height;

    // White and black, the stripe image of every Gray-code pattern (again inverted for the
    // inverse code), then the fringes: one direction only, vertical stripes for a vertical
    // sequence and horizontal ones for every other. The list stays here; the projector shows
    // the patterns stored in its controller.
    const GcpsConfiguration& c = configuration_;
    const std::uint32_t patterns = c.numberOfGrayCodePatterns();
    const bool vertical = c.direction() == PatternDirection::Vertical;
    patterns_.addUniformImage(255);
    patterns_.addUniformImage(0);
    const auto addStripes = [&](bool inverted) {
        for (std::uint32_t b = 0; b < patterns; ++b) {
            if (vertical)
                patterns_.addVerticalStripeImage(b, inverted);
            else
                patterns_.addHorizontalStripeImage(b, inverted);
        }
    };
    addStripes(false);
    if (c.grayCodeType() == GrayCodeType::Inverse)
        addStripes(true);

    const double frequency = std::ldexp(1.0, int(patterns % 32));
    const int steps = c.phaseShiftSteps();
    float offset = 0.0f;
    for (int k = 0; k < steps; ++k) {
        patterns_.addFringeImage(vertical ? frequency : 0.0, vertical ? 0.0 : frequency, offset);
        const double step = 2.0 * std::numbers::pi / steps;
        offset = float(c.decreasingPhase() ? offset - step : offset + step);
    }
}

const StructuredLightPatterns& GCPS::patterns() const { return patterns_; }

} // namespace Talvo
