/*
 * Exercises a measurement object from setup to decode on tiny flat or patterned image sets,
 * checking memory use, refusals, locking and log texts. Tests follow one order: calibration file
 * and configuration first, then initialize, then a cloud allocated and bound with setDeviceCloud,
 * and last processImages, whose second argument selects a raw decode when true and a calibrated
 * one when false. Allocation is observed through a global count of created arrays, read before and
 * after the step under test. Failures are matched by their exact text, followed by a check that
 * the cloud's lock can still be taken.
 */
#include "MeasurementTestSupport.h"

#include "ProjectorCameraCalibration.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Array.h>
#include <TalvoTesting/ExpectThrow.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace Talvo::MeasurementTesting {
namespace {

// The expected texts below depend on these sizes. One grey image is 24 * 32 = 768 bytes, so 13
// images give the 9984 in the messages and 12 give 9216; changing either constant means
// recomputing those numbers.
constexpr int kRows = 24;
constexpr int kCols = 32;

// The baseline configuration: its vertical form takes 13 images, its bidirectional form 26, and
// four phase shift steps bring the vertical count down to 12.
GcpsConfiguration normalized()
{
    return Testing::cameraConfiguration(GrayCodeType::Normalized, PatternDirection::Vertical);
}

// A grey set of `count` flat images of the test size.
std::shared_ptr<ImageSet> flatSet(int count, ImageType type = ImageType::GRAY, int rows = kRows, int cols = kCols)
{
    // The constructor takes columns before rows, the reverse of this helper's own parameters and
    // of initialize.
    auto set = std::make_shared<ImageSet>(count, cols, rows, type);
    // The images lie in one contiguous block, so a single fill covers the whole set; a uniform
    // value is enough where a test checks control flow and not decoded points.
    std::memset(set->data.get(), 90, std::size_t(set->bytesPerImage) * std::size_t(count));
    return set;
}

// Gives tests the method values that no setting name selects.
class OpenMeasurement : public GcpsMeasurementAMP {
public:
    // Writes the inherited field directly, skipping the name lookup, so that
    // applyCalibrationMethod can be given a number it must refuse.
    void setMethod(std::uint32_t method) { calibrationMethod = method; }
};

// Members are destroyed in reverse order, so the measurement goes first, while the logger and the
// folder with its calibration file still exist. Keep it declared last.
class MeasurementLifecycle : public ::testing::Test {
protected:
    // Writes the calibration file before passing on its path, but stops short of initialize, so
    // that tests can watch the uninitialised state or change settings first.
    MeasurementLifecycle()
    {
        rig.writeYaml(folder.file("calib_data.yml"));
        measurement.setCalibrationFile(folder.file("calib_data.yml"));
        measurement.setConfiguration(normalized());
    }

