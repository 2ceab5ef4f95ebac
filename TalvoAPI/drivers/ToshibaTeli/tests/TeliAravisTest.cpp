// The driver loaded by name on its GenICam binding, against Aravis's own GigE Vision fake camera
// on the loopback interface. One test, since the fake camera takes the GigE Vision port.

#include <TalvoCameraToshibaTeli.h>

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>

#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Talvo {
namespace {

using namespace std::chrono_literals;

// An Aravis fake camera that answers GigE Vision on 127.0.0.1, with a 16 x 8 sensor and images
// whose bytes tell their frame and position. It records the frames it sends.
class FakeGigECamera {
public:
    static constexpr std::uint32_t width = 16, height = 8;

    explicit FakeGigECamera(const char* serial)
        : camera(arv_gv_fake_camera_new("lo", serial)), fake(arv_gv_fake_camera_get_fake_camera(camera))
    {
        writeRegister(ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH, width);
        writeRegister(ARV_FAKE_CAMERA_REGISTER_SENSOR_HEIGHT, height);
        writeRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH, width);
        writeRegister(ARV_FAKE_CAMERA_REGISTER_HEIGHT, height);
        arv_fake_camera_set_fill_pattern(fake, &FakeGigECamera::fill, this);
    }
    ~FakeGigECamera() { g_object_unref(camera); }

    bool running() { return arv_gv_fake_camera_is_running(camera); }

    static unsigned char pattern(std::uint64_t frame, std::size_t offset)
    {
        return static_cast<unsigned char>((frame * 7 + offset * 3) & 0xFF);
    }

    // The software trigger as the camera's own register takes it; returns once the image is made.
    void trigger()
    {
        std::unique_lock lock(mutex);
        const std::size_t before = frameIds.size();
        writeRegister(ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOFTWARE, 1);
        ASSERT_TRUE(sent.wait_for(lock, 5s, [&] { return frameIds.size() > before; })) << "no image after a trigger";
    }

    std::uint32_t readRegister(std::uint32_t address)
    {
        std::uint32_t value = 0;
        arv_fake_camera_read_register(fake, address, &value);
        return value;
    }

    struct Frame {
        std::uint64_t id;
        std::uint32_t exposure;
        ArvPixelFormat format;
    };
    std::vector<Frame> frames()
    {
        std::lock_guard lock(mutex);
        return frameIds;
    }

private:
    void writeRegister(std::uint32_t address, std::uint32_t value)
    {
        arv_fake_camera_write_register(fake, address, value);
    }

    static void fill(ArvBuffer* buffer, void* self, guint32 exposure, guint32, ArvPixelFormat format)
    {
        auto& camera = *static_cast<FakeGigECamera*>(self);
        const std::uint64_t id = arv_buffer_get_frame_id(buffer);
        size_t size = 0;
        auto* data = static_cast<unsigned char*>(const_cast<void*>(arv_buffer_get_data(buffer, &size)));
        const std::size_t bytes = std::size_t(arv_buffer_get_image_width(buffer))
            * std::size_t(arv_buffer_get_image_height(buffer)) * ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) / 8;
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = pattern(id, i);
        {
            std::lock_guard lock(camera.mutex);
            camera.frameIds.push_back({id, exposure, format});
        }
        camera.sent.notify_all();
    }

    ArvGvFakeCamera* camera;
    ArvFakeCamera* fake;
    std::mutex mutex;
    std::condition_variable sent;
    std::vector<Frame> frameIds;
};

// Whether the image holds exactly the bytes the fake camera sent for the frame.
::testing::AssertionResult holdsFrame(const cv::Mat& image, std::uint64_t frame)
{
    const std::size_t bytes = image.total() * image.elemSize();
    for (std::size_t i = 0; i < bytes; ++i)
        if (image.data[i] != FakeGigECamera::pattern(frame, i))
            return ::testing::AssertionFailure() << "byte " << i << " is not from frame " << frame;
    return ::testing::AssertionSuccess();
}

TSettings settingsOf(std::initializer_list<std::pair<const char*, const char*>> texts)
{
    TSettings tree("");
    for (const auto& [key, value] : texts)
        tree.addString(key, value, "");
    return tree;
}

