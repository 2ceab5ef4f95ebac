#pragma once

#include <TalvoCommon/PointCloud.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

namespace Talvo {

// The mask's reasons, one byte per pixel.
namespace MaskCode {
inline constexpr std::uint8_t Usable = 0;
inline constexpr std::uint8_t LowContrast = 1;
inline constexpr std::uint8_t Saturated = 2;
inline constexpr std::uint8_t OutOfRange = 3;
inline constexpr std::uint8_t Disconnected = 4;
inline constexpr std::uint8_t Irrelevant = 5;
} // namespace MaskCode

// The shown cloud with its depth image, colour image (blue, green, red) and mask, and the
// cloud's z range. Shared by pointer; the images share their pixels with whoever reads them,
// so a mask edited through a view changes the record in place.
class CloudWithImagesAndMask {
public:
    // Sets the cloud and the masked cloud (shared points) and the z range over the z values
    // that are not NaN. ArgumentNullException ("cloud") for an empty cloud, after both
    // clouds were set.
    void setPointCloud(PointCloud cloud);
    // Header assignments: the pixels are shared, not copied; sizes are not checked.
    void setDepthImage(cv::Mat depth);
    void setColorImage(cv::Mat color);
    void setMask(cv::Mat mask);

    // The masked cloud becomes a copy of the cloud whose x, y and z are the quiet NaN
    // 0x7FC00000 wherever the mask is not 0; contrast and colour are kept.
    void applyMask();

    PointCloud pointCloud() const { return cloud; }
    PointCloud maskedPointCloud() const { return maskedCloud; }
    cv::Mat_<float> depthImage() const { return depth; }
    cv::Mat colorImage() const { return color; }
    cv::Mat_<uchar> mask() const { return maskImage; }
    double zMin() const { return minimumZ; }
    double zMax() const { return maximumZ; }

private:
    PointCloud cloud;
    PointCloud maskedCloud;
    cv::Mat_<float> depth;
    cv::Mat_<uchar> maskImage;
    cv::Mat color;
    double minimumZ = 0.0;
    double maximumZ = 0.0;
};

// The record of a measured cloud: depth (z, NaN kept), colour, and per point the first reason
// that holds, in this order: saturated (all of red, green and blue 255), contrast below the
// threshold, z outside [minimumZ, maximumZ], z NaN; else usable. The masked cloud is left
// equal to the cloud. ArgumentNullException ("cloud") for an empty cloud.
std::shared_ptr<CloudWithImagesAndMask> makeCloudWithImagesAndMask(
    PointCloud cloud, float contrastThreshold, float minimumZ, float maximumZ);

} // namespace Talvo
