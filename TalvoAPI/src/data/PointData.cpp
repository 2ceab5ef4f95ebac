/*
 * Moves point clouds and raw images between their in-memory form and the separate arrays of a
 * NetCDF group, and defines or checks the variables for them. On a save, mappedPoints makes the
 * arrays, packPoints fills them, and definePoints and defineImages create the variables and hand
 * out raw pointers to the data, which must stay in place until those bytes are written. On a load,
 * the shapes from findPoints let pointTarget size the arrays, and unpackPoints builds the cloud
 * from them. Packing and unpacking take no NetCDFLock; the functions that define or look up
 * variables hold it throughout.
 */
#include "PointData.h"

#include "NetCDFLock.h"
#include "NetCDFText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommonCompute/HostCloud.h>

#include <ncDim.h>
#include <ncFloat.h>
#include <ncGroup.h>
#include <ncUbyte.h>
#include <ncVar.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Talvo::Data {
namespace {

constexpr int deflateLevel = 7;

netCDF::NcVar addCompressed(const netCDF::NcGroup& group, const std::string& name, const netCDF::NcType& type,
    const std::vector<netCDF::NcDim>& dims)
{
    netCDF::NcVar variable = group.addVar(name, type, dims);
    // The two flags switch on shuffle, then deflate. netCDF takes these settings only while the
    // variable is being defined, so they follow addVar directly.
    variable.setCompression(true, true, deflateLevel);
    return variable;
}

void checkVariable(const netCDF::NcVar& variable, const std::vector<std::uint64_t>& expected, const std::string& path)
{
    checkVariableType(variable, path);
    std::vector<std::uint64_t> shape;
    for (const auto& dim : variable.getDims())
        shape.push_back(dim.getSize());
    // Comparing the whole vectors also catches a wrong number of dimensions: 480 x 640 fails
    // against 480 x 640 x 3.
    if (shape != expected)
        throw IOException("Unexpected shape of " + describe(variable, path) + ": " + shapeText(shape) + " (expected "
            + shapeText(expected) + ")");
}

} // namespace

PointArrays mappedPoints(std::size_t rows, std::size_t cols)
{
    PointArrays arrays;
    arrays.rows = rows;
    arrays.cols = cols;
    const std::size_t size = rows * cols;
    // Three values a point match the default of `xyz`, which stays untouched here, and the stride
    // that packPoints writes with.
    arrays.coordinates.resize(size * 3);
    arrays.contrast.resize(size);
    arrays.colours.resize(size * 4);
    // One write a page, on all threads: the kernel maps each page at its first write.
    constexpr std::size_t page = 4096;
    // 1 MiB, or 256 writes a task. A cloud of 1000 x 1000 points has 12,000,000 coordinate bytes,
    // hence 12 tasks, and 4,000,000 contrast bytes, hence 4.
    constexpr std::size_t block = std::size_t(1) << 20;
    // The colours are left out because resizing a std::vector has already written all their bytes.
    const std::array<std::pair<void*, std::size_t>, 2> buffers{{
        {arrays.coordinates.data(), arrays.coordinates.size() * sizeof(float)},
        {arrays.contrast.data(), arrays.contrast.size() * sizeof(float)},
    }};
    for (const auto& [data, bytes] : buffers) {
        // Volatile keeps the compiler from dropping writes whose values nobody reads.
        auto* const memory = static_cast<volatile std::uint8_t*>(data);
        runTasks((bytes + block - 1) / block, [&, bytes = bytes](std::size_t b) {
            for (std::size_t at = b * block; at < std::min(bytes, (b + 1) * block); at += page)
                memory[at] = 0;
        });
    }
    return arrays;
}

