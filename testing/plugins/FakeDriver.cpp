// A camera driver plug-in for tests. It records every export call and every driver operation
// in the driver call log, and behaves like a plug-in that owns an SDK: the SDK starts with the
// first initializeDriver and ends with the last releaseDriver, and a driver object that is
// used or deleted while the SDK is ended records "used without SDK".
//
// Variants (compile definitions): TALVO_FAKE_NO_CREATE lacks createCamera, TALVO_FAKE_NULL
// returns null from it, TALVO_FAKE_THROWING throws from initializeDriver.

#include <TalvoAPI/CameraDriver.h>
#include <TalvoTesting/DriverCallLog.h>

#include <TalvoCommon/Exception.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

using Talvo::Testing::DriverCallLog::record;

// Counts initializeDriver calls not yet matched by releaseDriver; above zero means the SDK is
// running.
std::atomic<int> sdkUsers{0};
// Never reset, so ids keep rising across SDK restarts and log entries of different drivers stay
// distinct.
std::atomic<int> driversMade{0};

class FakeDriver final : public Talvo::CameraDriver {
public:
    FakeDriver() : id(++driversMade) {}
    // Logging the deletion through call() also checks the SDK, which is how a driver deleted too
    // late shows up in the log.
    ~FakeDriver() override { call("~driver"); }

    std::vector<Talvo::InternalCameraInfo> getInfoInternalCameras() const override
    {
        call("getInfoInternalCameras");
        return {{"Talvo", "Fake", "FAKE-0001"}};
    }
    const char* driver() override
    {
        call("driver");
        return "Fake";
    }
    bool initializeCamera(const char* serialNumber) override
    {
        // A null serial number is logged as "(first)", since building a string from null is
        // undefined.
        call(std::string("initializeCamera ") + (serialNumber ? serialNumber : "(first)"));
        return true;
    }
    void releaseCamera() override { call("releaseCamera"); }
    bool isConnected() override
    {
        call("isConnected");
        return true;
    }
    bool isReal() const override
    {
        call("isReal");
        return false;
    }
    bool updateSettings(const Talvo::TSettings& settings) override
    {
        call("updateSettings");
        // Keeps a clone, and settings() hands out another, instead of passing on the caller's
        // object.
        stored = settings.clone();
        return true;
    }
    const Talvo::TSettings settings() override
    {
        call("settings");
        return stored.clone();
    }
    Talvo::ImageType getMode() override
    {
        call("getMode");
        return mode;
    }
    void setMode(Talvo::ImageType newMode) override
    {
        call("setMode");
        mode = newMode;
    }
    int getBayerLayout() override
    {
        call("getBayerLayout");
        return 2;
    }
    int getRows() override
    {
        call("getRows");
        return rows;
    }
    int getCols() override
    {
        call("getCols");
        return cols;
    }
    cv::Mat grab() override
    {
        call("grab");
        return cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    }
    void startGrabSequenceAsync(int count) override
    {
        call("startGrabSequenceAsync " + std::to_string(count));
        // Only remembers the count; the images are made in finishGrabSequenceAsync, which uses 0
        // if no sequence was started.
        armed = count;
    }
    std::shared_ptr<Talvo::ImageSet> finishGrabSequenceAsync() override
    {
        call("finishGrabSequenceAsync");
        auto set = std::make_shared<Talvo::ImageSet>(armed, cols, rows, mode);
        // Image i is filled with the value i, so a test can check the order: a sequence of 3 holds
        // 0, 1 and 2.
        for (std::size_t i = 0; i < set->images.size(); ++i)
            set->images[i].setTo(cv::Scalar(static_cast<double>(i)));
        return set;
    }
    void initGrabContinuous() override { call("initGrabContinuous"); }
    void getNextImage(cv::Mat& image, int timeoutMilliseconds) override
    {
        call("getNextImage " + std::to_string(timeoutMilliseconds));
        // Writes into the caller's image without allocating one. The first frame is filled with 1,
        // the 255th with 255 and the 256th with 0.
        image.setTo(cv::Scalar(static_cast<double>(++nextImage % 256)));
    }
    void releaseGrabContinuous() override { call("releaseGrabContinuous"); }

private:
    // Every logged operation passes through here; it is const so that the const overrides can use
    // it. After the SDK has ended, a grab on driver 1 leaves "driver 1: grab" followed by "driver
    // 1 used without SDK".
    void call(const std::string& operation) const
    {
        record("driver " + std::to_string(id) + ": " + operation);
        if (sdkUsers.load() == 0)
            record("driver " + std::to_string(id) + " used without SDK");
    }

    int id;
    int rows = 2;
    int cols = 3;
    int armed = 0;
    int nextImage = 0;
    Talvo::ImageType mode = Talvo::ImageType::RAW;
    Talvo::TSettings stored{"Settings"};
};

} // namespace

TALVO_CAMERA_DRIVER_EXPORT void initializeDriver()
{
    record("initializeDriver");
#ifdef TALVO_FAKE_THROWING
    // Thrown after the call is logged but before the count rises, so a failed start leaves the SDK
    // count unchanged and no "SDK started" entry.
    throw Talvo::RuntimeException("The fake SDK does not start");
#endif
    // Tests the count before the increment: going from 0 to 1 logs the start, from 1 to 2 does
    // not.
    if (sdkUsers++ == 0)
        record("SDK started");
}

TALVO_CAMERA_DRIVER_EXPORT void releaseDriver()
{
    record("releaseDriver");
    // Tests the count after the decrement, so with two users the first release is silent and the
    // second logs the end.
    if (--sdkUsers == 0)
        record("SDK ended");
}

#ifndef TALVO_FAKE_NO_CREATE
TALVO_CAMERA_DRIVER_EXPORT Talvo::CameraDriver* createCamera()
{
#ifdef TALVO_FAKE_NULL
    record("createCamera null");
    return nullptr;
#else
    auto* driver = new FakeDriver();
    // The constructor has already raised driversMade, so with one creation at a time this number
    // equals the new driver's id, starting at 1.
    record("createCamera " + std::to_string(driversMade.load()));
    return driver;
#endif
}
#endif
