/*
 * Builds and keeps the record of a measured cloud: one pass over the points yields the depth image
 * and the mask, a second the colour image, and the setters then store them. Row r and column c of
 * these images belong to the point at (r, c) of the cloud. Masking is a separate step to run after
 * the mask is set or edited. It starts from the unmasked cloud, so a point marked usable again
 * gets its coordinates back.
 */
#include <TalvoStudio/CloudWithImagesAndMask.h>

#include <TalvoCommon/InternalExceptions.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace Talvo {

void CloudWithImagesAndMask::setPointCloud(PointCloud newCloud)
{
    cloud = newCloud;
    maskedCloud = newCloud;
    if (cloud.isEmpty())
        throw ArgumentNullException("cloud");
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    const Point* points = cloud.dataPtr();
    const std::size_t count = cloud.size();
    for (std::size_t i = 0; i < count; ++i) {
        const double z = points[i].z;
        // Both comparisons are false for NaN, so such points leave the range alone. If every z is
        // NaN, the range stays at plus infinity to minus infinity, with the lowest above the
        // highest.
        if (lowest > z)
            lowest = z;
        if (z > highest)
            highest = z;
    }
    minimumZ = lowest;
    maximumZ = highest;
}

void CloudWithImagesAndMask::setDepthImage(cv::Mat image) { depth = image; }

void CloudWithImagesAndMask::setColorImage(cv::Mat image) { color = image; }

void CloudWithImagesAndMask::setMask(cv::Mat image) { maskImage = image; }

void CloudWithImagesAndMask::applyMask()
{
    const float invalid = std::bit_cast<float>(0x7FC00000u);
    const int rows = int(cloud.height());
    const int cols = int(cloud.width());
    // A mask smaller than the cloud would be read past its end.
    if (maskImage.rows < rows || maskImage.cols < cols)
        throw ArgumentInvalidException("The mask does not cover the point cloud", "mask",
            std::to_string(maskImage.rows) + "x" + std::to_string(maskImage.cols));
    // The clone keeps the NaN writes out of `cloud`, whose points the masked cloud shares after
    // setPointCloud.
    PointCloud masked = cloud.clone();
    for (int r = 0; r < rows; ++r) {
        const uchar* codes = maskImage.ptr<uchar>(r);
        for (int c = 0; c < cols; ++c) {
            if (codes[c] != MaskCode::Usable) {
                Point& p = masked(std::size_t(r), std::size_t(c));
                p.x = p.y = p.z = invalid;
            }
        }
    }
    maskedCloud = masked;
}

std::shared_ptr<CloudWithImagesAndMask> makeCloudWithImagesAndMask(
    PointCloud cloud, float contrastThreshold, float minimumZ, float maximumZ)
{
    const int rows = int(cloud.height());
    const int cols = int(cloud.width());
    cv::Mat_<float> depth(rows, cols);
    cv::Mat_<uchar> mask(rows, cols);
    const double threshold = contrastThreshold;
    const double lowest = minimumZ;
    const double highest = maximumZ;
    for (int r = 0; r < rows; ++r) {
        float* depthRow = depth[r];
        uchar* maskRow = mask[r];
        for (int c = 0; c < cols; ++c) {
            const Point& p = cloud(std::size_t(r), std::size_t(c));
            depthRow[c] = p.z;
            // A NaN z makes both range comparisons false, so it gets past them to the isnan test
            // and is marked Irrelevant, not OutOfRange.
            const double z = p.z;
            uchar code = MaskCode::Usable;
            // Integer division makes this an exact test for white: 765 / 3 is 255, but 764 / 3 is
            // 254, so a single channel at 254 already fails it.
            if ((int(p.red()) + int(p.green()) + int(p.blue())) / 3 == 255)
                code = MaskCode::Saturated;
            else if (threshold > double(p.contrast))
                code = MaskCode::LowContrast;
            else if (lowest > z || z > highest)
                code = MaskCode::OutOfRange;
            else if (std::isnan(z))
                code = MaskCode::Irrelevant;
            maskRow[c] = code;
        }
    }
    cv::Mat color(rows, cols, CV_8UC3);
    for (int r = 0; r < rows; ++r) {
        auto* colorRow = color.ptr<cv::Vec3b>(r);
        for (int c = 0; c < cols; ++c) {
            const Point& p = cloud(std::size_t(r), std::size_t(c));
            colorRow[c] = cv::Vec3b(p.blue(), p.green(), p.red());
        }
    }
    auto record = std::make_shared<CloudWithImagesAndMask>();
    // Throws for an empty cloud, so no record without a z range is returned.
    record->setPointCloud(cloud);
    record->setDepthImage(depth);
    record->setColorImage(color);
    record->setMask(mask);
    return record;
}

} // namespace Talvo
