/*
 * Runs the camera driver, loaded by name through the factory, against a simulated SDK that records
 * calls and lets a test fire triggers, misreport sizes and make calls fail. The simulator is one
 * instance shared by the tests, so the fixture resets it to two cameras: index 0 is A1 with 8 x 6
 * pixels, index 1 is B2 with 6 x 4. A test opens a camera, chooses its trigger, grabs through the
 * single, continuous or sequence path, then checks pixels, log, request counts or SDK calls.
 * Images are filled with their running number on the camera, which goes on across stream restarts,
 * so a pixel tells which image was taken.
 */
#include <TalvoCameraToshibaTeli.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/SimulatedCameraSdk.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace Talvo {
namespace {

using Testing::SimulatedCameraSdk;
using namespace std::chrono_literals;

// The driver talks to this same instance, so what a test sets here takes effect in the driver's
// later SDK calls.
SimulatedCameraSdk& sim() { return SimulatedCameraSdk::instance(); }

using SettingValue = std::variant<std::string, double>;

// Builds a tree with just the given keys, so an update touches no other setting. The type held by
// the variant picks the call: 3.5 goes in through addDouble, "Gray" through addString.
TSettings settingsOf(std::initializer_list<std::pair<const char*, SettingValue>> keys)
{
    TSettings tree("");
    for (const auto& [key, value] : keys)
        if (std::holds_alternative<double>(value))
            tree.addDouble(key, std::get<double>(value), "");
        else
            tree.addString(key, std::get<std::string>(value), "");
    return tree;
}

class TeliDriver : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the driver is already loaded when the
    // two cameras appear. This works because the driver looks for cameras when asked, not at
    // loading.
    TeliDriver() { sim().reset({{"A1", 8, 6}, {"B2", 6, 4}}); }

    // Gives the loaded driver as its concrete type and shortens both waits to 100 ms, so a test
    // with a missing trigger ends soon. Tests that use the driver member directly keep the
    // driver's own waits.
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

    // The order of these members matters: the variable must be set before the factory loads the
    // driver, or another SDK binding could be chosen. Destruction runs in reverse, so the fixture
    // lets go of the driver before the environment is restored.
    Testing::ScopedEnvironment simulated{"TALVO_CAMERA_SDK", "simulated"};
    Testing::CapturingLogger log;
    CameraFactory factory;
    std::shared_ptr<CameraDriver> driver = factory.createCamera("ToshibaTeli");
};

// Pins the start-up sequence call by call, then the settings the driver reports for it, and last
// that a release gives back the camera, the stream and the requests.
TEST_F(TeliDriver, FindsTheCameraBySerialAndConfiguresItInOrder)
{
    const auto cameras = driver->getInfoInternalCameras();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[1].serialNumber, "B2");
    EXPECT_EQ(cameras[1].vendor, "Toshiba Teli");
    // Drops the calls of the discovery above, so the list below starts with those of
    // initializeCamera.
    sim().clearCalls();
    ASSERT_TRUE(driver->initializeCamera("B2"));
    EXPECT_TRUE(log.contains(1, "Initializing camera with index 1 and serial number B2"));
    std::vector<std::string> calls = sim().calls();
    std::vector<std::string> configuration;
    // A call is left out when its text starts with sdkCreateRequest. The 120 request creations
    // would swamp the ordered list, so they are counted on their own below.
    for (const auto& call : calls)
        if (call.rfind("sdkCreateRequest", 0) != 0)
            configuration.push_back(call);
    // The sensor size read from the camera is what is written back as the image size: 6 wide and 4
    // high for B2. Trigger source 0 and activation 0 are what the settings below report as
    // Hardware and FallingEdge.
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

    // After the release nothing may stay behind in the SDK: a leftover request or open stream
    // would show here.
    driver->releaseCamera();
    EXPECT_FALSE(sim().isOpen(1));
    EXPECT_FALSE(sim().isStreamOpen(1));
    EXPECT_EQ(sim().existingRequests(1), 0u);
}

