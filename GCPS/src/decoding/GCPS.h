#pragma once

#include "GcpsConfiguration.h"
#include "decoding/StructuredLightPatterns.h"
#include "decoding/StructuredLightWindowOpenCV.h"

#include <TalvoCommon/PointCloud.h>

#include <opencv2/core.hpp>

#include <memory>

namespace Talvo {

class ImageSet;

// Decodes one pattern image set on the host into an organised cloud: x = column, y = row,
// z = decoded code (stripe period plus phase fraction), contrast = modulation (negative where
// a phase image saturated), colour from the colour image. Decodes Normalized and Inverse
// codes; a Basic group has no reference images, so its code stays 0 and only the phase counts.
// LGGC and DiamondCorrected are decoded on the compute device only.
class GCPS {
public:
    // Probes the secondary display for the pattern size.
    GCPS();
    // Takes the pattern size from the given probe.
    explicit GCPS(std::shared_ptr<StructuredLightWindowOpenCV> window);

    void setConfiguration(const GcpsConfiguration& configuration);
    const GcpsConfiguration& configuration() const;

    void setImageSet(std::shared_ptr<ImageSet> imageSet);
    // A colour image is copied; a grey one is repeated in three channels. It must have the
    // size of the pattern images when process runs.
    void setColorImage(const cv::Mat& image);

    // Decodes the image set into a new cloud.
    void process();
    // Shares the storage of the last decoded cloud.
    PointCloud pointCloud() const;

    // Rebuilds the pattern images of the configuration at the secondary display's size: white,
    // black, the stripes and the fringes (see setupPatterns). They are not the images of one
    // capture: the decoders read another layout.
    void setupPatterns();
    const StructuredLightPatterns& patterns() const;

private:
    std::shared_ptr<ImageSet> imageSet_;
    cv::Mat colorImage_;
    StructuredLightPatterns patterns_;
    std::shared_ptr<StructuredLightWindowOpenCV> window_;
    PointCloud pointCloud_;
    GcpsConfiguration configuration_;
};

} // namespace Talvo