    void initialize() { measurement.initialize(kRows, kCols); }
    bool logged(const std::string& text) const { return logger.contains(1, text); }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    Testing::SyntheticRig rig = Testing::SyntheticRig::standard(kRows, kCols);
    OpenMeasurement measurement;
};

TEST_F(MeasurementLifecycle, RefusesZeroSizesBeforeAllocatingAnything)
{
    // A snapshot and not an assumed zero, since the count is global and other tests in the same
    // process may have created arrays.
    const std::uint64_t before = Parallel::arraysCreated();
    // The expected text comes from the exception type itself, so this checks which argument is
    // named and not how the message is worded.
    Testing::expectThrowWithText<ArgumentNullException>(
        [&] { measurement.initialize(0, 1920); }, ArgumentNullException("rows").what());
    Testing::expectThrowWithText<ArgumentNullException>(
        [&] { measurement.initialize(1200, 0); }, ArgumentNullException("cols").what());
    EXPECT_EQ(Parallel::arraysCreated(), before);
    // Both refused calls must have left the stored size at zero, or this would get past the size
    // check.
    Testing::expectThrowWithText<RuntimeException>([&] { measurement.allocateDeviceCloud(); },
        "Could not create device cloud since the number of rows and/or columns was set to zero.");
    // Rebinding before initialize touches neither memory nor calibration.
    measurement.setComputeDevice(ComputeDevice());
    EXPECT_EQ(Parallel::arraysCreated(), before);
    EXPECT_FALSE(measurement.calibrationData());
}

TEST_F(MeasurementLifecycle, AllocatesForTheResolutionAndLogsIt)
{
    initialize();
    // This message gives rows before columns, 24 x 32, while the cloud's message below gives
    // columns first, 32 x 24.
    EXPECT_TRUE(logged("Allocating memory for images of resolution 24 x 32 "));
    EXPECT_TRUE(logged("Allocating Compute device memory for reflection filter"));
    EXPECT_TRUE(logged("Allocating 13 device images for processing"));
    const DeviceCloud cloud = measurement.allocateDeviceCloud();
    EXPECT_TRUE(logged("Allocating device cloud with resolution 32 x 24"));
    EXPECT_EQ(cloud.rows(), std::uint64_t(kRows));
    EXPECT_EQ(cloud.cols(), std::uint64_t(kCols));
    EXPECT_EQ(measurement.deviceImageSet()->count, 13u);
}

TEST_F(MeasurementLifecycle, ReallocatesTheImageSetOnlyWhenTheImageCountMayChange)
{
    const std::string reallocation = "Detected change in configuration - reallocating Compute device memory";
    GcpsConfiguration next = normalized();
    // Four steps need 12 images where the baseline needs 13, which makes this the change that
    // forces a reallocation once memory exists.
    next.setPhaseShiftSteps(4);
    measurement.setConfiguration(next);
    EXPECT_FALSE(logged(reallocation)) << "not initialised yet";
    // Back to 13 images before memory is allocated, so that applying the four steps later is a
    // real change of count.
    measurement.setConfiguration(normalized());
    initialize();

    // The spike window does not affect the number of images, so the existing device set must be
    // kept: no message and no new arrays.
    GcpsConfiguration window = normalized();
    window.setSpikeWindow(7);
    const std::uint64_t before = Parallel::arraysCreated();
    measurement.setConfiguration(window);
    EXPECT_FALSE(logged(reallocation));
    EXPECT_EQ(Parallel::arraysCreated(), before);

    measurement.setConfiguration(next);
    EXPECT_TRUE(logged(reallocation));
    EXPECT_EQ(measurement.deviceImageSet()->count, 12u);
    DeviceCloud cloud = measurement.allocateDeviceCloud();
    measurement.setDeviceCloud(cloud);
    // The set that fitted before the reallocation is now one image too large: 13 * 768 = 9984
    // bytes against 12 * 768 = 9216.
    Testing::expectThrowWithText<RuntimeException>([&] { measurement.processImages(*flatSet(13), true); },
        "DeviceImageSet::copyFrom() failed due to incompatible dimensions. DeviceImageSet "
        "(rows=24,cols=32,byteSize=9216)."
        " ImageSet (rows=24,cols=32,byteSize=9984).");
    // A successful tryLock takes the lock, so the unlock has to follow before the next decode uses
    // the same cloud.
    EXPECT_TRUE(cloud.tryLock()) << "the lock is released after a failure";
    cloud.unlock();
    // The refused set leaves the measurement usable: a set of the new count decodes without
    // another initialize.
    EXPECT_TRUE(measurement.processImages(*flatSet(12), true));
}

// Refusals of a decode, each leaving the cloud's lock free.
TEST_F(MeasurementLifecycle, RefusesBadDecodesWithTheirTexts)
{
    // Each arrange step runs on a measurement that is already initialised with a cloud bound, and
    // breaks one thing about it; cases where the image set itself is wrong leave it empty.
    struct Case {
        const char* name;
        std::function<void(OpenMeasurement&, DeviceCloud&)> arrange;
        std::shared_ptr<ImageSet> set;
        bool raw;
        std::string text;
    };
    const GcpsConfiguration diamond
        = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
    // The byte sizes follow from the shape: 36 columns give 13 * 24 * 36 = 11232, and three colour
    // channels give 3 * 9984 = 29952. The host calibration case is the one that decodes with raw
    // false, since a raw decode needs no calibration.
    const std::vector<Case> cases = {
        {"cloud of another size",
            [](OpenMeasurement& m, DeviceCloud& cloud) {
                // Assigning through the reference also replaces the loop's own cloud, so the lock
                // check afterwards looks at the cloud that was refused.
                cloud = DeviceCloud(PointCloud(kRows - 1, kCols));
                m.setDeviceCloud(cloud);
            },
            flatSet(13), true, "Cannot process images, device cloud not set"},
        {"one image too few", [](OpenMeasurement&, DeviceCloud&) {}, flatSet(12), true,
            "DeviceImageSet::copyFrom() failed due to incompatible dimensions. DeviceImageSet "
            "(rows=24,cols=32,byteSize=9984). ImageSet (rows=24,cols=32,byteSize=9216)."},
        {"images of another size", [](OpenMeasurement&, DeviceCloud&) {},
            flatSet(13, ImageType::GRAY, kRows, kCols + 4), true,
            "DeviceImageSet::copyFrom() failed due to incompatible dimensions. DeviceImageSet "
            "(rows=24,cols=32,byteSize=9984). ImageSet (rows=24,cols=36,byteSize=11232)."},
        {"colour images", [](OpenMeasurement&, DeviceCloud&) {}, flatSet(13, ImageType::COLOR), true,
            "DeviceImageSet::copyFrom() failed due to incompatible dimensions. DeviceImageSet "
            "(rows=24,cols=32,byteSize=9984). ImageSet (rows=24,cols=32,byteSize=29952)."},
        {"diamond code from grey images", [&](OpenMeasurement& m, DeviceCloud&) { m.setConfiguration(diamond); },
            flatSet(11), true, "DiamondCorrected patterns only implemented for ImageType::RAW"},
        {"calibration on the host",
            [](OpenMeasurement& m, DeviceCloud&) { m.setCalibration(std::make_shared<ProjectorCameraCalibration>()); },
            flatSet(13), false, "No valid AMP calibration method has been set"},
    };
    initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new measurement for each case keeps a configuration or calibration set by one arrange
        // step from reaching the next.
        OpenMeasurement m;
        m.setCalibrationFile(folder.file("calib_data.yml"));
        m.setConfiguration(normalized());
        m.initialize(kRows, kCols);
        DeviceCloud cloud = m.allocateDeviceCloud();
        m.setDeviceCloud(cloud);
        // Must come after the normal setup, because it overrides parts of it, such as the bound
        // cloud.
        c.arrange(m, cloud);
        Testing::expectThrowWithText<RuntimeException>([&] { m.processImages(*c.set, c.raw); }, c.text);
        EXPECT_TRUE(cloud.tryLock());
        cloud.unlock();
    }
}

