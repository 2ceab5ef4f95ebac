/*
 * Writes image sets as a netCDF-4 recording, with all images in one byte variable of patterns x
 * rows x cols, and makes test images whose pixels tell their number. writeRecording checks the
 * sizes, defines the layout, lets the calibration callback add to the open file, and then reduces
 * each image to one channel and writes them in a single call. The numbered images and their
 * recognition share one pixel formula, so an image read back can be identified from its content
 * alone.
 */
#include <TalvoTesting/Recording.h>

#include <netcdf.h>

#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <vector>

namespace Talvo::Testing {
namespace {

void check(int status, const std::string& what, const std::string& path)
{
    if (status != NC_NOERR)
        throw std::runtime_error("Recording " + path + ": " + what + ": " + nc_strerror(status));
}

// Closes the file also when writing fails half-way.
struct OpenFile {
    // -1 means that there is nothing to close. The destructor ignores the result of nc_close,
    // since it may run while an exception is on its way and must not throw another.
    int id = -1;
    ~OpenFile()
    {
        if (id >= 0)
            nc_close(id);
    }
};

// Brings an image to one byte per pixel. Single-channel images pass through unchanged and share
// their data, whatever pixels asks for.
cv::Mat stored(const cv::Mat& image, RecordedPixels pixels)
{
    if (image.type() == CV_8UC1)
        return image;
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Recorded images are 8-bit with one or three channels");
    if (pixels == RecordedPixels::Raw)
        return toRaw(image);
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

constexpr int inverseOf53 = 29; // 53 * 29 = 1537 = 6 * 256 + 1

} // namespace

// A single-channel input counts as raw already and is returned without a copy, so writing to the
// result would change the input.
cv::Mat toRaw(const cv::Mat& image)
{
    if (image.type() == CV_8UC1)
        return image;
    if (image.type() != CV_8UC3)
        throw std::invalid_argument("Only colour images are mosaicked");
    cv::Mat raw(image.rows, image.cols, CV_8UC1);
    for (int r = 0; r < image.rows; ++r) {
        const auto* bgr = image.ptr<cv::Vec3b>(r);
        auto* out = raw.ptr<std::uint8_t>(r);
        for (int c = 0; c < image.cols; ++c) {
            // B G / G R
            const int channel = (r % 2 == 0) ? (c % 2 == 0 ? 0 : 1) : (c % 2 == 0 ? 1 : 2);
            // OpenCV keeps colours as BGR, so (0, 0) takes blue and (1, 1) takes red; the pixel's
            // other two channels are dropped.
            out[c] = bgr[c][channel];
        }
    }
    return raw;
}

// Sizes are checked before the file is created, so a mismatch leaves an existing file untouched.
// The chunk length and the pixel types are checked later, when an old file has already been
// replaced.
void writeRecording(
    const std::string& path, const std::vector<RecordedImageSet>& imageSets, const RecordingOptions& options)
{
    int rows = -1;
    int cols = -1;
    std::size_t count = 0;
    for (const auto& set : imageSets) {
        for (const auto& image : set) {
            if (rows < 0) {
                rows = image.rows;
                cols = image.cols;
            }
            if (image.rows != rows || image.cols != cols)
                throw std::invalid_argument("All recorded images have one size");
            ++count;
        }
    }
    if (count == 0)
        throw std::invalid_argument("A recording holds at least one image");

    OpenFile file;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file.id), "create", path);
    int xyz, rgba, rowsDim, colsDim;
    check(nc_def_dim(file.id, "xyz", 3, &xyz), "xyz", path);
    check(nc_def_dim(file.id, "rgba", 4, &rgba), "rgba", path);
    check(nc_def_dim(file.id, "rows", std::size_t(rows), &rowsDim), "rows", path);
    check(nc_def_dim(file.id, "cols", std::size_t(cols), &colsDim), "cols", path);
    int data;
    check(nc_def_grp(file.id, "data", &data), "data", path);
    int patterns;
    check(nc_def_dim(data, "patterns", count, &patterns), "patterns", path);
    const int dims[3] = {patterns, rowsDim, colsDim};
    int images;
    check(nc_def_var(data, "images", NC_UBYTE, 3, dims, &images), "images", path);
    if (!options.chunk.empty()) {
        // nc_def_var_chunking reads one length per dimension through a bare pointer, in the order
        // patterns, rows, cols.
        if (options.chunk.size() != 3)
            throw std::invalid_argument("A chunk of a recording has three dimensions");
        check(nc_def_var_chunking(data, images, NC_CHUNKED, options.chunk.data()), "chunks", path);
    }
    // The two ones turn on the shuffle filter and deflate. Both this and the chunking have to be
    // set before any pixel is written.
    if (options.deflateLevel > 0)
        check(nc_def_var_deflate(data, images, 1, 1, options.deflateLevel), "compression", path);
    // The callback works on the open file and must leave it open, because the pixels are written
    // through the same id afterwards.
    if (options.calibration)
        options.calibration(file.id);

    // One write of the whole variable, so that every compressed chunk is written once.
    const std::size_t plane = std::size_t(rows) * std::size_t(cols);
    std::vector<unsigned char> pixels(plane * count);
    std::size_t index = 0;
    for (const auto& set : imageSets) {
        for (const auto& image : set) {
            const cv::Mat planeImage = stored(image, options.pixels);
            // A header over this image's slice of the buffer. copyTo keeps the memory only if size
            // and type agree, which the size check and stored() ensure; otherwise it would
            // allocate anew and the slice would stay zero.
            cv::Mat target(rows, cols, CV_8UC1, pixels.data() + index * plane);
            planeImage.copyTo(target);
            ++index;
        }
    }
    check(nc_put_var_uchar(data, images, pixels.data()), "images", path);
    // Ownership is given up before closing, so that a failing nc_close throws without the
    // destructor closing the same id again.
    const int id = file.id;
    file.id = -1;
    check(nc_close(id), "close", path);
}

// Wraps modulo 256: image 2, row 1, column 4 gives 106 + 7 + 12 = 125.
std::uint8_t numberedPixel(int image, int row, int col) { return std::uint8_t(image * 53 + row * 7 + col * 3); }

RecordedImageSet numberedImages(int count, int rows, int cols, int firstImage)
{
    RecordedImageSet set;
    for (int i = firstImage; i < firstImage + count; ++i) {
        cv::Mat image(rows, cols, CV_8UC1);
        for (int r = 0; r < rows; ++r) {
            auto* row = image.ptr<std::uint8_t>(r);
            for (int c = 0; c < cols; ++c)
                row[c] = numberedPixel(i, r, c);
        }
        set.push_back(image);
    }
    return set;
}

// Returns the number modulo 256, or -1 if a single pixel departs from the formula.
int numberOf(const cv::Mat& image)
{
    if (image.empty() || image.type() != CV_8UC1)
        return -1;
    // The first pixel is the number times 53 modulo 256, which the inverse undoes: image 5 stores
    // 265 - 256 = 9, and 9 * 29 = 261 gives 5 again.
    const int i = (int(image.at<std::uint8_t>(0, 0)) * inverseOf53) & 0xff;
    for (int r = 0; r < image.rows; ++r) {
        const auto* row = image.ptr<std::uint8_t>(r);
        for (int c = 0; c < image.cols; ++c)
            if (row[c] != numberedPixel(i, r, c))
                return -1;
    }
    return i;
}

} // namespace Talvo::Testing
