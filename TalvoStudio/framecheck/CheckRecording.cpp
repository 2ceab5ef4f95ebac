#include "CheckedReading.h"

#include "application/CameraEngineSeam.h"

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/CameraDriver.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommon/TSettings.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include <opencv2/core/mat.hpp>

#include <memory>

namespace Talvo::FrameCheckChild {

void readRecording(
    MemoryBound& bound, const std::string& recording, const std::string& calibrationFile, const std::string& method)
{
    using Talvo::SettingsInternal;
    // The calibration file is opened only where the camera opens it: a recording may carry the
    // calibration that the method takes.
    openWithin(bound, recording, {calibrationFile});

    Talvo::Settings settings;
    SettingsInternal& internal = settings.getSettingsInternal();
    internal.set(SettingsInternal::Camera::Driver::netCDF);
    internal.set(SettingsInternal::Camera::MeasurementFile(recording));
    internal.set(SettingsInternal::Measurement::CalibrationFile(calibrationFile));
    internal.set(SettingsInternal::Calibration::Method::path, method);
    // The camera the program makes for the recording, then given the settings as the program's
    // controller gives them when it connects the camera. The engine alone, without the
    // application: no configuration read, no log written beside the program's own.
    Talvo::Camera camera
        = Talvo::Detail::cameraEngineSeam().createFileCamera(recording, settings, Talvo::ComputeDevice());
    bound.reading(calibrationFile.empty() ? recording : calibrationFile);
    camera.setSettings(settings);

    // The first images, as the first capture reads them: the driver reads ahead as much as a set
    // of the largest images and more, in one call.
    bound.reading(recording);
    Talvo::CameraFactory factory;
    const std::shared_ptr<Talvo::CameraDriver> driver = factory.createCamera("NetCDF");
    Talvo::TSettings file("");
    file.addString(SettingsInternal::Camera::MeasurementFile::path, recording, "");
    driver->updateSettings(file);
    driver->initializeCamera(nullptr);
    driver->initGrabContinuous();
    cv::Mat image;
    driver->getNextImage(image, 0);
    driver->releaseGrabContinuous();
    driver->releaseCamera();
}

} // namespace Talvo::FrameCheckChild