// Covers the lookup by serial number in three states: no match, a camera that does not respond to
// the information query, and no cameras at all.
TEST_F(TeliDriver, RefusesUnknownSerialsAndProbesUnresponsiveCameras)
{
    Testing::expectThrowWithText<RuntimeException>(
        [&] { driver->initializeCamera("X9"); }, "Failed to locate a camera with serial number X9");
    // The fourth value marks A1 as unresponsive. The driver logs that it ends the dead connection,
    // and the camera must still open afterwards.
    sim().reset({{"A1", 8, 6, true}, {"B2", 6, 4}});
    ASSERT_TRUE(driver->initializeCamera("A1"));
    EXPECT_TRUE(log.contains(1,
        "A camera did not respond when attempting to read information about it. Attempting to "
        "terminate it's inoperative connection."));
    // The camera is released before the simulator is emptied, so the checks below start from a
    // closed driver. With no cameras, even a null serial, which otherwise takes the first camera,
    // is refused.
    driver->releaseCamera();
    sim().reset({});
    EXPECT_FALSE(driver->isConnected());
    Testing::expectThrowWithText<RuntimeException>([&] { driver->initializeCamera(nullptr); }, "No cameras found");
}

// Fires all 16 triggers without waiting for the worker, then lets finishGrabSequenceAsync collect
// the set. This holds only if images that arrive early stay queued until the worker takes them.
TEST_F(TeliDriver, SequenceReturnsTheTriggeredImagesInOrder)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.startGrabSequenceAsync(16);
    // The first two arrive before the worker waits: nothing is lost.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(sim().fireTrigger(1));
    const auto set = camera.finishGrabSequenceAsync();
    // Image i holds the value i + 1, so a lost, doubled or swapped image changes a value. Row 3,
    // column 5 is the last pixel of the 6 x 4 image, so a copy that stops early shows too.
    ASSERT_EQ(set->images.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(set->images[i].at<unsigned char>(3, 5), i + 1) << i;
    EXPECT_TRUE(log.contains(1, "grabSequence worker thread started"));
    EXPECT_TRUE(log.contains(1, "grabSequence worker thread ended"));
}

// Four triggers for 16 images: the wait for the fifth runs out after 100 ms. The error arises in
// the worker but reaches the caller from finishGrabSequenceAsync, and the stream must be stopped
// by then.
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
    // The failed sequence used images 1 to 4, so the new one holds 5 and 6. A lower value here
    // would mean an image left over from the failed sequence.
    EXPECT_EQ(set->images[1].at<unsigned char>(0, 0), 6);
}

// The first sequence gets no trigger before the second starts. The driver must end it and log
// that, so that both triggers below fill the second set.
TEST_F(TeliDriver, ASequenceStartedOverAnUnfinishedOneEndsThatOneFirst)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.startGrabSequenceAsync(2);
    camera.startGrabSequenceAsync(2);
    EXPECT_TRUE(log.contains(3, "Ending an unfinished grab sequence before starting another"));
    sim().fireTrigger(1);
    sim().fireTrigger(1);
    const auto set = camera.finishGrabSequenceAsync();
    ASSERT_EQ(set->images.size(), 2u);
    EXPECT_FALSE(sim().isStreaming(1));
}

TEST_F(TeliDriver, ContinuousModeCirculatesTheRequestsAndSoftwareTriggers)
{
    auto& camera = teli();
    // A null serial takes the camera at index 0, so the images here are A1's, with 6 rows and 8
    // columns.
    ASSERT_TRUE(camera.initializeCamera(nullptr));
    TSettings settings("");
    settings.addString("Camera/TriggerType", "Software", "");
    camera.updateSettings(settings);
    camera.initGrabContinuous();
    EXPECT_EQ(sim().queuedRequests(0), 120u);
    cv::Mat image(6, 8, CV_8UC1);
    // 250 images are more than two rounds of the 120 requests, so the loop can only finish if
    // requests go back into the queue after use.
    for (int i = 0; i < 250; ++i) {
        camera.getNextImage(image, 100);
        ASSERT_EQ(image.at<unsigned char>(5, 7), (i + 1) % 256);
    }
    // The full count shows that no request was lost on the way, not even the one of the last
    // image.
    EXPECT_EQ(sim().queuedRequests(0), 120u);
    camera.releaseGrabContinuous();
    EXPECT_FALSE(sim().isStreaming(0));
    // Image 251 follows the 250 of the loop: a single grab after the continuous mode starts the
    // stream afresh but takes no old image.
    const cv::Mat one = camera.grab();
    EXPECT_EQ(one.at<unsigned char>(0, 0), 251);
}

