#pragma once

#include <TalvoAPI/Export.h>
#include <TalvoAPI/ImageSet.h>

#include <TalvoCommon/TSettings.h>

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Talvo {

// One camera a driver can reach.
struct InternalCameraInfo {
    std::string vendor;
    std::string modelName;
    std::string serialNumber;
};

// What the camera engine asks of a 2D camera. Each kind of camera has a plug-in library
// "libTalvoCamera<Name>.so" that derives from this class and exports, with C linkage and
// default visibility (TALVO_CAMERA_DRIVER_EXPORT):
//   void initializeDriver();              driver-wide set-up, once after each load
//   Talvo::CameraDriver* createCamera();  a new driver object, owned and deleted by the API; null on failure
//   void releaseDriver();                 driver-wide tear-down of that load
// A plug-in that owns an SDK counts these calls: it starts the SDK on the first initializeDriver
// and ends it on the last releaseDriver, because a new load is initialised before the previous
// one is released.
class TALVO_API CameraDriver {
public:
    // The working directory starts as the process's current directory.
    CameraDriver();
    CameraDriver(const CameraDriver& other);
    CameraDriver& operator=(const CameraDriver& other);
    virtual ~CameraDriver();

    // One entry per camera the driver can reach.
    virtual std::vector<InternalCameraInfo> getInfoInternalCameras() const = 0;
    // The driver's identifier.
    virtual const char* driver() = 0;
    // Opens the camera with that serial number, or the first one when null; true when it is
    // open and ready to grab.
    virtual bool initializeCamera(const char* serialNumber) = 0;
    virtual void releaseCamera() = 0;
    // Whether the opened camera is present and answering.
    virtual bool isConnected() = 0;
    // True for a physical camera; a driver that replays recordings is not real.
    virtual bool isReal() const = 0;
    // Applies the values of the keys it knows, ignoring the rest; the engine ignores the result.
    virtual bool updateSettings(const TSettings& settings) = 0;
    // The values in force, under the same keys.
    virtual const TSettings settings() = 0;
    virtual ImageType getMode() = 0;
    virtual void setMode(ImageType mode) = 0;
    // Index into "GRBG", "RGGB", "BGGR", "GBRG".
    virtual int getBayerLayout() = 0;
    virtual int getRows() = 0;
    virtual int getCols() = 0;
    // One image, blocking.
    virtual cv::Mat grab() = 0;
    // Arms the capture of count images and returns at once.
    virtual void startGrabSequenceAsync(int count) = 0;
    // Blocks until the armed sequence is grabbed.
    virtual std::shared_ptr<ImageSet> finishGrabSequenceAsync() = 0;
    virtual void initGrabContinuous() = 0;
    // Fills the given, already allocated image with the next image, waiting at most the time-out.
    virtual void getNextImage(cv::Mat& image, int timeoutMilliseconds) = 0;
    virtual void releaseGrabContinuous() = 0;

    const std::string getWorkingDirectory() const;
    void setWorkingDirectory(const std::string& directory);

private:
    std::string workingDirectory;
};

// The exports of a driver plug-in, declared once. A plug-in defines them at global scope; having C
// linkage, those definitions are these functions, so the compiler checks them against this list.
#define TALVO_CAMERA_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
namespace DriverExports {
TALVO_CAMERA_DRIVER_EXPORT void initializeDriver();
TALVO_CAMERA_DRIVER_EXPORT CameraDriver* createCamera();
TALVO_CAMERA_DRIVER_EXPORT void releaseDriver();
} // namespace DriverExports
using InitializeDriverFunction = decltype(&DriverExports::initializeDriver);
using CreateCameraFunction = decltype(&DriverExports::createCamera);
using ReleaseDriverFunction = decltype(&DriverExports::releaseDriver);

class Plugin;

// Loads driver plug-ins by name and makes driver objects. Used by one engine, on one thread.
class TALVO_API CameraFactory {
public:
    CameraFactory();
    CameraFactory(const CameraFactory&) = delete;
    CameraFactory& operator=(const CameraFactory&) = delete;
    // Deletes the last driver object (unless the engine still shares it), then releases its load.
    ~CameraFactory();

    // Loads "TalvoCamera" + driverName again, initialises that load and asks it for a driver
    // object, which replaces the previous one. The previous load is released only after the new
    // one is initialised and after the last driver object it made is gone. A name outside
    // [A-Za-z0-9_]+ is refused with the "Could not load ..." form before anything is loaded.
    std::shared_ptr<CameraDriver> createCamera(const std::string& driverName);
    // No effect: libraries are found next to the camera API and by the loader's search path.
    void setSearchPath(std::vector<std::string> searchPath);

private:
    std::shared_ptr<Plugin> plugin;
    std::shared_ptr<CameraDriver> driver;
};

} // namespace Talvo
