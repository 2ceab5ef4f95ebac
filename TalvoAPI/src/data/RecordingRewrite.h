#pragma once

// A recording and its calibration written anew from what was read of them: the recording's
// images (the variable "images" (count, rows, cols), u8, of the group "data", stored chunks copied
// as they are where the layout allows, else the pixels written anew) with the calibration group
// it carried, and a calibration file as TDF holding only its group "calibration". The replay
// camera reads the new files as it reads the originals. Used by the file checker, which hands
// the program only files written here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Exported from the camera API for the file checker, a program of its own.
#define TALVO_RECORDING_REWRITE_EXPORT __attribute__((visibility("default")))

namespace Talvo {
class GcpsCalibration;
}

namespace Talvo::Data {

class RecordedImages;

// The calibration the camera loads from `path` by `method` ("ProjectorCamera" or
// "ProjectorCameraMultiTemp", any case; another name keeps ProjectorCamera), as its measurement
// loads it for images of rows x cols: TDF by a name ending in ".tdf", else YAML, prepared for
// that size. rows and cols of 0 leave the size unchecked, as for a camera not yet initialised.
// The loader's exception when it fails (RuntimeException with the cause nested).
TALVO_RECORDING_REWRITE_EXPORT std::shared_ptr<const GcpsCalibration> loadCalibration(
    const std::string& path, const std::string& method, std::uint32_t rows, std::uint32_t cols);

// Writes `calibration` as a TDF file holding its group "calibration" at `path` (what the path
// named removed first). IOException naming the path when the file cannot be written.
TALVO_RECORDING_REWRITE_EXPORT void writeCalibration(const GcpsCalibration& calibration, const std::string& path);

// Writes the recording of `images` anew at `path` (what the path named removed first): the root
// dimensions "rows" and "cols", the group "data" with the dimension "patterns" and the variable
// "images", and the group "calibration" of `calibration` when given. Chunked images keep their
// chunk shape, filters and fill value; their stored chunks are copied once each was decoded
// (RecordedImages::visitChunks), or their pixels written anew where HDF5 cannot take them as they
// are (a pipeline other than shuffle and deflate); contiguous images are written as they are.
// `progress` is told how many images were written so far, at most every tenth of a second and
// at the end. A damaged chunk fails as the images' read of it does; IOException naming the
// path when the file cannot be written.
TALVO_RECORDING_REWRITE_EXPORT void writeRecording(const RecordedImages& images, const GcpsCalibration* calibration,
    const std::string& path, const std::function<void(std::uint64_t written)>& progress = {});

} // namespace Talvo::Data
