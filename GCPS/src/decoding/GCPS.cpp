#include "decoding/GCPS.h"

#include <TalvoCommon/Exception.h>

#include <utility>

namespace Talvo {

GCPS::GCPS() : GCPS(std::make_shared<StructuredLightWindowOpenCV>()) {}

GCPS::GCPS(std::shared_ptr<StructuredLightWindowOpenCV> window) : window_(std::move(window)) {}

void GCPS::setConfiguration(const GcpsConfiguration& configuration) { configuration_ = configuration; }

const GcpsConfiguration& GCPS::configuration() const { return configuration_; }

void GCPS::setImageSet(std::shared_ptr<ImageSet> imageSet) { imageSet_ = std::move(imageSet); }

void GCPS::setColorImage(const cv::Mat& image) { colorImage_ = image.clone(); }

void GCPS::process() { throw RuntimeException("CPU decoding is not available yet"); }

PointCloud GCPS::pointCloud() const { return pointCloud_; }

void GCPS::setupPatterns() {}

const StructuredLightPatterns& GCPS::patterns() const { return patterns_; }

} // namespace Talvo
