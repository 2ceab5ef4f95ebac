#include <TalvoCameraNetCDF.h>

#include "NetCDFFailure.h"
#include "NetCDFLock.h"
#include "NetCDFText.h"
#include "RecordedImages.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <ncDim.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncGroup.h>
#include <ncVar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace Talvo {
namespace {

void log(int level, const std::string& text) { Log::GlobalLogger::get().addMessage(level, __FILE__, __LINE__, text); }

constexpr const char* measurementFileKey = "Camera/MeasurementFile";
constexpr std::array<const char*, 4> bayerLayouts = {"GRBG", "RGGB", "BGGR", "GBRG"};
// Images read ahead in one call: a whole set of a 1200 x 1920 camera and more.
constexpr std::uint64_t readAheadBytes = std::uint64_t(64) << 20;

} // namespace

TalvoCameraNetCDF::TalvoCameraNetCDF() = default;

TalvoCameraNetCDF::~TalvoCameraNetCDF() { closeFile(); }

std::vector<InternalCameraInfo> TalvoCameraNetCDF::getInfoInternalCameras() const
{
    return {{"TalvoLabs", "NetCDF camera driver", "00000001"}};
}

const char* TalvoCameraNetCDF::driver() { return "NetCDF"; }

bool TalvoCameraNetCDF::initializeCamera(const char*) { return true; }

void TalvoCameraNetCDF::releaseCamera()
{
    if (images)
        log(Data::Info, "Closing NetCDF file");
    closeFile();
    lastSet.reset();
}

bool TalvoCameraNetCDF::isConnected() { return true; }

bool TalvoCameraNetCDF::isReal() const { return false; }

bool TalvoCameraNetCDF::updateSettings(const TSettings& settings)
{
    if (settings.has(measurementFileKey)) {
        measurementFile = settings[measurementFileKey].toString();
        // Between two passes the open file gives way to another at once, so that its size is
        // known before the engine sizes its image sets.
        if (images && passEnded && measurementFile != openPath) {
            log(Data::Info, "Closing NetCDF file");
            closeFile();
        }
        if (!images)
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
            "The filepath in the settings passed to the NetCDF instance referred to a non-existant file: "
            + measurementFile
            + (error && error != std::errc::no_such_file_or_directory ? " (" + error.message() + ")" : ""));
    if (images && passEnded && !isOpenFile()) {
        log(Data::Info, "Closing NetCDF file");
        closeFile();
    }
    if (!images)
        openRecording();
    return images != nullptr;
}

void TalvoCameraNetCDF::openRecording()
{
    log(Data::Info, Data::format("Opening NetCDF file: %s", measurementFile));
    const auto identity = Filesystem::identityOf(measurementFile).value_or(Filesystem::FileIdentity());
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    // netCDF tells what is wrong with the file and its variable in its words; the images are
    // read from the same file, which HDF5 holds open once netCDF let it go.
    netCDF::NcFile file;
    NetCDFFailure::openForReading(file, measurementFile);
    const netCDF::NcGroup data = file.getGroup("data");
    if (data.isNull()) {
        log(Data::Warning, "Could not find group 'data' inside NetCDF");
        return;
    }
    const netCDF::NcVar variable = data.getVar("images");
    if (variable.isNull()) {
        log(Data::Warning, "Could not find variable 'images' in the 'data' group in the NetCDF file");
        return;
    }
    const Recording checked = recordingOf(variable);
    auto opened = std::make_unique<Data::RecordedImages>(measurementFile, identity);
    if (opened->count() != checked.count || opened->rows() != std::uint64_t(checked.rows)
        || opened->cols() != std::uint64_t(checked.cols))
        throw IOException("Cannot open " + measurementFile + ": the file changed while it was opened");
    recording = checked;
    images = std::move(opened);
    openIdentity = identity;
    openPath = measurementFile;
    index = 0;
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
    Data::checkChunks(images, path);
    return recording;
}

void TalvoCameraNetCDF::readImage(unsigned char* target)
{
    const std::size_t plane = std::size_t(recording.rows) * std::size_t(recording.cols);
    if (index < aheadFirst || index >= aheadFirst + aheadCount) {
        // As many of the images left as fit the read-ahead buffer, in one read; up to a damaged
        // chunk, so that the images before it are handed out and the read of its first image
        // is the one refused. A chunk that a read finds damaged ends the images read again.
        const std::uint64_t fit = std::max<std::uint64_t>(1, readAheadBytes / plane);
        const std::uint64_t left = std::min(recording.count - index, fit);
        std::uint64_t count = std::max<std::uint64_t>(1, images->intactImages(index, left));
        aheadCount = 0;
        for (;;) {
            ahead.resize(std::size_t(count) * plane);
            try {
                images->read(index, count, ahead.data());
                break;
            } catch (const std::exception&) {
                const std::uint64_t intact = images->intactImages(index, count);
                if (intact > 0 && intact < count) {
                    count = intact;
                    continue;
                }
                log(Data::Info, "Closing NetCDF file");
                closeFile();
                throw;
            }
        }
        aheadFirst = index;
        aheadCount = count;
    }
    std::memcpy(target, ahead.data() + std::size_t(index - aheadFirst) * plane, plane);
}

void TalvoCameraNetCDF::readImages(std::uint64_t first, std::uint64_t count, unsigned char* target)
{
    try {
        images->read(first, count, target);
    } catch (const std::exception&) {
        // A file refused is let go: whatever is put at the path is opened anew at the next read.
        log(Data::Info, "Closing NetCDF file");
        closeFile();
        throw;
    }
}

