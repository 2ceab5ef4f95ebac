#include <TalvoCameraNetCDF.h>

#include "NetCDFText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <ncDim.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncGroup.h>
#include <ncVar.h>

#include <algorithm>
#include <array>
#include <limits>
#include <filesystem>
#include <system_error>

namespace Talvo {
namespace {

void log(int level, const std::string& text) { Log::GlobalLogger::get().addMessage(level, __FILE__, __LINE__, text); }

constexpr const char* measurementFileKey = "Camera/MeasurementFile";
constexpr std::array<const char*, 4> bayerLayouts = {"GRBG", "RGGB", "BGGR", "GBRG"};

} // namespace

TalvoCameraNetCDF::TalvoCameraNetCDF() = default;

TalvoCameraNetCDF::~TalvoCameraNetCDF() { closeFile(); }

std::vector<InternalCameraInfo> TalvoCameraNetCDF::getInfoInternalCameras() const
{
    return {{"TalvoLabs", "NetCDF camera driver", "00000001"}};
}

const char* TalvoCameraNetCDF::driver() { return "NetCDF"; }

bool TalvoCameraNetCDF::initializeCamera(const char*) { return true; }

void TalvoCameraNetCDF::releaseCamera() {}

bool TalvoCameraNetCDF::isConnected() { return true; }

bool TalvoCameraNetCDF::isReal() const { return false; }

bool TalvoCameraNetCDF::updateSettings(const TSettings& settings)
{
    if (settings.has(measurementFileKey)) {
        measurementFile = settings[measurementFileKey].toString();
        if (!dataFile)
            takeRecordingSize();
    }
    return true;
}

const TSettings TalvoCameraNetCDF::settings()
{
    TSettings tree("");
    tree.addString(measurementFileKey, measurementFile, "");
    return tree;
}

ImageType TalvoCameraNetCDF::getMode() { return mode; }

void TalvoCameraNetCDF::setMode(ImageType newMode) { mode = newMode; }

int TalvoCameraNetCDF::getBayerLayout()
{
    for (std::size_t i = 0; i < bayerLayouts.size(); ++i)
        if (bayerLayout == bayerLayouts[i])
            return int(i);
    return -1;
}

int TalvoCameraNetCDF::getRows() { return rows; }

int TalvoCameraNetCDF::getCols() { return cols; }

bool TalvoCameraNetCDF::openAndVerifyNetCDFFile()
{
    if (measurementFile.empty())
        throw LogicException("No filepath was given in the settings passed to the NetCDF instance.");
    std::error_code error;
    const auto status = std::filesystem::status(measurementFile, error);
    if (error || !std::filesystem::exists(status))
        throw LogicException(
            "The filepath in the settings passed to the NetCDF instance referred to a non-existant file.");
    if (!dataFile) {
        log(Data::Info, Data::format("Opening NetCDF file: %s", measurementFile));
        dataFile = std::make_unique<netCDF::NcFile>(measurementFile, netCDF::NcFile::read);
        index = 0;
    }
    if (dataFile->getGroup("data").isNull()) {
        log(Data::Warning, "Could not find group 'data' inside NetCDF");
        return false;
    }
    return true;
}

TalvoCameraNetCDF::Recording TalvoCameraNetCDF::recordingOf(const netCDF::NcVar& images) const
{
    const std::string path = measurementFile;
    Data::checkVariableType(images, path);
    const auto dims = images.getDims();
    if (dims.size() != 3)
        throw IOException(Data::format("Unexpected shape of %s: %d dimensions (expected 3: images, rows, cols)",
            Data::describe(images, path), dims.size()));
    Recording recording;
    recording.count = dims[0].getSize();
    recording.rows = Data::checkedLength(dims[1].getSize(), "image rows", path);
    recording.cols = Data::checkedLength(dims[2].getSize(), "image columns", path);
    Data::checkGridSize(std::uint64_t(recording.rows), std::uint64_t(recording.cols), "image", path);
    return recording;
}

void TalvoCameraNetCDF::cacheChunksOf(const netCDF::NcVar& images, const Recording& recording)
{
    if (chunkCacheSet)
        return;
    chunkCacheSet = true;
    int storage = 0;
    std::size_t chunk[3] = {};
    if (nc_inq_var_chunking(images.getParentGroup().getId(), images.getId(), &storage, chunk) != NC_NOERR
        || storage != NC_CHUNKED || chunk[0] == 0)
        return;
    // The chunks across one image plane, each chunk[0] images deep; at most 256 MB.
    const std::uint64_t bytes = std::min<std::uint64_t>(
        std::uint64_t(chunk[0]) * std::uint64_t(recording.rows) * std::uint64_t(recording.cols),
        std::uint64_t(256) << 20);
    const std::uint64_t defaultBytes = std::uint64_t(16) << 20;
    if (bytes > defaultBytes)
        nc_set_var_chunk_cache(images.getParentGroup().getId(), images.getId(), std::size_t(bytes), 1009, 0.75f);
}

void TalvoCameraNetCDF::closeFile()
{
    chunkCacheSet = false;
    if (dataFile) {
        try {
            dataFile->close();
        } catch (const netCDF::exceptions::NcException&) {
            // A file opened read-only has nothing left to write; the handle is gone either way.
        }
        dataFile.reset();
    }
    index = 0;
}

void TalvoCameraNetCDF::takeRecordingSize()
{
    try {
        const netCDF::NcFile file(measurementFile, netCDF::NcFile::read);
        const netCDF::NcGroup data = file.getGroup("data");
        if (data.isNull())
            return;
        const netCDF::NcVar images = data.getVar("images");
        if (images.isNull())
            return;
        const Recording recording = recordingOf(images);
        rows = recording.rows;
        cols = recording.cols;
    } catch (const std::exception&) {
        // Reported when the file is replayed.
    }
}

cv::Mat TalvoCameraNetCDF::grab()
{
    if (!openAndVerifyNetCDFFile())
        return {};
    const netCDF::NcVar images = dataFile->getGroup("data").getVar("images");
    if (images.isNull()) {
        log(Data::Warning, "Could not find variable 'images' in the 'data' group in the NetCDF file");
        return {};
    }
    const Recording recording = recordingOf(images);
    cacheChunksOf(images, recording);
    if (index >= recording.count) {
        log(Data::Info, "Resetting active image to 0");
        index = 0;
    }
    if (index == 0)
        log(Data::Info,
            Data::format(
                "Found imageset with %d images of size %d x %d", recording.count, recording.cols, recording.rows));

    cv::Mat image(recording.rows, recording.cols, CV_8UC1);
    rows = recording.rows;
    cols = recording.cols;
    images.getVar({std::size_t(index), 0, 0}, {1, std::size_t(recording.rows), std::size_t(recording.cols)},
        image.ptr<unsigned char>());

    if (++index >= recording.count) {
        log(Data::Info, "Closing NetCDF file");
        closeFile();
        takeRecordingSize();
    }
    return image;
}

void TalvoCameraNetCDF::startGrabSequenceAsync(int count) { requestedCount = std::uint64_t(count); }

std::shared_ptr<ImageSet> TalvoCameraNetCDF::finishGrabSequenceAsync()
{
    if (!openAndVerifyNetCDFFile())
        return {};
    const netCDF::NcVar images = dataFile->getGroup("data").getVar("images");
    if (images.isNull()) {
        log(Data::Warning, "Could not find variable 'images' in the 'data' group in the NetCDF file");
        return {};
    }
    const Recording recording = recordingOf(images);
    cacheChunksOf(images, recording);
    rows = recording.rows;
    cols = recording.cols;
    const std::uint64_t n = recording.count;
    const std::uint64_t k = requestedCount;

    if (index != 0 && n - index < k) {
        log(Data::Info, "Index less than number of images - resetting to 0");
        index = 0;
    }
    if (index == 0)
        log(Data::Info,
            Data::format("Found %d images with size %d x %d inside NetCDF file", n, recording.rows, recording.cols));
    if (n - index < k) {
        log(Data::Warning,
            Data::format("Too few images. Current index=%d. Found %d remaining images (total: %d), expected %d", index,
                n - index, n, k));
        return {};
    }
    log(Data::Info, Data::format("Grabbing image %d until %d from image set in NetCDF file", index + 1, index + k));

    // k fits the image set's 32-bit count: it is at most the recording's count, and the set
    // refuses more than INT32_MAX bytes itself.
    if (k > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        throw ArgumentOutOfRangeException(
            "image count", k, std::uint64_t(0), std::uint64_t(std::numeric_limits<std::int32_t>::max()));
    auto set = std::make_shared<ImageSet>(std::int32_t(k), recording.cols, recording.rows, ImageType::RAW);
    if (k > 0)
        images.getVar({std::size_t(index), 0, 0},
            {std::size_t(k), std::size_t(recording.rows), std::size_t(recording.cols)}, set->data.get());

    index += k;
    if (index >= n) {
        log(Data::Info, "Closing NetCDF file");
        closeFile();
        takeRecordingSize();
    }
    return set;
}

void TalvoCameraNetCDF::initGrabContinuous() {}

void TalvoCameraNetCDF::getNextImage(cv::Mat& image, int)
{
    cv::Mat next = grab();
    if (!next.empty() && image.size() == next.size() && image.type() == next.type())
        next.copyTo(image);
    else
        image = std::move(next);
}

void TalvoCameraNetCDF::releaseGrabContinuous() {}

} // namespace Talvo

TALVO_CAMERA_DRIVER_EXPORT void initializeDriver() {}

TALVO_CAMERA_DRIVER_EXPORT Talvo::CameraDriver* createCamera() { return new Talvo::TalvoCameraNetCDF(); }

TALVO_CAMERA_DRIVER_EXPORT void releaseDriver() {}