TEST_F(MeasurementLifecycle, RefusesCalibrationMethodsOutsideTheTwoKnownOnes)
{
    for (const std::uint32_t method : {0u, 3u}) {
        measurement.setMethod(method);
        Testing::expectThrowWithText<RuntimeException>([&] { measurement.applyCalibrationMethod(); },
            "Illegal calibration method specified (must be: 'Polynomial' or 'ProjectorCamera')");
    }
    // A refused method must leave no calibration object behind.
    EXPECT_FALSE(measurement.calibrationData());
}

// A multi-temperature method with nothing to load still initialises and decodes raw; only
// points need a calibration.
TEST_F(MeasurementLifecycle, MultiTemperatureWithoutDataDecodesRawButDoesNotCalibrate)
{
    measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
    // Clears the path set by the fixture's constructor; otherwise there would be a file to load.
    measurement.setCalibrationFile("");
    initialize();
    DeviceCloud cloud = measurement.allocateDeviceCloud();
    measurement.setDeviceCloud(cloud);
    // The same images and cloud serve both calls, so the raw flag alone decides between success
    // and the refusal below.
    EXPECT_TRUE(measurement.processImages(*flatSet(13), true));
    Testing::expectThrowWithText<RuntimeException>(
        [&] { measurement.processImages(*flatSet(13), false); }, "No calibration data loaded");
    EXPECT_TRUE(cloud.tryLock());
    cloud.unlock();
}

