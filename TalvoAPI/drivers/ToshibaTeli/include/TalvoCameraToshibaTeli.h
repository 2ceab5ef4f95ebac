#pragma once

// The industrial camera driver: finds a camera by serial number through the camera SDK, opens
// and configures it for the projector's hardware trigger, translates the driver settings into
// camera features, and grabs images through a stream of request buffers, single images or the
// image set of one capture (filled by a worker thread while the projector triggers the camera).

#include <TalvoAPI/CameraDriver.h>
#include <TalvoTeli/AutoResetEvent.h>
#include <TalvoTeli/CameraSdk.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace Talvo {

class TALVO_API TalvoCameraToshibaTeli : public CameraDriver {
public:
    // On the SDK that initializeDriver selected.
    TalvoCameraToshibaTeli();
    explicit TalvoCameraToshibaTeli(Teli::CameraSdk& sdk);
    ~TalvoCameraToshibaTeli() override;

    std::vector<InternalCameraInfo> getInfoInternalCameras() const override;
    const char* driver() override;
    bool initializeCamera(const char* serialNumber) override;
    void releaseCamera() override;
    bool isConnected() override;
    bool isReal() const override;
    bool updateSettings(const TSettings& settings) override;
    const TSettings settings() override;
    ImageType getMode() override;
    // Sets the pixel format; on an open camera whose image size changes with it, the stream
    // and its request buffers are made again for the new size.
    void setMode(ImageType mode) override;
    int getBayerLayout() override;
    int getRows() override;
    int getCols() override;
    // One image; an image the camera delivers shorter than its size fails the grab, and a size
    // beyond the stream's payload is refused before anything is allocated. A camera of 0 x 0
    // pixels gives an empty matrix.
    cv::Mat grab() override;
    // At most STRM_REQUEST_NUM images, of a size the stream's payload holds. An image delivered
    // shorter than its size fails the sequence.
    void startGrabSequenceAsync(int count) override;
    // The set's images from a failed one on are zero; a failed sequence is thrown as a
    // RuntimeException with the failure's text, after the stream was stopped.
    std::shared_ptr<ImageSet> finishGrabSequenceAsync() override;
    void initGrabContinuous() override;
    void getNextImage(cv::Mat& image, int timeoutMilliseconds) override;
    void releaseGrabContinuous() override;

    // How long a sequence waits for each image and a single grab for its image; for slow
    // triggers and for tests.
    void setWaitTimes(std::chrono::milliseconds sequenceWait, std::chrono::milliseconds grabWait);

protected:
    static constexpr std::int32_t STRM_REQUEST_NUM = 120;

    bool checkPresence();
    double getExposureTime();
    void setExposureTime(double microseconds);
    void setBlackLevel(double level);
    void setRedBalance(double ratio);
    void setBlueBalance(double ratio);
    void setCameraTriggerHardware();
    void setCameraTriggerSoftware();

    void initQueue();
    void releaseQueue();
    void enqueue(std::int32_t count);
    void dequeue(std::int32_t count);
    void flush();
    void startStream(std::int32_t count, bool unused);
    void stopStream(std::int32_t count);
    // Copies at most destinationSize bytes.
    void grabImage(
        unsigned char* destination, std::size_t destinationSize, std::int32_t timeoutMilliseconds, bool requeue);
    void grabSequenceWorker();

private:
    std::int32_t getCameraIndex(const char* serialNumber);
    void openStream();
    void closeStreamAndBuffer();
    void closeEverything();
    // Takes one completed request, waiting on the completion event at most the time-out.
    bool waitForCompleted(std::chrono::milliseconds timeout, const char* grabFailure);
    // Bytes of an image of the camera's size; throws when they exceed the stream's payload (a
    // request could never hold the image whole), before anything is allocated for it.
    std::size_t checkedImageBytes(int rows, int cols);
    // Copies the last image, exactly destinationSize bytes; false, copying nothing, when the
    // camera delivered fewer.
    bool copyLastImage(unsigned char* destination, std::size_t destinationSize);
    std::string shortImageText(std::size_t expected) const;
    std::uint32_t expectedPayload();

    Teli::CameraSdk& sdk;
    bool initialized = false;
    ImageType imageType = ImageType::RAW;
    std::int32_t sequenceCount = 0;
    std::chrono::milliseconds sequenceWait{500};
    std::chrono::milliseconds grabWait{2000};
    bool softwareTriggerArmed = false;
    std::uint32_t cameraCount = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t lastImageSize = 0;
    std::unique_ptr<Teli::AutoResetEvent> completionEvent;
    Teli::CameraHandle camera = 0;
    Teli::StreamHandle stream = 0;
    std::unique_ptr<unsigned char[]> payloadBuffer;
    std::shared_ptr<ImageSet> imageSet;
    std::array<Teli::RequestHandle, STRM_REQUEST_NUM> requests{};
    const void* lastImage = nullptr;
    Teli::RequestHandle lastRequest = 0;
    std::thread worker;
    std::optional<std::string> sequenceFailure;
};

} // namespace Talvo
