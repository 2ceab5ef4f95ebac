#pragma once

// Recordings as the replay driver plays them: the image sets of one or more captures, stored
// one after another as the variable "images" (patterns, rows, cols) of the group "data", over
// the root dimensions of a frame file.

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Talvo::Testing {

// How colour images are stored; one-channel images are stored as they are either way.
enum class RecordedPixels {
    // As the camera delivers them: a BGGR Bayer mosaic (blue at row 0, column 0).
    Raw,
    // One grey plane per image.
    Grey,
};

struct RecordingOptions {
    RecordedPixels pixels = RecordedPixels::Raw;
    // Shuffle and deflate at this level, as frame files are written; 0 stores uncompressed.
    int deflateLevel = 7;
    // Images, rows and columns of one chunk; empty: netCDF's own choice.
    std::vector<std::size_t> chunk;
    // Writes the group "calibration" into the root group, given its netCDF id.
    std::function<void(int rootId)> calibration;
};

// One capture: images of one size, 8-bit, one channel or three (blue, green, red).
using RecordedImageSet = std::vector<cv::Mat>;

// Writes the image sets, in order, as one recording at `path` (replacing a file there). Every
// image of every set has the same size. std::runtime_error naming the netCDF failure, or
// std::invalid_argument for images of another size or type.
void writeRecording(
    const std::string& path, const std::vector<RecordedImageSet>& imageSets, const RecordingOptions& options = {});

// The BGGR mosaic of a colour image; a one-channel image comes back as it is.
cv::Mat toRaw(const cv::Mat& image);

// Images that say which they are: pixel (r, c) of image i is numberedPixel(i, r, c).
std::uint8_t numberedPixel(int image, int row, int col);
RecordedImageSet numberedImages(int count, int rows, int cols, int firstImage = 0);
// Which numbered image this is; -1 when it is none of the first 256.
int numberOf(const cv::Mat& image);

} // namespace Talvo::Testing
