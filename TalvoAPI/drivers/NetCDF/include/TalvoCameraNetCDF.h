#pragma once

// The replay camera driver: hands out the 8-bit images recorded in the variable "images"
// (image count, rows, cols) of the group "data" of a TDF file, one at a time or as the image
// set of one capture, cycling through the recording. Not a real camera, so the engine pairs it
// with its dummy projector. The file is the setting Camera/MeasurementFile; it stays open from
// one pass through the recording to the next until the path names another file or the camera
// is released. Every netCDF call holds the process's netCDF lock, which other threads' frame
// files share; images are read ahead in one call and handed out outside it. An image set is
// read into again only once no one but the driver holds it or its pixels.

#include <TalvoAPI/CameraDriver.h>
#include <TalvoCommon/Filesystem.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netCDF {
class NcFile;
class NcVar;
} // namespace netCDF

namespace Talvo {

class TALVO_API TalvoCameraNetCDF : public CameraDriver {
public:
    TalvoCameraNetCDF();
    ~TalvoCameraNetCDF() override;

    std::vector<InternalCameraInfo> getInfoInternalCameras() const override;
    const char* driver() override;
    bool initializeCamera(const char* serialNumber) override;
    // Closes the recording, which otherwise stays open from pass to pass, and lets the last
    // image set go.
    void releaseCamera() override;
    bool isConnected() override;
    bool isReal() const override;
    // Takes Camera/MeasurementFile; the size of the recording there is reported at once, while
    // no other recording is being replayed. A file that opens but cannot be replayed (no images,
    // a saved frame, images of another shape or type, damaged chunks) is refused at once with the
    // exception of its reading, naming the file: nothing could be sized from it.
    bool updateSettings(const TSettings& settings) override;
    const TSettings settings() override;
    ImageType getMode() override;
    void setMode(ImageType mode) override;
    int getBayerLayout() override;
    int getRows() override;
    int getCols() override;
    cv::Mat grab() override;
    void startGrabSequenceAsync(int count) override;
    std::shared_ptr<ImageSet> finishGrabSequenceAsync() override;
    void initGrabContinuous() override;
    // Writes the next image into the given image's own pixels when it has the image's size and
    // type, as the engine's image set needs; any other image is replaced by the new one.
    void getNextImage(cv::Mat& image, int timeoutMilliseconds) override;
    void releaseGrabContinuous() override;

protected:
    // Opens the file when none is open; false when it has no group "data". LogicException for
    // an empty path or one where nothing exists.
    bool openAndVerifyNetCDFFile();

private:
    struct Recording {
        std::uint64_t count;
        std::int32_t rows;
        std::int32_t cols;
    };
    // The checked shape of "images": three dimensions within the sizes an image may have, in
    // chunks no larger than the images (HDF5 reads past its buffers for larger ones).
    Recording recordingOf(const netCDF::NcVar& images) const;
    // Holds every compressed chunk that one image touches, so that reading the images one
    // after another decompresses each chunk once; once per opening.
    void cacheChunksOf(const netCDF::NcVar& images, const Recording& recording);
    // The variable "images" of the open file with its shape; false, after the warning, when
    // the file has none.
    bool findImages(netCDF::NcVar& images, Recording& recording);
    // The next image into `image`: grab and getNextImage.
    void grabInto(cv::Mat& image);
    // Image `index` of the recording into `target` (rows x cols bytes), from the images read
    // ahead in one call.
    void readImage(const netCDF::NcVar& images, const Recording& recording, unsigned char* target);
    // Images first .. first + count - 1 into `target`; the library's failure in words, naming the file.
    void readImages(const netCDF::NcVar& images, std::uint64_t first, std::uint64_t count, const Recording& recording,
        unsigned char* target) const;
    // The set handed out last when no one else holds it or its pixels and it has this size,
    // else a new one: the pages of a fresh set are mapped anew, one fault each, at every read.
    std::shared_ptr<ImageSet> imageSetFor(std::int32_t count, std::int32_t cols, std::int32_t rows);
    // After the last image of the recording: the file stays open for the next pass unless the
    // path now names another file.
    void endOfRecording();
    // Whether the path still names the file that is open.
    bool isOpenFile() const;
    void closeFile();
    // Takes the image size of the recording at the path without replaying it; a file that does
    // not open keeps the sizes as they are, and fails when it is replayed. One that opens but
    // holds no images it could replay is refused (IOException, ArgumentOutOfRangeException).
    void takeRecordingSize();

    // Read by the engine while live capture's grab thread replays a new recording.
    std::atomic<std::int32_t> rows = 1200;
    std::atomic<std::int32_t> cols = 1920;
    std::string bayerLayout = "BGGR";
    std::string measurementFile;
    std::uint64_t index = 0;
    std::uint64_t requestedCount = 0;
    ImageType mode = ImageType::RAW;
    std::unique_ptr<netCDF::NcFile> dataFile;
    // The path and identity of the open file.
    std::string openPath;
    Filesystem::FileIdentity openIdentity;
    // The last image of the open file was handed out; the next read starts a new pass.
    bool passEnded = false;
    bool chunkCacheSet = false;
    // Images [aheadFirst, aheadFirst + aheadCount) of the open recording, read in one call.
    std::vector<unsigned char> ahead;
    std::uint64_t aheadFirst = 0;
    std::uint64_t aheadCount = 0;
    std::shared_ptr<ImageSet> lastSet;
};

} // namespace Talvo
