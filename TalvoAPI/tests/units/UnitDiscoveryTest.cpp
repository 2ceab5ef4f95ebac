// Whole units found through their projector controllers: the unit information and the
// calibration come from the board's EEPROM, the images from the 2D camera the unit information
// names. Simulated controllers with their boards stand for the projectors, the simulated camera
// SDK behind the industrial camera driver for the cameras; the projector's pattern start
// triggers the camera, as the trigger cable does.

#include "SimulatedCameraImages.h"
#include "engine/EngineSeam.h"
#include "engine/ProjectorControllers.h"
#include "RenderedRecording.h"

#include <TalvoAPI/Application.h>

#include <TalvoCommon/Exception.h>

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/SimulatedBoard.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <fstream>

namespace Talvo::EngineTesting {
namespace {

std::string unitInformation(const std::string& serial, const std::string& cameraSerial)
{
    return "%YAML:1.0\ntalvo_model: \"T3D-1\"\nserial_number: \"" + serial + "\"\ninternal_camera_serial: \""
        + cameraSerial + "\"\nhardware_revision_major: 3\nhardware_revision_minor: 1\n";
}

// The EEPROM of a unit, built from a folder of entries as the factory writes them: the unit
// information and a calibration at 20 and at 30 degrees of the given rig.
Testing::EepromImage eepromOf(
    const std::string& serial, const std::string& cameraSerial, const Testing::SyntheticRig& rig)
{
    Testing::TemporaryFolder folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
    };
    Testing::SyntheticRig cold = rig, warm = rig;
    cold.temperature = 20.0;
    warm.temperature = 30.0;
    write("unit_info.yml", unitInformation(serial, cameraSerial));
    write("calib_info.yml", Testing::calibrationIndexText({cold, warm}));
    write("calib_0.yml", cold.yamlText());
    write("calib_1.yml", warm.yamlText());
    return Testing::EepromImage::fromFolder(folder.path());
}

class UnitDiscovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scene = new RenderedScene(renderSphereBeforePlane(300, 480)); }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    // The unit's camera sends the rendered images in turn; every pattern start of the
    // controller fires one trigger per image of a capture.
    void wire(Testing::SimulatedDLPC350& controller, std::size_t camera)
    {
        sendRenderedImages(camera, scene->capture);
        controller.setHandler(0x1A24,
            [camera, count = scene->capture.count](
                const Testing::DLPC350Message& message, Testing::DLPC350State& state) {
                if (message.isRead() || message.payload.empty())
                    return Testing::SimulatedDLPC350::Reply{true, {}};
                state.displayAction = message.payload[0] & 3;
                if (state.displayAction == 2)
                    for (int k = 0; k < count; ++k)
                        cameraSdk().fireTrigger(camera);
                return Testing::SimulatedDLPC350::Reply{};
            });
    }

    static RenderedScene* scene;
    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment environment{
        {"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}, {"TALVO_CAMERA_SDK", "simulated"}};
};

RenderedScene* UnitDiscovery::scene = nullptr;

TEST_F(UnitDiscovery, UnitsMeasureWithTheCalibrationTheirEepromHolds)
{
    const std::uint32_t cols = std::uint32_t(scene->capture.cols), rows = std::uint32_t(scene->capture.rows);
    cameraSdk().reset({{"CAM-A", cols, rows}, {"CAM-B", cols, rows}});
    ProjectorControllers units(2);
    // The second unit's EEPROM holds a calibration with a baseline a tenth too long.
    Testing::SyntheticRig longer = scene->rig;
    longer.translation *= 1.1;
    Testing::SimulatedBoard first(units.controller(0), eepromOf("TS-000100", "CAM-A", scene->rig));
    Testing::SimulatedBoard second(units.controller(1), eepromOf("TS-000200", "CAM-B", longer));
    wire(units.controller(0), 0);
    wire(units.controller(1), 1);

    Application application;
    const std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].modelName(), "T3D-1");
    EXPECT_EQ(cameras[0].serialNumber(), SerialNumber("TS-000100"));
    EXPECT_EQ(cameras[0].revision().majorRevision(), 3);
    EXPECT_EQ(cameras[0].revision().minorRevision(), 1);
    EXPECT_EQ(cameras[1].serialNumber(), SerialNumber("TS-000200"));

    struct Case {
        const char* serial;
        bool calibrated;
    };
    for (const Case& c : {Case{"TS-000100", true}, Case{"TS-000200", false}}) {
        SCOPED_TRACE(c.serial);
        Camera camera = application.connectCamera(SerialNumber(c.serial), Settings());
        EXPECT_TRUE(camera.state().isConnected().value());
        EXPECT_EQ(camera.firmwareVersion(), "TALVO 0.9.21");
        const SurfaceFit fit = fitToSurface(*scene, camera.capture().getPointCloud(), 1.0);
        EXPECT_GT(fit.valid, fit.decodable * 9 / 10);
        if (c.calibrated) {
            EXPECT_LT(fit.slips, fit.valid / 20);
            EXPECT_LT(fit.rms, 0.05);
        } else {
            // A tenth on the baseline scales the depth by as much: some 50 units at 500.
            EXPECT_GT(fit.slips, fit.valid * 9 / 10);
        }
        camera.disconnect();
    }
}

TEST_F(UnitDiscovery, UnitWithoutCalibrationInItsEepromIsRefused)
{
    cameraSdk().reset({{"CAM-A", std::uint32_t(scene->capture.cols), std::uint32_t(scene->capture.rows)}});
    ProjectorControllers units(1);
    Testing::EepromImage eeprom;
    eeprom.addEntry("unit_info.yml", 40, unitInformation("TS-000300", "CAM-A"));
    Testing::SimulatedBoard board(units.controller(0), eeprom);
    wire(units.controller(0), 0);

    Application application;
    const std::vector<Camera> cameras = application.cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].serialNumber(), SerialNumber("TS-000300"));
    Testing::expectThrowWithText<RuntimeException>(
        [&] { application.connectCamera(SerialNumber("TS-000300"), Settings()); },
        "Calibration info entry not found in EEPROM");
    EXPECT_FALSE(application.cameras().at(0).state().isConnected().value());
}

} // namespace
} // namespace Talvo::EngineTesting