// Three limits: a sequence longer than the requests, a reported size larger than the image, and a
// wait without a trigger.
TEST_F(TeliDriver, GuardsCopiesAndCounts)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    // One more than the 120 requests of the stream. It is refused at the start, not by the worker
    // later.
    EXPECT_THROW(camera.startGrabSequenceAsync(121), ArgumentOutOfRangeException);
    // The camera now claims 1048576 bytes for an image of 6 x 4 = 24. The driver must copy by the
    // expected size, since the destination holds 24 bytes, and log the difference.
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
    // With the hardware trigger chosen, grab fires none itself and none comes from outside, so it
    // fails once the wait of 100 ms is over.
    Testing::expectThrowWithText<RuntimeException>(
        [&] { camera.grab(); }, "Failed to wait for camera image completion");
    EXPECT_FALSE(sim().isStreaming(1));
}

// An image the camera delivers shorter than its size fails its grab in every path, and no
// destination keeps a byte of it: the single grab, the continuous grab (whose request still goes
// back into the queue) and the sequence.
TEST_F(TeliDriver, AShortImageFailsItsGrabAndLeavesNoUnwrittenBytes)
{
    struct ShortCase {
        const char* name;
        // How many bytes are written into the request, and what size the camera reports for them.
        // An empty optional leaves that side as it normally is, so a shortfall on either side is
        // tried alone.
        std::optional<std::uint32_t> delivered, reported;
        const char* message;
    };
    const ShortCase cases[] = {
        {"ten bytes written", 10u, std::nullopt, "Camera delivered an image of 10 bytes instead of 24"},
        {"ten bytes reported", std::nullopt, 10u, "Camera delivered an image of 10 bytes instead of 24"},
        {"nothing written", 0u, std::nullopt, "Camera delivered an image of 0 bytes instead of 24"},
    };
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim().setDeliveredBytes(1, c.delivered);
        sim().setReportedImageSize(1, c.reported);
        Testing::expectThrowWithText<RuntimeException>([&] { camera.grab(); }, c.message);
        EXPECT_FALSE(sim().isStreaming(1));

        camera.initGrabContinuous();
        // The fill 0xEE is 238, far above the image numbers reached here, so a single copied byte
        // would be seen. The size must therefore be checked before the copy, not after it.
        cv::Mat image(4, 6, CV_8UC1, cv::Scalar(0xEE));
        Testing::expectThrowWithText<RuntimeException>([&] { camera.getNextImage(image, 100); }, c.message);
        EXPECT_EQ(cv::countNonZero(image != 0xEE), 0) << "the caller's pixels stay";
        // The request must be back in the queue although getNextImage threw. Otherwise each short
        // image would cost the stream one request.
        EXPECT_EQ(sim().queuedRequests(1), 120u);
        camera.releaseGrabContinuous();

        // The sequence is fed by fireTrigger from outside, so it needs the hardware trigger. The
        // software trigger is set again at the end of the pass for the next case's grab.
        camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Hardware")}}));
        camera.startGrabSequenceAsync(2);
        sim().fireTrigger(1);
        sim().fireTrigger(1);
        Testing::expectThrowWithText<RuntimeException>([&] { camera.finishGrabSequenceAsync(); }, c.message);
        camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    }
    // Clears both overrides and grabs a whole image. Its pixels must all equal the first, so no
    // bytes of an earlier image are mixed in.
    sim().setDeliveredBytes(1, std::nullopt);
    sim().setReportedImageSize(1, std::nullopt);
    const cv::Mat whole = camera.grab();
    EXPECT_EQ(cv::countNonZero(whole != whole.at<unsigned char>(0, 0)), 0);
}

