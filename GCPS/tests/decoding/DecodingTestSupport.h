#pragma once

#include <TalvoAPI/ImageSet.h>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace Talvo::DecodingTesting {

// A grey image set holding copies of the images, which share one size.
inline std::shared_ptr<ImageSet> imageSet(const std::vector<cv::Mat>& images)
{
    const cv::Size size = images.empty() ? cv::Size(0, 0) : images[0].size();
    auto set = std::make_shared<ImageSet>(std::int32_t(images.size()), size.width, size.height, ImageType::GRAY);
    for (std::size_t i = 0; i < images.size(); ++i)
        images[i].copyTo(set->images[i]);
    return set;
}

} // namespace Talvo::DecodingTesting
