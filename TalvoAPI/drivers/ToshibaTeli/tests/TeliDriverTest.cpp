#include <TalvoCameraToshibaTeli.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/SimulatedCameraSdk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace Talvo {
namespace {

using Testing::SimulatedCameraSdk;
using namespace std::chrono_literals;

SimulatedCameraSdk& sim() { return SimulatedCameraSdk::instance(); }

class TeliDriver : public ::testing::Test {
protected:
    TeliDriver() { sim().reset({{"A1", 8, 6}, {"B2", 6, 4}}); }

    TalvoCameraToshibaTeli& teli()
    {
        auto* typed = dynamic_cast<TalvoCameraToshibaTeli*>(driver.get());
        EXPECT_NE(typed, nullptr);
        typed->setWaitTimes(100ms, 100ms);
        return *typed;
    }
    std::vector<std::string> callsFrom(const std::string& first)
    {
        auto calls = sim().calls();
        auto at = std::find(calls.begin(), calls.end(), first);
        return {at, calls.end()};
    }

    Testing::ScopedEnvironment simulated{"TALVO_CAMERA_SDK", "simulated"};
    Testing::CapturingLogger log;
    CameraFactory factory;
    std::shared_ptr<CameraDriver> driver = factory.createCamera("ToshibaTeli");
};

TEST_F(TeliDriver, FindsTheCameraBySerialAndConfiguresItInOrder)
{
    const auto cameras = driver->getInfoInternalCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[1].serialNumber, "B2");
    EXPECT_EQ(cameras[1].vendor, "Toshiba Teli");
    sim().clearCalls();
    ASSERT_TRUE(driver->initializeCamera("B2"));
    EXPECT_TRUE(log.contains(1, "Initializing camera with index 1 and serial number B2"));
    std::vector<std::string> calls = sim().calls();
    std::vector<std::string> configuration;
    for (const auto& call : calls)
        if (call.rfind("sdkCreateRequest", 0) != 0)
            configuration.push_back(call);
    const std::vector<std::string> expected = {"sdkGetCameraCount()", "sdkGetCameraCount()",
        "sdkGetCameraInfo(none, 0)", "sdkGetCameraInfo(none, 1)", "sdkOpenCamera(1)", "sdkOpenStream(1)",
        "sdkSetTriggerMode(1, on)", "sdkSetTriggerSource(1, 0)", "sdkSetTriggerActivation(1, 0)",
        "sdkSetTriggerSequence(1, 0)", "sdkGetSensorWidth(1)", "sdkSetImageWidth(1, 6)", "sdkGetSensorHeight(1)",
        "sdkSetImageHeight(1, 4)", "sdkSetBalanceRatio(1, 1, 1.875)", "sdkSetBalanceRatio(1, 2, 1.281)",
        "sdkSetExposureTime(1, 8333)", "sdkSetPixelFormat(1, 17301515)", "sdkGetImageWidth(1)", "sdkGetImageHeight(1)"};
    EXPECT_EQ(configuration, expected);
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("sdkCreateRequest", 0) == 0; }), 120);

    const TSettings settings = driver->settings();
    EXPECT_EQ(settings["Camera/BayerLayout"].toString(), "BGGR");
    EXPECT_EQ(settings["Camera/ColorMode"].toString(), "Raw");
    EXPECT_EQ(settings["Camera/TriggerType"].toString(), "Hardware");
    EXPECT_EQ(settings["Camera/TriggerPolarity"].toString(), "FallingEdge");
    EXPECT_EQ(settings["ExposureTime"].toDouble(), 8333);
    EXPECT_EQ(driver->getRows(), 4);
    EXPECT_EQ(driver->getCols(), 6);
    EXPECT_TRUE(driver->isConnected());

    driver->releaseCamera();
    EXPECT_FALSE(sim().isOpen(1));
    EXPECT_FALSE(sim().isStreamOpen(1));
    EXPECT_EQ(sim().existingRequests(1), 0u);
}