// A camera reporting a size whose image no request could hold is refused before anything is
// allocated for the image or the stream started; so is a stream payload beyond what an image
// set holds, before the request buffers are allocated.
TEST_F(TeliDriver, SizesBeyondTheStreamPayloadAreRefusedBeforeAllocating)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    // Set after the opening, so the stream keeps its payload of 24 bytes while the image size read
    // at the next grab asks for 1.6 billion pixels.
    sim().setReportedDimensions(1, std::pair{40000u, 40000u});
    sim().clearCalls();
    const char* refusal = "Camera image of 40000 x 40000 pixels does not fit the camera stream's payload of 24 bytes";
    Testing::expectThrowWithText<RuntimeException>([&] { camera.grab(); }, refusal);
    Testing::expectThrowWithText<RuntimeException>([&] { camera.startGrabSequenceAsync(2); }, refusal);
    const auto calls = sim().calls();
    // The refusal must come before the stream starts: no start may be recorded for either of the
    // two attempts.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sdkStartStream(1, 8)"), 0);
    // The near case: 7 x 4 = 28 bytes is just over the payload of 24.
    sim().setReportedDimensions(1, std::pair{7u, 4u});
    Testing::expectThrowWithText<RuntimeException>(
        [&] { camera.grab(); }, "Camera image of 7 x 4 pixels does not fit the camera stream's payload of 24 bytes");
    camera.releaseCamera();

    sim().setReportedDimensions(1, std::nullopt);
    // 2147483648 is one more than the largest 32-bit signed integer. The return code 0 in the
    // message shows that the SDK opened the stream and the payload alone was refused; the camera
    // must be closed again after that.
    sim().setStreamPayload(1, 0x80000000u);
    Testing::expectThrowWithText<RuntimeException>([&] { camera.initializeCamera("B2"); },
        "Failed to open camera stream. Got return code: 0, payload size 2147483648");
    EXPECT_FALSE(sim().isOpen(1));
    // The division gives 17895697, and 120 images of that size make 2147483640 bytes, just within
    // a signed 32-bit integer.
    sim().setStreamPayload(1, 0x7FFFFFFFu / 120u);
    ASSERT_TRUE(camera.initializeCamera("B2")) << "a large payload within the limit is taken";
}

// A camera reporting 0 x 0 pixels gives empty images, and nothing is copied for them.
TEST_F(TeliDriver, ACameraOfNoPixelsGivesEmptyImages)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    // Set after the opening, so the camera still delivers 24 bytes while the driver expects 0. The
    // difference is logged, as for any image larger than expected, and the grab succeeds.
    sim().setReportedDimensions(1, std::pair{0u, 0u});
    const cv::Mat image = camera.grab();
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(log.contains(3, "Camera image size 24 differs from expected 0"));
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Hardware")}}));
    camera.startGrabSequenceAsync(2);
    sim().fireTrigger(1);
    sim().fireTrigger(1);
    const auto set = camera.finishGrabSequenceAsync();
    // The set still counts two images, though each takes 0 bytes.
    ASSERT_EQ(set->images.size(), 2u);
    EXPECT_EQ(set->bytesPerImage, 0);
}

// Two drivers share the SDK. Dropping the first must not terminate it, or the second could no
// longer list its cameras.
TEST_F(TeliDriver, ASecondLoadKeepsTheSdk)
{
    const int terminations = sim().terminations();
    auto second = factory.createCamera("ToshibaTeli");
    driver.reset();
    EXPECT_EQ(sim().terminations(), terminations);
    EXPECT_TRUE(sim().initialized());
    EXPECT_EQ(second->getInfoInternalCameras().size(), 2u);
}

