#pragma once

// The variables of a frame data group, without the frame around them: the point cloud as
// "pointcloud", "contrast" and "rgba_image", the raw images as "patterns" and "images".

#include <TalvoCommon/PointCloud.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace netCDF {
class NcDim;
class NcGroup;
} // namespace netCDF

namespace Talvo::Data {

// The three point variables over the root dimensions, shuffled and deflated at level 7.
// RuntimeException when the cloud's size is not rows x cols (nothing is written then);
// netCDF failures as the binding's exceptions.
void writePoints(const netCDF::NcGroup& group, const PointCloud& cloud, const netCDF::NcDim& rows,
    const netCDF::NcDim& cols, const netCDF::NcDim& rgba, const netCDF::NcDim& xyz);

// The images as one 8-bit plane each. Colour images are stored as their grey value, as the
// camera engine keeps raw captures. RuntimeException for images of another size than rows x
// cols or another depth, before anything is written.
void writeImages(const netCDF::NcGroup& group, const std::vector<cv::Mat>& images, const netCDF::NcDim& rows,
    const netCDF::NcDim& cols);

// The point variables of a group whose root dimensions passed their checks. Looks up all three
// first (the frame reader's texts for a missing one), then checks their types and shapes
// against rows x cols (IOException naming the variable, the group and the file) before it
// allocates anything.
PointCloud readPoints(const netCDF::NcGroup& group, int rows, int cols, int xyz, const std::string& path);

} // namespace Talvo::Data
