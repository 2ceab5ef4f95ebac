#pragma once

// The variables of a frame data group, without the frame around them: the point cloud as
// "pointcloud", "contrast" and "rgba_image", the raw images as "patterns" and "images".

#include "Buffer.h"
#include "ChunkedVariables.h"

#include <TalvoCommon/PointCloud.h>

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netCDF {
class NcDim;
class NcGroup;
} // namespace netCDF

namespace Talvo::Data {

// A point cloud as the three arrays that the file stores: what crosses the netCDF lock, so
// that the cloud is taken apart and put together outside it.
struct PointArrays {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t xyz = 3;
    Buffer<float> coordinates;
    Buffer<float> contrast;
    std::vector<std::uint8_t> colours;
};

// Arrays for rows x cols points whose memory is mapped, so that packPoints, which runs under
// the cloud's lock, takes no page faults (only the colours are zeroed).
PointArrays mappedPoints(std::size_t rows, std::size_t cols);
// The `height` x `width` points at `points` into `arrays`, on all threads; RuntimeException
// when that is not the size the arrays were made for.
void packPoints(const Point* points, std::size_t height, std::size_t width, PointArrays& arrays);
PointCloud unpackPoints(const PointArrays& arrays);

// Defines the three point variables over the root dimensions, shuffled and deflated at level 7,
// and returns them with the arrays that go into them once netCDF has closed the file (see
// ChunkedVariables.h); netCDF failures as the binding's exceptions.
std::vector<OutgoingVariable> definePoints(const netCDF::NcGroup& group, const PointArrays& points,
    const netCDF::NcDim& rows, const netCDF::NcDim& cols, const netCDF::NcDim& rgba, const netCDF::NcDim& xyz);

// The images as one 8-bit plane each, one after another. Colour images are stored as their
// grey value, as the camera engine keeps raw captures. RuntimeException for images of another
// size than rows x cols or another depth. Refers to the set's own buffer when its planes lie one
// after another, as an image set keeps them, so the set must outlive the planes.
struct ImagePlanes {
    std::size_t count = 0;
    const std::uint8_t* pixels = nullptr;
    std::vector<std::uint8_t> staging;
};
ImagePlanes packImages(const std::vector<cv::Mat>& images, int rows, int cols);
// Defines "patterns" and "images" as definePoints does; nothing to write for an empty set.
std::vector<OutgoingVariable> defineImages(
    const netCDF::NcGroup& group, const ImagePlanes& planes, const netCDF::NcDim& rows, const netCDF::NcDim& cols);

// The point variables of a group whose root dimensions passed their checks. Looks up all three
// first (the frame reader's texts for a missing one, with the group, the file and, for a
// recording, that it is one), then checks their types and shapes
// against rows x cols (IOException naming the variable, the group and the file); allocates
// nothing. The shapes in the order "pointcloud", "contrast", "rgba_image".
std::vector<VariableShape> findPoints(
    const netCDF::NcGroup& group, int rows, int cols, int xyz, const std::string& path);

// Sizes `arrays` for the shapes of findPoints and returns where variable i (0, 1, 2) goes.
void* pointTarget(PointArrays& arrays, const std::vector<VariableShape>& shapes, std::size_t i);

} // namespace Talvo::Data