TEST_F(MeasurementLifecycle, LaterDecodesAllocateNothing)
{
    initialize();
    DeviceCloud cloud = measurement.allocateDeviceCloud();
    measurement.setDeviceCloud(cloud);
    const auto set = flatSet(13);
    // A warm-up: the first decode may still allocate, so the count is read after it. The two
    // decodes that follow cover both the calibrated and the raw path.
    measurement.processImages(*set, false);
    const std::uint64_t before = Parallel::arraysCreated();
    measurement.processImages(*set, false);
    measurement.processImages(*set, true);
    EXPECT_EQ(Parallel::arraysCreated(), before);
}

// A decode reads the caller's images where they lie: it leaves them as they were and holds
// nothing of them once it returns, so that a driver may refill or free the set.
TEST_F(MeasurementLifecycle, ReadsTheCallersImagesWithoutChangingOrKeepingThem)
{
    struct Case {
        GrayCodeType type;
        ImageType images;
    };
    for (const Case c :
        {Case{GrayCodeType::Normalized, ImageType::GRAY}, Case{GrayCodeType::Normalized, ImageType::RAW},
            Case{GrayCodeType::DiamondCorrected, ImageType::RAW}, Case{GrayCodeType::LGGC, ImageType::RAW}}) {
        SCOPED_TRACE(int(c.type) * 10 + int(c.images));
        OpenMeasurement m;
        m.setCalibrationFile(folder.file("calib_data.yml"));
        m.setConfiguration(Testing::cameraConfiguration(c.type, PatternDirection::Vertical));
        m.initialize(kRows, kCols);
        DeviceCloud cloud = m.allocateDeviceCloud();
        m.setDeviceCloud(cloud);
        // The count is asked of the measurement, since it differs between code types and a wrong
        // one would be refused before decoding.
        const auto set = flatSet(m.numberOfPatterns(), c.images);
        const std::size_t bytes = std::size_t(set->bytesPerImage) * set->images.size();
        // A varied pattern makes changed or shifted bytes visible. It repeats every 251 bytes,
        // which does not divide an image's 768, so neighbouring grey images differ: the first
        // starts at 0, the second at (768 * 37) % 251 = 53.
        for (std::size_t i = 0; i < bytes; ++i)
            set->data[std::ptrdiff_t(i)] = static_cast<unsigned char>((i * 37) % 251);
        const std::vector<unsigned char> before(set->data.get(), set->data.get() + bytes);
        m.processImages(*set, false);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), set->data.get()));
        // The count would be above one if the measurement still shared ownership of the pixels
        // after returning.
        EXPECT_EQ(set->data.use_count(), 1);
    }
}