bool TalvoCameraNetCDF::isOpenFile() const
{
    return measurementFile == openPath && Filesystem::identityOf(measurementFile) == std::optional(openIdentity);
}

void TalvoCameraNetCDF::endOfRecording()
{
    // The same file again: it stays open and the next read starts it over. A path that now
    // names another file, or a file written anew, is opened afresh.
    if (isOpenFile()) {
        passEnded = true;
        return;
    }
    log(Data::Info, "Closing NetCDF file");
    closeFile();
    try {
        takeRecordingSize();
    } catch (const std::exception&) {
        // The images just read are good; the next read meets what is wrong with the new file.
    }
}

void TalvoCameraNetCDF::closeFile()
{
    aheadCount = 0;
    ahead = {};
    images.reset();
    openPath.clear();
    passEnded = false;
    index = 0;
}

void TalvoCameraNetCDF::takeRecordingSize()
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    try {
        netCDF::NcFile file;
        NetCDFFailure::openForReading(file, measurementFile);
        const netCDF::NcGroup data = file.getGroup("data");
        if (data.isNull())
            throw IOException("Could not find group 'data' inside NetCDF file " + measurementFile
                + ": the file holds no recorded images");
        const netCDF::NcVar images = data.getVar("images");
        if (images.isNull())
            throw IOException("Could not find variable 'images' in the 'data' group in the NetCDF file "
                + measurementFile
                + (data.getVar("pointcloud").isNull() ? ": the file holds no recorded images"
                                                      : ": the file is a saved frame, not a recording"));
        const Recording recording = recordingOf(images);
        rows = recording.rows;
        cols = recording.cols;
    } catch (const netCDF::exceptions::NcException&) {
        // A file that does not open, or not as netCDF: reported, in words, when it is replayed.
    }
}

cv::Mat TalvoCameraNetCDF::grab()
{
    cv::Mat image;
    grabInto(image);
    return image;
}

void TalvoCameraNetCDF::grabInto(cv::Mat& image)
{
    if (!openAndVerifyNetCDFFile()) {
        image = cv::Mat();
        return;
    }
    if (index >= recording.count) {
        log(Data::Info, "Resetting active image to 0");
        index = 0;
    }
    if (index == 0)
        log(Data::Info,
            Data::format(
                "Found imageset with %d images of size %d x %d", recording.count, recording.cols, recording.rows));

    rows = recording.rows;
    cols = recording.cols;
    // Into the caller's own pixels when they have the image's size, as the engine's image set
    // needs; any other image is replaced once the read succeeded.
    const bool fits = image.rows == recording.rows && image.cols == recording.cols && image.type() == CV_8UC1;
    if (fits && image.isContinuous()) {
        readImage(image.ptr<unsigned char>());
    } else {
        cv::Mat next(recording.rows, recording.cols, CV_8UC1);
        readImage(next.ptr<unsigned char>());
        if (fits)
            next.copyTo(image);
        else
            image = std::move(next);
    }

    passEnded = false;
    if (++index >= recording.count)
        endOfRecording();
}

void TalvoCameraNetCDF::startGrabSequenceAsync(int count) { requestedCount = std::uint64_t(count); }

std::shared_ptr<ImageSet> TalvoCameraNetCDF::finishGrabSequenceAsync()
{
    startOfImageSet();
    if (!openAndVerifyNetCDFFile())
        return {};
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
    std::shared_ptr<ImageSet> set = imageSetFor(std::int32_t(k), recording.cols, recording.rows);
    if (k > 0)
        readImages(index, k, set->data.get());

    index += k;
    passEnded = false;
    if (index >= n)
        endOfRecording();
    return set;
}

std::shared_ptr<ImageSet> TalvoCameraNetCDF::imageSetFor(std::int32_t count, std::int32_t cols, std::int32_t rows)
{
    const auto reusable = [&](const ImageSet& set) {
        if (set.type != ImageType::RAW || set.images.size() != std::size_t(count) || set.data.use_count() != 1
            || set.bytesPerImage != std::int64_t(cols) * rows)
            return false;
        // Headers a holder may have replaced must still be the set's own.
        for (std::int32_t i = 0; i < count; ++i) {
            const cv::Mat& image = set.images[std::size_t(i)];
            if (image.data != set.data.get() + std::ptrdiff_t(i) * set.bytesPerImage || image.rows != rows
                || image.cols != cols || image.type() != CV_8UC1 || !image.isContinuous())
                return false;
        }
        return true;
    };
    if (!lastSet || lastSet.use_count() != 1 || !reusable(*lastSet))
        lastSet = std::make_shared<ImageSet>(count, cols, rows, ImageType::RAW);
    return lastSet;
}

void TalvoCameraNetCDF::startOfImageSet()
{
    // The images of one set come from one file; between sets a file put in place of the open one
    // takes over (another path named takes over when the pass through the open file ended).
    if (images && measurementFile == openPath && !isOpenFile()) {
        log(Data::Info, "Closing NetCDF file");
        closeFile();
    }
}

void TalvoCameraNetCDF::initGrabContinuous() { startOfImageSet(); }

void TalvoCameraNetCDF::getNextImage(cv::Mat& image, int) { grabInto(image); }

void TalvoCameraNetCDF::releaseGrabContinuous() {}

} // namespace Talvo

TALVO_CAMERA_DRIVER_EXPORT void initializeDriver() {}

TALVO_CAMERA_DRIVER_EXPORT Talvo::CameraDriver* createCamera() { return new Talvo::TalvoCameraNetCDF(); }

TALVO_CAMERA_DRIVER_EXPORT void releaseDriver() {}
