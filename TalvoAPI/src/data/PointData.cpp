#include "PointData.h"

#include "NetCDFText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/PointCloudWriter.h>

#include <ncDim.h>
#include <ncFloat.h>
#include <ncGroup.h>
#include <ncUbyte.h>
#include <ncVar.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>

namespace Talvo::Data {
namespace {

constexpr int deflateLevel = 7;

netCDF::NcVar addCompressed(const netCDF::NcGroup& group, const std::string& name, const netCDF::NcType& type,
    const std::vector<netCDF::NcDim>& dims)
{
    netCDF::NcVar variable = group.addVar(name, type, dims);
    variable.setCompression(true, true, deflateLevel);
    return variable;
}

std::string shapeText(const std::vector<std::uint64_t>& shape)
{
    std::string text;
    for (auto length : shape)
        text += (text.empty() ? "" : " x ") + std::to_string(length);
    return text.empty() ? "scalar" : text;
}

void checkVariable(const netCDF::NcVar& variable, const std::vector<std::uint64_t>& expected, const std::string& path)
{
    checkVariableType(variable, path);
    std::vector<std::uint64_t> shape;
    for (const auto& dim : variable.getDims())
        shape.push_back(dim.getSize());
    if (shape != expected)
        throw IOException("Unexpected shape of " + describe(variable, path) + ": " + shapeText(shape) + " (expected "
            + shapeText(expected) + ")");
}

} // namespace

void writePoints(const netCDF::NcGroup& group, const PointCloud& cloud, const netCDF::NcDim& rowsDim,
    const netCDF::NcDim& colsDim, const netCDF::NcDim& rgbaDim, const netCDF::NcDim& xyzDim)
{
    const std::size_t height = cloud.height();
    const std::size_t width = cloud.width();
    if (height != rowsDim.getSize() || width != colsDim.getSize())
        throw RuntimeException(format("Point cloud size %dx%d does not match file dimensions %dx%d", height, width,
            rowsDim.getSize(), colsDim.getSize()));

    netCDF::NcVar pointVar = addCompressed(group, "pointcloud", netCDF::ncFloat, {rowsDim, colsDim, xyzDim});
    netCDF::NcVar contrastVar = addCompressed(group, "contrast", netCDF::ncFloat, {rowsDim, colsDim});
    netCDF::NcVar colourVar = addCompressed(group, "rgba_image", netCDF::ncUbyte, {rowsDim, colsDim, rgbaDim});

    const std::size_t size = height * width;
    std::vector<float> coordinates(size * 3);
    std::vector<float> contrast(size);
    std::vector<std::uint8_t> colours(size * 4);
    const Point* points = cloud.dataPtr();
    for (std::size_t i = 0; i < size; ++i) {
        const Point& p = points[i];
        coordinates[i * 3 + 0] = p.x;
        coordinates[i * 3 + 1] = p.y;
        coordinates[i * 3 + 2] = p.z;
        contrast[i] = p.contrast;
        colours[i * 4 + 0] = p.red();
        colours[i * 4 + 1] = p.green();
        colours[i * 4 + 2] = p.blue();
        colours[i * 4 + 3] = std::uint8_t(p.rgba >> 24);
    }
    pointVar.putVar(coordinates.data());
    contrastVar.putVar(contrast.data());
    colourVar.putVar(colours.data());
}

void writeImages(const netCDF::NcGroup& group, const std::vector<cv::Mat>& images, const netCDF::NcDim& rowsDim,
    const netCDF::NcDim& colsDim)
{
    const auto rows = int(rowsDim.getSize());
    const auto cols = int(colsDim.getSize());
    for (const auto& image : images) {
        if (image.rows != rows || image.cols != cols || image.depth() != CV_8U
            || (image.channels() != 1 && image.channels() != 3))
            throw RuntimeException(format("Cannot save an image set of %d x %d images with %d channels of depth %d "
                                          "with a point cloud of %d x %d",
                image.rows, image.cols, image.channels(), image.depth(), rows, cols));
    }

    // Written whole from the set's own buffer when the planes lie one after another, as an
    // image set keeps them; else from a copy.
    const std::size_t plane = std::size_t(rows) * std::size_t(cols);
    bool contiguous = true;
    for (std::size_t i = 0; i < images.size() && contiguous; ++i)
        contiguous
            = images[i].type() == CV_8UC1 && images[i].isContinuous() && images[i].data == images[0].data + i * plane;
    std::vector<std::uint8_t> staging;
    const std::uint8_t* pixels = images.empty() ? nullptr : images[0].data;
    if (!contiguous) {
        staging.resize(plane * images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            cv::Mat target(rows, cols, CV_8UC1, staging.data() + i * plane);
            if (images[i].channels() == 3)
                cv::cvtColor(images[i], target, cv::COLOR_BGR2GRAY);
            else
                images[i].copyTo(target);
        }
        pixels = staging.data();
    }

    const netCDF::NcDim patterns = group.addDim("patterns", images.size());
    netCDF::NcVar variable = addCompressed(group, "images", netCDF::ncUbyte, {patterns, rowsDim, colsDim});
    if (!images.empty())
        variable.putVar(pixels);
}

PointCloud readPoints(const netCDF::NcGroup& group, int rows, int cols, int xyz, const std::string& path)
{
    const netCDF::NcVar pointVar = group.getVar("pointcloud");
    if (pointVar.isNull())
        throw RuntimeException("No xyz data in NetCDF group");
    const netCDF::NcVar contrastVar = group.getVar("contrast");
    if (contrastVar.isNull())
        throw RuntimeException("No contrast data in NetCDF group");
    const netCDF::NcVar colourVar = group.getVar("rgba_image");
    if (colourVar.isNull())
        throw RuntimeException("No RGBA data in NetCDF group");

    const auto r = std::uint64_t(rows);
    const auto c = std::uint64_t(cols);
    checkVariable(pointVar, {r, c, std::uint64_t(xyz)}, path);
    checkVariable(contrastVar, {r, c}, path);
    checkVariable(colourVar, {r, c, 4}, path);

    const std::size_t size = std::size_t(r * c);
    std::vector<float> coordinates(size * std::size_t(xyz));
    std::vector<float> contrast(size);
    std::vector<std::uint8_t> colours(size * 4);
    pointVar.getVar(coordinates.data());
    contrastVar.getVar(contrast.data());
    colourVar.getVar(colours.data());

    const auto stride = std::size_t(xyz);
    return PointCloudWriter::write(
        std::size_t(rows), std::size_t(cols), [&](Point* points, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                Point& p = points[i];
                p.x = coordinates[i * stride + 0];
                p.y = coordinates[i * stride + 1];
                p.z = coordinates[i * stride + 2];
                p.contrast = contrast[i];
                p.setRgba(colours[i * 4 + 0], colours[i * 4 + 1], colours[i * 4 + 2], colours[i * 4 + 3]);
            }
        });
}

} // namespace Talvo::Data