TEST_F(TeliDriver, RefusesUnknownSerialsAndProbesUnresponsiveCameras)
{
    Testing::expectThrowWithText<RuntimeException>(
        [&] { driver->initializeCamera("X9"); }, "Failed to locate a camera with serial number X9");
    sim().reset({{"A1", 8, 6, true}, {"B2", 6, 4}});
    ASSERT_TRUE(driver->initializeCamera("A1"));
    EXPECT_TRUE(log.contains(1,
        "A camera did not respond when attempting to read information about it. Attempting to "
        "terminate it's inoperative connection."));
    driver->releaseCamera();
    sim().reset({});
    EXPECT_FALSE(driver->isConnected());
    Testing::expectThrowWithText<RuntimeException>([&] { driver->initializeCamera(nullptr); }, "No cameras found");
}

TEST_F(TeliDriver, SequenceReturnsTheTriggeredImagesInOrder)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.startGrabSequenceAsync(16);
    // The first two arrive before the worker waits: nothing is lost.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(sim().fireTrigger(1));
    const auto set = camera.finishGrabSequenceAsync();
    ASSERT_EQ(set->images.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(set->images[i].at<unsigned char>(3, 5), i + 1) << i;
    EXPECT_TRUE(log.contains(1, "grabSequence worker thread started"));
    EXPECT_TRUE(log.contains(1, "grabSequence worker thread ended"));
}

TEST_F(TeliDriver, AMissingTriggerFailsTheCaptureWithoutStaleImages)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.startGrabSequenceAsync(16);
    for (int i = 0; i < 4; ++i)
        sim().fireTrigger(1);
    Testing::expectThrowWithText<RuntimeException>(
        [&] { camera.finishGrabSequenceAsync(); }, "Failed to wait for camera image completion");
    EXPECT_TRUE(log.contains(3, "Failed to wait for camera image completion"));
    EXPECT_FALSE(sim().isStreaming(1));
    // The next sequence starts cleanly.
    camera.startGrabSequenceAsync(2);
    sim().fireTrigger(1);
    sim().fireTrigger(1);
    const auto set = camera.finishGrabSequenceAsync();
    EXPECT_EQ(set->images[1].at<unsigned char>(0, 0), 6);
}

TEST_F(TeliDriver, ContinuousModeCirculatesTheRequestsAndSoftwareTriggers)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera(nullptr));
    TSettings settings("");
    settings.addString("Camera/TriggerType", "Software", "");
    camera.updateSettings(settings);
    camera.initGrabContinuous();
    EXPECT_EQ(sim().queuedRequests(0), 120u);
    cv::Mat image(6, 8, CV_8UC1);
    for (int i = 0; i < 250; ++i) {
        camera.getNextImage(image, 100);
        ASSERT_EQ(image.at<unsigned char>(5, 7), (i + 1) % 256);
    }
    EXPECT_EQ(sim().queuedRequests(0), 120u);
    camera.releaseGrabContinuous();
    EXPECT_FALSE(sim().isStreaming(0));
    const cv::Mat one = camera.grab();
    EXPECT_EQ(one.at<unsigned char>(0, 0), 251);
}

TEST_F(TeliDriver, GuardsCopiesAndCounts)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    EXPECT_THROW(camera.startGrabSequenceAsync(121), ArgumentOutOfRangeException);
    sim().setReportedImageSize(1, 1u << 20);
    camera.setWaitTimes(100ms, 100ms);
    TSettings settings("");
    settings.addString("Camera/TriggerType", "Software", "");
    camera.updateSettings(settings);
    const cv::Mat image = camera.grab();
    EXPECT_EQ(image.at<unsigned char>(3, 5), 1);
    EXPECT_TRUE(log.contains(3, "Camera image size 1048576 differs from expected 24"));
    // A grab without trigger fails in bounded time and leaves the stream stopped.
    settings["Camera/TriggerType"] = "Hardware";
    camera.updateSettings(settings);
    Testing::expectThrowWithText<RuntimeException>(
        [&] { camera.grab(); }, "Failed to wait for camera image completion");
    EXPECT_FALSE(sim().isStreaming(1));
}

TEST_F(TeliDriver, ASecondLoadKeepsTheSdk)
{
    const int terminations = sim().terminations();
    auto second = factory.createCamera("ToshibaTeli");
    driver.reset();
    EXPECT_EQ(sim().terminations(), terminations);
    EXPECT_TRUE(sim().initialized());
    EXPECT_EQ(second->getInfoInternalCameras().size(), 2u);
}

} // namespace
} // namespace Talvo
