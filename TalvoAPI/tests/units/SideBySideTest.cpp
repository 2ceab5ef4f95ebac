// A file camera and an industrial camera in one application, each with the dummy projector and
// each measuring the same rendered scene: the replay driver and the industrial camera driver
// (on the simulated camera SDK, free running) loaded side by side.

#include "SimulatedCameraImages.h"
#include "engine/CameraInstance.h"
#include "engine/LegacyCameraWrapper.h"
#include "engine/LightCrafterDummy.h"
#include "RenderedRecording.h"

#include <TalvoAPI/Application.h>

#include <TalvoCommon/Version.h>

#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

namespace Talvo::EngineTesting {
namespace {

TEST(SideBySide, FileCameraAndIndustrialCameraCaptureInOneApplication)
{
    Testing::TemporaryFolder home, folder;
    Testing::ScopedEnvironment environment{{"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt},
        {"TALVO_CAMERA_SDK", "simulated"}};
    const RenderedScene scene = renderSphereBeforePlane(300, 480);
    const std::string recording = folder.file("scene.tdf");
    writeSceneRecording(scene, recording);
    const std::string calibration = folder.file("calib.yml");
    scene.rig.writeYaml(calibration);
    cameraSdk().reset({{"CAM-S", std::uint32_t(scene.capture.cols), std::uint32_t(scene.capture.rows)}});
    sendRenderedImages(0, scene.capture);
    cameraSdk().setFreeRunning(0, true);

    Application application;
    Camera file = application.createFileCamera(recording, Settings());

    // An industrial camera without a projector board: the dummy projector, and a camera that
    // runs free on software trigger instead of waiting for the projector's.
    auto engine = std::make_unique<CameraInstance>();
    EEPROMInfo unit;
    unit.internalCameraId = "CAM-S";
    unit.firmwareVersion = Version::firmwareVersion();
    engine->setStoredEepromInfo(unit);
    bool real = false;
    engine->setProjectorFactory([&](bool isReal) {
        real = isReal;
        return std::make_unique<LightCrafterDummy>(25.0f);
    });
    Settings settings;
    settings.getSettingsInternal().set("Camera/TriggerType", "Software");
    settings.getSettingsInternal().set("Calibration/Method", "ProjectorCamera");
    settings.getSettingsInternal().set("Measurement/CalibrationFile", calibration);
    engine->setSettings(settings);
    engine->connect();
    EXPECT_TRUE(real);
    Camera industrial = wrapEngine(std::move(engine));
    industrial.setComputeDevice(application.defaultComputeDevice());

    // Interleaved, so that each capture runs while the other driver is loaded and set up.
    for (int round = 0; round < 2; ++round) {
        for (Camera* camera : {&file, &industrial}) {
            SCOPED_TRACE(camera == &file ? "file camera" : "industrial camera");
            const SurfaceFit fit = fitToSurface(scene, camera->capture().getPointCloud());
            EXPECT_GT(fit.valid, fit.decodable * 9 / 10);
            EXPECT_LT(fit.rms, 0.05);
        }
    }
    EXPECT_TRUE(file.state().isConnected().value());
    EXPECT_TRUE(industrial.state().isConnected().value());
    industrial.disconnect();
    EXPECT_FALSE(cameraSdk().isOpen(0));
    EXPECT_TRUE(file.capture().getPointCloud().size() > 0);
}

} // namespace
} // namespace Talvo::EngineTesting