TEST(TeliAravis, DriverOpensTheFakeCameraBySerialSetsItUpAndGrabsWhatItSends)
{
    auto owned = std::make_unique<FakeGigECamera>("TALVO-FAKE-7");
    FakeGigECamera& fake = *owned;
    ASSERT_TRUE(fake.running()) << "the fake camera could not take the GigE Vision port on the loopback interface";
    arv_disable_interface("USB3Vision");
    Testing::ScopedEnvironment aravis("TALVO_CAMERA_SDK", "aravis");
    Testing::CapturingLogger log;
    CameraFactory factory;
    std::shared_ptr<CameraDriver> driver = factory.createCamera("ToshibaTeli");
    auto& camera = dynamic_cast<TalvoCameraToshibaTeli&>(*driver);
    camera.setWaitTimes(2000ms, 2000ms);

    // Discovery and opening by serial number, with the start-up configuration.
    const auto cameras = driver->getInfoInternalCameras();
    ASSERT_TRUE(std::any_of(cameras.begin(), cameras.end(),
        [](const auto& info) { return info.serialNumber == "TALVO-FAKE-7" && info.vendor == "Aravis"; }));
    Testing::expectThrowWithText<RuntimeException>(
        [&] { driver->initializeCamera("TALVO-NONE"); }, "Failed to locate a camera with serial number TALVO-NONE");
    ASSERT_TRUE(driver->initializeCamera("TALVO-FAKE-7"));
    EXPECT_TRUE(driver->isConnected());
    EXPECT_EQ(driver->getCols(), 16);
    EXPECT_EQ(driver->getRows(), 8);
    EXPECT_EQ(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT), std::uint32_t(ARV_PIXEL_FORMAT_BAYER_BG_8));
    TSettings reported = driver->settings();
    EXPECT_EQ(reported["ExposureTime"].toDouble(), 8333);
    EXPECT_EQ(reported["Camera/TriggerType"].toString(), "Hardware");
    // The fake camera knows the rising edge only: the falling edge of the start-up is refused.
    EXPECT_TRUE(log.contains(3, "Failed to set camera trigger activation"));
    EXPECT_EQ(reported["Camera/TriggerPolarity"].toString(), "RisingEdge");
    EXPECT_EQ(reported["Camera/ColorMode"].toString(), "Raw");

    // Exposure and pixel format set through the settings; images by the driver's software trigger.
    TSettings settings = settingsOf({{"Camera/ColorMode", "Gray"}, {"Camera/TriggerType", "Software"}});
    settings.addDouble("ExposureTime", 5000, "");
    ASSERT_TRUE(driver->updateSettings(settings));
    EXPECT_EQ(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT), std::uint32_t(ARV_PIXEL_FORMAT_MONO_8));
    reported = driver->settings();
    EXPECT_EQ(reported["ExposureTime"].toDouble(), 5000);
    EXPECT_EQ(reported["Camera/TriggerType"].toString(), "Software");
    ASSERT_TRUE(fake.frames().empty()) << "the camera ran free";

    driver->initGrabContinuous();
    cv::Mat image(8, 16, CV_8UC1);
    for (int i = 0; i < 5; ++i) {
        driver->getNextImage(image, 2000);
        const auto frames = fake.frames();
        ASSERT_EQ(frames.size(), std::size_t(i + 1)) << "one image per software trigger";
        EXPECT_TRUE(holdsFrame(image, frames.back().id)) << i;
        EXPECT_EQ(frames.back().exposure, 5000u);
        EXPECT_EQ(frames.back().format, ARV_PIXEL_FORMAT_MONO_8);
    }
    driver->releaseGrabContinuous();

    // A grab sequence filled by the worker while the camera is triggered from outside.
    const std::size_t before = fake.frames().size();
    driver->startGrabSequenceAsync(8);
    for (int i = 0; i < 8; ++i) {
        fake.trigger();
        // As the engine's state thread asks, beside the worker.
        EXPECT_TRUE(driver->isConnected());
    }
    const auto set = driver->finishGrabSequenceAsync();
    const auto frames = fake.frames();
    ASSERT_EQ(set->images.size(), 8u);
    ASSERT_EQ(frames.size(), before + 8);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(holdsFrame(set->images[i], frames[before + i].id)) << i;

    // Colour images need larger request buffers: the stream is made again and grabs RGB8.
    ASSERT_TRUE(driver->updateSettings(settingsOf({{"Camera/ColorMode", "Color"}})));
    EXPECT_EQ(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT), std::uint32_t(ARV_PIXEL_FORMAT_RGB_8_PACKED));
    const cv::Mat colour = driver->grab();
    ASSERT_EQ(colour.channels(), 3);
    EXPECT_TRUE(holdsFrame(colour, fake.frames().back().id));

    // Released, the camera can be opened again; once it is gone, none is found.
    driver->releaseCamera();
    ASSERT_TRUE(driver->initializeCamera("TALVO-FAKE-7"));
    driver->releaseCamera();
    owned.reset();
    const auto left = driver->getInfoInternalCameras();
    EXPECT_TRUE(
        std::none_of(left.begin(), left.end(), [](const auto& info) { return info.serialNumber == "TALVO-FAKE-7"; }));
}

} // namespace
} // namespace Talvo
