#pragma once

// TDF frame files: one frame per NetCDF-4 file, with its point cloud, raw images, HDR
// children, calibration and trees.

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include "AtomicSave.h"

#include <TalvoAPI/Export.h>

#include <functional>
#include <optional>
#include <string>

namespace netCDF {
class NcDim;
class NcGroup;
} // namespace netCDF

namespace Talvo {

class Frame;

namespace Data {
class KeptChunks;
}

class NetCDFReaderWriter {
public:
    // Writes beside `path` and renames over it, so a failed save leaves the old file as it
    // was. IOException naming the file when the file itself cannot be written; the frame's
    // own refusals as their exceptions. With `reuse`, kept by readFrame for this very frame, the
    // point data that the file lays out as it was read is written as the chunks stored there, and
    // packed from the frame only where the file lays any of it out otherwise.
    static void writeFrame(const Frame& frame, const std::string& path, Data::KeptChunks* reuse = nullptr,
        Data::Flush flush = Data::Flush::ToDisk);

    static Frame load(const std::string& path);
    static Frame load(const std::string& path, ComputeDevice device);
    // With `kept`, the stored chunks of the point data too (ChunkedVariables.h).
    static Frame readFrame(
        const std::string& path, const std::optional<ComputeDevice>& device, Data::KeptChunks* kept = nullptr);
    static CameraState readLegacyState(const netCDF::NcGroup& metadata);

    // The trees as groups and text attributes of a "metadata" group; callers hold the netCDF lock.
    static void writeSettings(const Settings& settings, const netCDF::NcGroup& metadata);
    static void writeFilters(const Settings::Filters& filters, const netCDF::NcGroup& group);
    static void writeCameraState(const CameraState& state, const netCDF::NcGroup& metadata);
    static void writeFrameInfo(const FrameInfo& info, const netCDF::NcGroup& metadata);
    static void writeSoftwareVersion(const FrameInfo::SoftwareVersion& versions, const netCDF::NcGroup& group);

    // Missing groups and attributes leave the defaults; texts go through the leaves' parsers.
    static void readSettings(Settings& settings, const netCDF::NcGroup& metadata);
    static void readFilters(Settings& settings, const netCDF::NcGroup& group);
    static void readCameraState(CameraState& state, const netCDF::NcGroup& cameraState);
    static void readFrameInfo(FrameInfo& info, const netCDF::NcGroup& metadata);
    static void readSoftwareVersion(FrameInfo& info, const netCDF::NcGroup& group);

    template <class Leaf> static void writeLeaf(const Leaf& leaf, const netCDF::NcGroup& group);
    // `tree` is the root that holds the leaf; the leaf is set by its path, unchecked.
    template <class Leaf, class Tree> static void readLeaf(Tree& tree, const netCDF::NcGroup& group);
};

namespace Detail {

// Reads the frame at `path` as Frame(path) does, hands it to `read`, and saves it at `rewrite` as
// Frame::save does: the same file, but the point data that the file at `path` lays out as the
// writer does (the same chunks and filters) is written as the stored chunks the read decoded,
// not compressed anew. For the frame checker, whose copy of a file the program reads: the save
// then costs about what the read did. The read's and the save's exceptions as theirs.
TALVO_API void saveAnew(
    const std::string& path, const std::string& rewrite, const std::function<void(const Frame&)>& read);

} // namespace Detail

} // namespace Talvo