TEST_F(TeliDriver, AFailingRequeueIsReportedAndARestartedStreamHasAllRequestsAgain)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    camera.initGrabContinuous();
    // The 120 requests of the start are queued; the first image's request is refused.
    sim().failOperation("sdkEnqueueRequest", Teli::Result::Busy, 0, 1);
    // The image is copied before its request is put back, so the caller has image 1 even though
    // the call throws.
    cv::Mat image(4, 6, CV_8UC1);
    Testing::expectThrowWithText<RuntimeException>(
        [&] { camera.getNextImage(image, 100); }, "Failed to re-enqueue image stream request on camera.");
    EXPECT_EQ(image.at<unsigned char>(3, 5), 1) << "the image itself was taken";
    // The refused request is out of circulation and 119 remain. The refusal holds for one call, so
    // the next image comes as usual.
    EXPECT_EQ(sim().queuedRequests(1), 119u);
    camera.getNextImage(image, 100);
    EXPECT_EQ(image.at<unsigned char>(0, 0), 2);
    camera.releaseGrabContinuous();
    // Stopping and starting again queues the full 120, including the request that was refused
    // before.
    camera.initGrabContinuous();
    EXPECT_EQ(sim().queuedRequests(1), 120u);
    camera.releaseGrabContinuous();
}

// One settings key (or a few) applied to an initialised camera: what is logged and reported.
struct SettingsCase {
    const char* name;
    // Applied one by one, each in its own updateSettings call, so the same key can be given twice
    // in sequence.
    std::vector<std::pair<const char*, SettingValue>> keys;
    // The level the message is logged at: 1 for normal steps, 3 for refusals and failures. A
    // negative level skips the log check, as for the gain.
    int level;
    const char* message;
    const char* reportedKey;
    SettingValue reported;
};

TEST_F(TeliDriver, UpdateSettingsAppliesEachKeyAsTheCameraTakesIt)
{
    // The cases rest on the start-up values: exposure 8333, Hardware, FallingEdge. A refused value
    // must leave these as they are. Names match in any case but are reported in one spelling, so
    // "gRaY" comes back as "Gray". The exposure 12000.4 is logged as 12000 but reported unrounded.
    // Where a case sets what start-up already set, as the falling edge does, the log is what tells
    // that it was applied.
    const std::vector<SettingsCase> cases = {
        {"zero exposure", {{"ExposureTime", 0.0}}, 3, "Received exposure time of 0 - skipping update", "ExposureTime",
            8333.0},
        {"exposure", {{"ExposureTime", 12000.4}}, 1, "Exposure time set to 12000", "ExposureTime", 12000.4},
        {"gain", {{"Camera/Gain", 3.5}}, -1, "", "Camera/Gain", 3.5},
        {"colour mode in any case", {{"Camera/ColorMode", std::string("gRaY")}}, 1, "Color mode set to 0",
            "Camera/ColorMode", std::string("Gray")},
        {"black level", {{"Camera/BlackLevel", 4.0}}, 1,
            "Attempted to set black level to 4.00. New black level read from camera: 4.00", "Camera/BlackLevel", 4.0},
        {"blue balance", {{"BlueBalance", 1.5}}, 1,
            "Attempted to set blue balance to 1.50. New blue balance read from camera: 1.50", "BlueBalance", 1.5},
        {"red balance", {{"RedBalance", 2.25}}, 1,
            "Attempted to set red balance to 2.25. New red balance read from camera: 2.25", "RedBalance", 2.25},
        {"software trigger", {{"Camera/TriggerType", std::string("software")}}, 1, "Setting trigger type to software",
            "Camera/TriggerType", std::string("Software")},
        {"no trigger", {{"Camera/TriggerType", std::string("NoTrigger")}}, 3,
            "Cannot set trigger to none; using software trigger instead", "Camera/TriggerType",
            std::string("Software")},
        {"hardware trigger after software",
            {{"Camera/TriggerType", std::string("Software")}, {"Camera/TriggerType", std::string("HARDWARE")}}, 1,
            "Setting trigger type to hardware", "Camera/TriggerType", std::string("Hardware")},
        {"unknown trigger", {{"Camera/TriggerType", std::string("Line2")}}, 3,
            "Value for trigger type not recognized: Line2", "Camera/TriggerType", std::string("Hardware")},
        {"rising edge", {{"Camera/TriggerPolarity", std::string("risingedge")}}, 1,
            "Trigger activation set to rising edge", "Camera/TriggerPolarity", std::string("RisingEdge")},
        {"falling edge", {{"Camera/TriggerPolarity", std::string("FallingEdge")}}, 1,
            "Trigger activation set to falling edge", "Camera/TriggerPolarity", std::string("FallingEdge")},
        {"unknown polarity", {{"Camera/TriggerPolarity", std::string("Both")}}, 3,
            "Value for trigger polarity not recognized: Both", "Camera/TriggerPolarity", std::string("FallingEdge")},
    };
    auto& camera = teli();
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the camera anew brings back the start-up values, so no case depends on the one
        // before. The log is cleared after it, so messages of the start-up cannot satisfy a case.
        ASSERT_TRUE(camera.initializeCamera("B2"));
        log.clear();
        for (const auto& key : c.keys)
            EXPECT_TRUE(camera.updateSettings(settingsOf({key})));
        if (c.level >= 0) {
            EXPECT_TRUE(log.contains(c.level, c.message));
        }
        const TSettings reported = camera.settings();
        if (std::holds_alternative<double>(c.reported)) {
            EXPECT_DOUBLE_EQ(reported[c.reportedKey].toDouble(), std::get<double>(c.reported));
        } else {
            EXPECT_EQ(reported[c.reportedKey].toString(), std::get<std::string>(c.reported));
        }
        camera.releaseCamera();
    }
}

