#pragma once

// The replay camera driver: hands out the 8-bit images recorded in the variable "images"
// (image count, rows, cols) of the group "data" of a TDF file, one at a time or as the image
// set of one capture, cycling through the recording. Not a real camera, so the engine pairs it
// with its dummy projector. The file is the setting Camera/MeasurementFile; it stays open from
// one pass through the recording to the next until the path names another file or the camera
// is released, or until a read of it fails: a file refused is let go, and whatever is at the path
// then is opened at the next read. Between image sets (a sequence, the start of a continuous
// grab) a file put in place of the open one at its path takes over from its first image.
// netCDF checks the file and its variable; the images are read by the camera API's reader of
// recordings (RecordedImages.h), which refuses damaged chunks before it reads them. Every netCDF
// and HDF5 call holds the process's netCDF lock, which other threads' frame files share; images
// are read ahead in one read and handed out outside it. An image set is read into again only
// once no one but the driver holds it or its pixels.

#include <TalvoAPI/CameraDriver.h>
#include <TalvoCommon/Filesystem.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netCDF {
class NcVar;
} // namespace netCDF

namespace Talvo {
namespace Data {
class RecordedImages;
} // namespace Data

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
    // Opens the file when none is open; false, after the warning, when it has no group "data"
    // or no variable "images" in it, and then no file is kept open. LogicException for an empty
    // path or one where nothing exists; a file refused otherwise is not kept open either.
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
    // Opens the file at the path, checks it through netCDF and opens its images; nothing is kept
    // when it holds none or fails.
    void openRecording();
    // The next image into `image`: grab and getNextImage.
    void grabInto(cv::Mat& image);
    // Image `index` of the recording into `target` (rows x cols bytes), from the images read
    // ahead in one read.
    void readImage(unsigned char* target);
    // Images first .. first + count - 1 into `target`; a failure, which names the file and the
    // images, closes the file.
    void readImages(std::uint64_t first, std::uint64_t count, unsigned char* target);
    // Before the images of a set: a file put in place of the open one at its path takes over.
    void startOfImageSet();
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
    std::unique_ptr<Data::RecordedImages> images;
    Recording recording{}; // of the open file
    // The path and identity of the open file.
    std::string openPath;
    Filesystem::FileIdentity openIdentity;
    // The last image of the open file was handed out; the next read starts a new pass.
    bool passEnded = false;
    // Images [aheadFirst, aheadFirst + aheadCount) of the open recording, read in one call.
    std::vector<unsigned char> ahead;
    std::uint64_t aheadFirst = 0;
    std::uint64_t aheadCount = 0;
    std::shared_ptr<ImageSet> lastSet;
};

} // namespace Talvo
