#pragma once

// The replay camera driver: hands out the 8-bit images recorded in the variable "images"
// (image count, rows, cols) of the group "data" of a TDF file, one at a time or as the image
// set of one capture, cycling through the recording. Not a real camera, so the engine pairs it
// with its dummy projector. The file is the setting Camera/MeasurementFile.

#include <TalvoAPI/CameraDriver.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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
    void releaseCamera() override;
    bool isConnected() override;
    bool isReal() const override;
    // Takes Camera/MeasurementFile; the size of the recording there is reported at once, while
    // no other recording is being replayed.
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
    // The checked shape of "images": three dimensions within the sizes an image may have.
    Recording recordingOf(const netCDF::NcVar& images) const;
    // Holds every compressed chunk that one image touches, so that reading the images one
    // after another decompresses each chunk once; once per opening.
    void cacheChunksOf(const netCDF::NcVar& images, const Recording& recording);
    void closeFile();
    // Takes the image size of the recording at the path without replaying it; a file that
    // cannot be read keeps the sizes as they are, and fails when it is replayed.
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
    bool chunkCacheSet = false;
};

} // namespace Talvo