TEST_F(TeliDriver, UpdateSettingsKeepsItsKeyOrderAndStopsAtAnUnknownColourMode)
{
    auto& camera = teli();
    // The keys are given in about the reverse of the order in which the driver applies them, so
    // the order found below is the driver's own.
    const TSettings all = settingsOf(
        {{"Camera/TriggerPolarity", std::string("RisingEdge")}, {"Camera/TriggerType", std::string("Hardware")},
            {"RedBalance", 2.0}, {"BlueBalance", 1.0}, {"Camera/BlackLevel", 3.0},
            {"Camera/ColorMode", std::string("Gray")}, {"Camera/Gain", 1.0}, {"ExposureTime", 9000.0}});
    // Before a camera is open the update is refused by its return value and a log entry, not by an
    // exception.
    EXPECT_FALSE(camera.updateSettings(all));
    EXPECT_TRUE(log.contains(3, "Could not update settings since camera was not yet initialized"));

    ASSERT_TRUE(camera.initializeCamera("B2"));
    sim().clearCalls();
    ASSERT_TRUE(camera.updateSettings(all));
    std::vector<std::string> setters;
    for (const auto& call : sim().calls())
        if (call.rfind("sdkSet", 0) == 0)
            setters.push_back(call);
    // The trigger type writes activation 0, the falling edge, as part of its own set-up. The
    // polarity must therefore come last: applied earlier, its rising edge, 1, would be
    // overwritten.
    const std::vector<std::string> expected = {"sdkSetExposureTime(1, 9000)", "sdkSetGain(1, 1)",
        "sdkSetPixelFormat(1, 17301505)", "sdkSetBlackLevel(1, 3)", "sdkSetBalanceRatio(1, 2, 1)",
        "sdkSetBalanceRatio(1, 1, 2)", "sdkSetTriggerMode(1, on)", "sdkSetTriggerSource(1, 0)",
        "sdkSetTriggerActivation(1, 0)", "sdkSetTriggerSequence(1, 0)", "sdkSetTriggerActivation(1, 1)"};
    EXPECT_EQ(setters, expected);

    // A failed black level is only logged; an unknown colour mode stops the keys after it.
    sim().failOperation("sdkSetBlackLevel", Teli::Result::Error, 0, 1);
    ASSERT_TRUE(camera.updateSettings(settingsOf({{"Camera/BlackLevel", 7.0}})));
    EXPECT_TRUE(log.contains(3, "Failed to set new black level"));
    try {
        // The colour mode comes before the black level, the balance and the trigger in the
        // driver's order, so its exception keeps those three from the camera.
        camera.updateSettings(settingsOf({{"Camera/ColorMode", std::string("Mono")}, {"Camera/BlackLevel", 5.0},
            {"RedBalance", 1.1}, {"Camera/TriggerType", std::string("Software")}}));
        ADD_FAILURE() << "nothing thrown";
    } catch (const ArgumentInvalidException& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid color mode"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("camSettings[SettingsOld::Camera::ColorMode]"), std::string::npos);
    }
    // The values are still those of the full update. The black level is 3, neither the 7 that
    // failed nor the 5 that was not reached.
    const TSettings reported = camera.settings();
    EXPECT_EQ(reported["Camera/BlackLevel"].toDouble(), 3.0);
    EXPECT_EQ(reported["RedBalance"].toDouble(), 2.0);
    EXPECT_EQ(reported["Camera/TriggerType"].toString(), "Hardware");
    EXPECT_EQ(reported["Camera/ColorMode"].toString(), "Gray");
}