// `points` must be height * width points without gaps between the rows, since one index runs
// through them all.
void packPoints(const Point* points, std::size_t height, std::size_t width, PointArrays& arrays)
{
    // Both sides are compared, not their product: a 4 x 6 cloud would fit 6 x 4 arrays in size but
    // scramble the rows.
    if (height != arrays.rows || width != arrays.cols)
        throw RuntimeException(format(
            "Point cloud size %dx%d does not match file dimensions %dx%d", height, width, arrays.rows, arrays.cols));
    const std::size_t size = height * width;
    // On all threads: a camera frame is some 50 MB, which one thread takes tens of milliseconds
    // to take apart, all of it added to every save.
    constexpr std::size_t block = std::size_t(1) << 16;
    // The tasks cover disjoint index ranges, so they write without synchronisation. 1,000,000
    // points make 16 tasks, the last one from 983,040 to the end.
    runTasks((size + block - 1) / block, [&](std::size_t b) {
        const std::size_t end = std::min(size, (b + 1) * block);
        for (std::size_t i = b * block; i < end; ++i) {
            const Point& p = points[i];
            arrays.coordinates[i * 3 + 0] = p.x;
            arrays.coordinates[i * 3 + 1] = p.y;
            arrays.coordinates[i * 3 + 2] = p.z;
            arrays.contrast[i] = p.contrast;
            arrays.colours[i * 4 + 0] = p.red();
            arrays.colours[i * 4 + 1] = p.green();
            arrays.colours[i * 4 + 2] = p.blue();
            // Alpha is the top byte of `rgba`: 0x80112233 gives 0x80, that is 128.
            arrays.colours[i * 4 + 3] = std::uint8_t(p.rgba >> 24);
        }
    });
}

