// The controller over the replay camera: it connects by itself when a recording appears, takes
// single, raw and HDR captures of the recorded scene, and saves and opens TDF frames.

#include "ControllerTestSupport.h"

#include "RenderedRecording.h"
#include "application/CameraEngineSeam.h"

#include <TalvoStudio/AppSettings.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace Talvo::ControllerTesting {
namespace {

std::size_t validPoints(const PointCloud& cloud)
{
    std::size_t valid = 0;
    for (std::size_t i = 0; i < cloud.size(); ++i)
        valid += std::isfinite(cloud(i).z) ? 1 : 0;
    return valid;
}

FrameSpec request(bool raw, std::vector<std::uint64_t> irisValues)
{
    FrameSpec spec;
    spec.raw = raw;
    spec.exposureTime = 16667;
    spec.irisHDRValues = std::move(irisValues);
    return spec;
}

class ReplayController : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scene = new EngineTesting::RenderedScene(EngineTesting::renderSphereBeforePlane(240, 384)); }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }

    ReplayController()
    {
        studio();
        takeShownExceptions();
        TalvoQt::AppSettings::instance()->saveSettings(replaySettings(path));
        // The recording is listed as a camera once it exists.
        const auto createFileCamera = Detail::cameraEngineSeam().createFileCamera;
        cameras.offer([this, createFileCamera]() -> std::vector<Camera> {
            std::lock_guard lock(mutex);
            if (!fileCamera && std::filesystem::exists(path))
                fileCamera = createFileCamera(path, replaySettings(path), application().defaultComputeDevice());
            return fileCamera ? std::vector<Camera>{*fileCamera} : std::vector<Camera>();
        });
    }

    ~ReplayController() override
    {
        controller.reset();
        takeShownExceptions();
    }

    bool idle()
    {
        return waitFor([&] { return !controller->isBusy(); });
    }

    static EngineTesting::RenderedScene* scene;
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("scene.tdf");
    OfferedCameras cameras;
    std::mutex mutex;
    std::optional<Camera> fileCamera;
    std::unique_ptr<TalvoInterface> controller;
};

EngineTesting::RenderedScene* ReplayController::scene = nullptr;

TEST_F(ReplayController, ConnectsWhenTheRecordingAppearsThenCapturesAndKeepsFrames)
{
    controller = std::make_unique<TalvoInterface>(&application(), nullptr);
    QSignalSpy info(controller.get(), &TalvoInterface::infoMessage);
    controller->connectCamera(application().defaultComputeDevice());
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.front().at(0).toString(), "No camera connected");

    // The recording appears at once, as a copy finishing would leave it.
    EngineTesting::writeSceneRecording(*scene, folder.file("scene.part"));
    std::filesystem::rename(folder.file("scene.part"), path);
    QElapsedTimer appeared;
    appeared.start();
    ASSERT_TRUE(waitFor([&] { return controller->status().available; }));
    std::cout << "Connected " << appeared.elapsed() << " ms after the recording appeared\n";
    EXPECT_EQ(info.count(), 1);
    ASSERT_TRUE(takeShownExceptions().isEmpty());

    // Single.
    controller->measure(request(false, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    ASSERT_TRUE(controller->cloudData());
    const std::size_t pixels = std::size_t(240) * 384;
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), pixels);
    EXPECT_GT(validPoints(controller->cloudData()->pointCloud()), pixels / 4);

    // Raw: uncalibrated codes, and the calibration is on again afterwards.
    controller->measure(request(true, {}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_TRUE(fileCamera->settings().getSettingsInternal().measurement().applyCalibration().value());

    // HDR over two iris values.
    QSignalSpy hdr(controller.get(), &TalvoInterface::deviceCloudsUpdatedHDR);
    controller->measure(request(false, {0, 20}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    ASSERT_EQ(hdr.count(), 1);
    EXPECT_EQ(hdr.front().at(0).value<QList<DeviceCloud>>().size(), 2);
    EXPECT_GT(validPoints(hdr.front().at(1).value<PointCloud>()), pixels / 4);

    // Saved without child frames while neither switch asks for them.
    const QString saved = QString::fromStdString(folder.file("hdr.tdf"));
    controller->saveFrame(saved);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    const Frame reread(saved.toStdString());
    EXPECT_TRUE(reread.getImpl().getChildFrames().empty());
    EXPECT_EQ(validPoints(reread.getPointCloud()), validPoints(controller->cloudData()->pointCloud()));

    // Opened: the frame, its cloud and its settings.
    QSignalSpy loaded(controller.get(), &TalvoInterface::settingsLoaded);
    QSignalSpy clouds(controller.get(), &TalvoInterface::pointCloudDataUpdated);
    controller->openFrame(saved);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(takeShownExceptions().isEmpty());
    EXPECT_EQ(loaded.count(), 1);
    ASSERT_EQ(clouds.count(), 1);
    const std::shared_ptr<CloudWithImagesAndMask> opened = controller->cloudData();
    EXPECT_EQ(validPoints(opened->pointCloud()), validPoints(reread.getPointCloud()));

    // A file that cannot be read is shown and leaves the open frame as it was.
    controller->openFrame(QString::fromStdString(folder.file("missing.tdf")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeShownExceptions().size(), 1);
    EXPECT_EQ(controller->cloudData(), opened);
    EXPECT_EQ(loaded.count(), 1);
}

} // namespace
} // namespace Talvo::ControllerTesting