// A frame decoded into a cloud that holds an earlier frame is the frame a new cloud gets: the
// engine hands clouds on from capture to capture, and nothing of the last frame may stay.
TEST_F(MeasurementLifecycle, AReusedCloudGetsTheFrameANewCloudGets)
{
    struct Case {
        GrayCodeType type;
        PatternDirection direction;
        ImageType images;
        bool raw;
    };
    const Case cases[] = {
        {GrayCodeType::Normalized, PatternDirection::Vertical, ImageType::GRAY, true},
        {GrayCodeType::Normalized, PatternDirection::Vertical, ImageType::GRAY, false},
        {GrayCodeType::DiamondCorrected, PatternDirection::Vertical, ImageType::RAW, false},
        {GrayCodeType::Normalized, PatternDirection::Bidirectional, ImageType::GRAY, true},
        {GrayCodeType::LGGC, PatternDirection::Vertical, ImageType::RAW, true},
    };
    const std::size_t points = std::size_t(kRows) * kCols;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type) * 100 + int(c.direction) * 10 + int(c.raw));
        OpenMeasurement m;
        m.setCalibrationFile(folder.file("calib_data.yml"));
        m.setConfiguration(Testing::cameraConfiguration(c.type, c.direction));
        m.initialize(kRows, kCols);
        const auto set = flatSet(m.numberOfPatterns(), c.images);
        const std::size_t bytes = std::size_t(set->bytesPerImage) * set->images.size();
        for (std::size_t i = 0; i < bytes; ++i)
            set->data[std::ptrdiff_t(i)] = static_cast<unsigned char>((i * 37) % 251);
        // Returns the points as raw bytes, so that invalid points compare too: a NaN is unequal to
        // itself as a float, but equal bit patterns match here.
        const auto decodeInto = [&](DeviceCloud cloud) {
            m.setDeviceCloud(cloud);
            m.processImages(*set, c.raw);
            const Point* const p = cloud.getImpl().cloud.data();
            return std::vector<unsigned char>(
                reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p + points));
        };
        // Decoded first, by the same measurement and from the same images, so the cloud's earlier
        // contents are the one intended difference between the two results.
        const std::vector<unsigned char> fresh = decodeInto(m.allocateDeviceCloud());
        DeviceCloud used = m.allocateDeviceCloud();
        Point* const p = used.getImpl().cloud.data();
        // Finite, recognisable values in every field, so a point or a single field the decode
        // fails to write shows up as a difference.
        for (std::size_t i = 0; i < points; ++i)
            p[i] = Point{1.5f, -2.5f, 3.5f, 0.25f, 0x01020304u};
        EXPECT_TRUE(decodeInto(used) == fresh);
    }
}

// Every stage of a decode logs how long it took.
// Every stage a bidirectional decode runs logs its duration: without the reflection filter both
// directions and their spike removals are one pass; the filter runs between the directions, so
// with it each direction and the column spike removal are stages of their own.
TEST_F(MeasurementLifecycle, LogsTheDurationOfEveryStage)
{
    // The strings are the beginnings of messages; the measured time follows them and varies from
    // run to run.
    const struct {
        bool reflections;
        std::vector<std::string> stages;
    } cases[] = {
        {false, {"Colour image prepared in ", "Both stripe directions decoded in ", "Calibration completed in "}},
        {true,
            {"Colour image prepared in ", "Horizontal stripes decoded in ", "Spike removal performed in ",
                "Horizontal reflection filter applied in ", "Vertical stripes decoded in ",
                "Vertical reflection filter applied in ", "Calibration completed in "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reflections ? "with the reflection filter" : "without the reflection filter");
        GcpsConfiguration both = normalized();
        both.setDirection(PatternDirection::Bidirectional);
        both.setReflectionFilterEnabled(c.reflections);
        measurement.setConfiguration(both);
        initialize();
        DeviceCloud cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(cloud);
        // Drops the messages of initialisation and of the previous case, so that a stage found
        // below was logged by this decode.
        logger.clear();
        // 13 images for each of the two stripe directions.
        measurement.processImages(*flatSet(26), false);
        const auto messages = logger.messages();
        for (const std::string& stage : c.stages) {
            // rfind with position 0 matches at the start of the message and nowhere else. Neither
            // the order of the stages nor additional messages are checked.
            const auto found = std::find_if(messages.begin(), messages.end(),
                [&](const std::string& m) { return m.rfind(stage, 0) == 0 && m.find("seconds") != std::string::npos; });
            EXPECT_NE(found, messages.end()) << stage;
        }
    }
}

} // namespace
} // namespace Talvo::MeasurementTesting