// An RGB8 image of 6 x 4 pixels takes 72 bytes where the raw one takes 24, so the stream must be
// closed and its requests made again with the larger size.
TEST_F(TeliDriver, ColourModeRebuildsTheStreamForLargerImages)
{
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    sim().clearCalls();
    camera.updateSettings(settingsOf({{"Camera/ColorMode", std::string("Color")}}));
    EXPECT_EQ(sim().pixelFormat(1), Teli::PixelFormat::RGB8);
    const auto calls = sim().calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sdkCloseStream(1)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sdkCreateRequest(1, #120, 72)"), calls.end());
    // 120 and not 240: the old, smaller requests are gone.
    EXPECT_EQ(sim().existingRequests(1), 120u);

    camera.startGrabSequenceAsync(2);
    sim().fireTrigger(1);
    sim().fireTrigger(1);
    const auto set = camera.finishGrabSequenceAsync();
    ASSERT_EQ(set->images[1].channels(), 3);
    const cv::Mat& second = set->images[1];
    // reshape(1) turns the three channels into one, since countNonZero takes single-channel
    // images. All 72 bytes are compared this way.
    EXPECT_EQ(cv::countNonZero(second.reshape(1) != 2), 0) << "every byte of the colour image is from image 2";
    EXPECT_FALSE(log.contains(3, "Camera image size 72 differs from expected 72"));

    // Back to grey: the larger buffers hold the smaller images; nothing is made again.
    sim().clearCalls();
    camera.updateSettings(settingsOf({{"Camera/ColorMode", std::string("Gray")}}));
    const auto after = sim().calls();
    EXPECT_EQ(std::find(after.begin(), after.end(), "sdkCloseStream(1)"), after.end());
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    const cv::Mat grey = camera.grab();
    EXPECT_EQ(grey.channels(), 1);
    // The third image since the opening, after two in colour. Its last pixel is right although the
    // request behind it is three times as large as the image.
    EXPECT_EQ(grey.at<unsigned char>(3, 5), 3);
}

TEST_F(TeliDriver, AFreeRunningCameraHandsOutItsOldestImageFirst)
{
    // The driver expects one image per software trigger; a camera that runs free while its trigger
    // mode is off fills the queue, and each grab takes the oldest image in it.
    auto& camera = teli();
    ASSERT_TRUE(camera.initializeCamera("B2"));
    camera.updateSettings(settingsOf({{"Camera/TriggerType", std::string("Software")}}));
    camera.initGrabContinuous();
    // Makes images 1 to 5 without a trigger, all finished before the first grab.
    EXPECT_EQ(sim().runFree(1, 5), 5u);
    cv::Mat image(4, 6, CV_8UC1);
    camera.getNextImage(image, 100);
    EXPECT_EQ(image.at<unsigned char>(0, 0), 1);
    // getNextImage fires its trigger, which makes image 6, but takes image 1. Images 2 to 6 are
    // left, so the count is still five.
    EXPECT_EQ(sim().completedRequests(1), 5u) << "four old images and the triggered one wait";
    camera.releaseGrabContinuous();
    EXPECT_EQ(sim().completedRequests(1), 0u) << "stopping drains them";
}

} // namespace
} // namespace Talvo