// Checks no sizes: `rows`, `cols` and `xyz` must agree with the lengths of the three arrays, as
// pointTarget leaves them once it has run for each variable.
PointCloud unpackPoints(const PointArrays& arrays)
{
    // The stride comes from the file and may exceed 3. With 4 values a point, point 2 reads values
    // 8, 9 and 10, and value 11 is skipped.
    const std::size_t stride = arrays.xyz;
    const Buffer<float>& coordinates = arrays.coordinates;
    const Buffer<float>& contrast = arrays.contrast;
    const std::vector<std::uint8_t>& colours = arrays.colours;
    return HostCloud::write(arrays.rows, arrays.cols, [&](Point* points, std::size_t begin, std::size_t end) {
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

namespace {

// Takes the shape from the variable just defined, so it is what the file declares, and passes on
// `data` as a bare pointer. The caller holds the lock.
OutgoingVariable outgoing(const netCDF::NcVar& variable, ElementType type, const void* data)
{
    OutgoingVariable out;
    out.shape.group = NetCDFBasics::groupPath(variable.getParentGroup()).value_or("/");
    out.shape.name = variable.getName();
    out.shape.type = type;
    for (const auto& dim : variable.getDims())
        out.shape.dims.push_back(dim.getSize());
    out.deflateLevel = deflateLevel;
    out.data = data;
    return out;
}

} // namespace

std::vector<OutgoingVariable> definePoints(const netCDF::NcGroup& group, const PointArrays& points,
    const netCDF::NcDim& rowsDim, const netCDF::NcDim& colsDim, const netCDF::NcDim& rgbaDim,
    const netCDF::NcDim& xyzDim)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    // Compared before the first variable is added, so a mismatch leaves the group as it was.
    if (points.rows != rowsDim.getSize() || points.cols != colsDim.getSize())
        throw RuntimeException(format("Point cloud size %dx%d does not match file dimensions %dx%d", points.rows,
            points.cols, rowsDim.getSize(), colsDim.getSize()));
    const netCDF::NcVar pointVar = addCompressed(group, "pointcloud", netCDF::ncFloat, {rowsDim, colsDim, xyzDim});
    const netCDF::NcVar contrastVar = addCompressed(group, "contrast", netCDF::ncFloat, {rowsDim, colsDim});
    const netCDF::NcVar colourVar = addCompressed(group, "rgba_image", netCDF::ncUbyte, {rowsDim, colsDim, rgbaDim});
    return {outgoing(pointVar, ElementType::Float32, points.coordinates.data()),
        outgoing(contrastVar, ElementType::Float32, points.contrast.data()),
        outgoing(colourVar, ElementType::UInt8, points.colours.data())};
}

ImagePlanes packImages(const std::vector<cv::Mat>& images, int rows, int cols)
{
    // Every image is checked before anything is allocated or converted; an empty set passes.
    for (const auto& image : images) {
        if (image.rows != rows || image.cols != cols || image.depth() != CV_8U
            || (image.channels() != 1 && image.channels() != 3))
            throw RuntimeException(format("Cannot save an image set of %d x %d images with %d channels of depth %d "
                                          "with a point cloud of %d x %d",
                image.rows, image.cols, image.channels(), image.depth(), rows, cols));
    }
    const std::size_t plane = std::size_t(rows) * std::size_t(cols);
    bool contiguous = true;
    // The planes can be used where they are only if each is grey, has no row padding and starts
    // exactly where the one before ends. For 480 x 640 images, image 2 must start 614,400 bytes
    // after image 0. One colour image sends the whole set to staging.
    for (std::size_t i = 0; i < images.size() && contiguous; ++i)
        contiguous
            = images[i].type() == CV_8UC1 && images[i].isContinuous() && images[i].data == images[0].data + i * plane;
    ImagePlanes planes;
    planes.count = images.size();
    planes.pixels = images.empty() ? nullptr : images[0].data;
    if (!contiguous) {
        planes.staging.resize(plane * images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            // A header over the staging memory. Its size and type are just what cvtColor and
            // copyTo ask for, so they write in place and do not allocate a new buffer.
            cv::Mat target(rows, cols, CV_8UC1, planes.staging.data() + i * plane);
            if (images[i].channels() == 3)
                cv::cvtColor(images[i], target, cv::COLOR_BGR2GRAY);
            else
                images[i].copyTo(target);
        }
        // Moving the result keeps this pointer valid; a copy would still point into the staging of
        // the original.
        planes.pixels = planes.staging.data();
    }
    return planes;
}

std::vector<OutgoingVariable> defineImages(
    const netCDF::NcGroup& group, const ImagePlanes& planes, const netCDF::NcDim& rowsDim, const netCDF::NcDim& colsDim)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    // A count of 0 is netCDF's NC_UNLIMITED, so an empty set gets an unlimited dimension with a
    // current length of 0.
    const netCDF::NcDim patterns = group.addDim("patterns", planes.count);
    const netCDF::NcVar variable = addCompressed(group, "images", netCDF::ncUbyte, {patterns, rowsDim, colsDim});
    if (planes.count == 0)
        return {};
    return {outgoing(variable, ElementType::UInt8, planes.pixels)};
}

std::vector<VariableShape> findPoints(
    const netCDF::NcGroup& group, int rows, int cols, int xyz, const std::string& path)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    const std::string groupPath = NetCDFBasics::groupPath(group).value_or("/");
    // "No xyz data in NetCDF group '/data' of file: <path>", and what the file is instead.
    const auto missing = [&](const char* what) {
        // Only a group that has images and no point cloud is called a recording; a saved frame
        // that merely lacks its contrast is not.
        const bool recording = group.getVar("pointcloud").isNull() && !group.getVar("images").isNull();
        return RuntimeException(format("No %s data in NetCDF group '%s' of file: %s%s", what, groupPath, path,
            recording ? " (the file is a recording of images, not a saved frame)" : ""));
    };
    const netCDF::NcVar pointVar = group.getVar("pointcloud");
    if (pointVar.isNull())
        throw missing("xyz");
    const netCDF::NcVar contrastVar = group.getVar("contrast");
    if (contrastVar.isNull())
        throw missing("contrast");
    const netCDF::NcVar colourVar = group.getVar("rgba_image");
    if (colourVar.isNull())
        throw missing("RGBA");

    const auto r = std::uint64_t(rows);
    const auto c = std::uint64_t(cols);
    std::vector<VariableShape> shapes;
    // `dims` is checked first and moved into the result after, so a shape in `shapes` has passed.
    const auto add = [&](const netCDF::NcVar& variable, ElementType type, std::vector<std::uint64_t> dims) {
        checkVariable(variable, dims, path);
        shapes.push_back({groupPath, variable.getName(), type, std::move(dims)});
    };
    add(pointVar, ElementType::Float32, {r, c, std::uint64_t(xyz)});
    add(contrastVar, ElementType::Float32, {r, c});
    add(colourVar, ElementType::UInt8, {r, c, 4});
    return shapes;
}

void* pointTarget(PointArrays& arrays, const std::vector<VariableShape>& shapes, std::size_t i)
{
    // Set on every call, so the variables can be asked for in any order. Each call resizes its own
    // array alone and leaves pointers to the other two valid.
    arrays.rows = std::size_t(shapes[0].dims[0]);
    arrays.cols = std::size_t(shapes[0].dims[1]);
    arrays.xyz = std::size_t(shapes[0].dims[2]);
    switch (i) {
    case 0:
        arrays.coordinates.resize(std::size_t(shapes[0].elements()));
        return arrays.coordinates.data();
    case 1:
        arrays.contrast.resize(std::size_t(shapes[1].elements()));
        return arrays.contrast.data();
    default:
        arrays.colours.resize(std::size_t(shapes[2].elements()));
        return arrays.colours.data();
    }
}

} // namespace Talvo::Data
