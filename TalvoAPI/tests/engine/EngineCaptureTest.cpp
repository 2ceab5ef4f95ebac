// Single capture: the pattern sequence, the guards, the grab and its failures, the frame, and
// a whole capture of a rendered recording through the replay driver and the dummy projector.

#include "EngineTestSupport.h"
#include "RenderedRecording.h"

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <TalvoParallel/Array.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace Talvo::EngineTesting {
namespace {

using ::testing::ElementsAre;

// Reaches the engine's measurement directly, so a test can choose a code type and direction
// without settings or a connected camera.
class PatternProbe : public EngineProbe {
public:
    void configure(GrayCodeType type, PatternDirection direction)
    {
        // The configuration is copied, changed and put back whole, so everything except the code
        // type and direction keeps the value the engine gave it.
        GcpsConfiguration configuration = measurement.configuration();
        configuration.setGrayCodeType(type);
        configuration.setDirection(direction);
        measurement.setConfiguration(configuration);
    }
};

TEST(EnginePatternSequence, FollowsCodeTypeAndDirection)
{
    Testing::CapturingLogger logger;
    PatternProbe engine;
    using T = GrayCodeType;
    using D = PatternDirection;
    struct Row {
        T type;
        D direction;
        int sequence;
    };
    // Normalized and DiamondCorrected exist in all three directions, numbered in the order
    // vertical, horizontal, bidirectional: 4, 5, 6 and 14, 15, 16. Inverse and LGGC are expected
    // here for vertical only.
    for (const Row& row : {Row{T::Normalized, D::Vertical, 4}, Row{T::Inverse, D::Vertical, 7},
             Row{T::LGGC, D::Vertical, 8}, Row{T::DiamondCorrected, D::Vertical, 14},
             Row{T::Normalized, D::Horizontal, 5}, Row{T::DiamondCorrected, D::Horizontal, 15},
             Row{T::Normalized, D::Bidirectional, 6}, Row{T::DiamondCorrected, D::Bidirectional, 16}}) {
        engine.configure(row.type, row.direction);
        // The sequence numbers differ from row to row, so the number alone tells which row failed.
        EXPECT_EQ(engine.getCurrentProjectorPatternSequence(), row.sequence) << row.sequence;
    }
    const std::string prefix = "Cannot set up projector pattern sequence. ";
    // LGGC and Inverse have a vertical sequence above, so it is the direction that gets them
    // refused here; Basic is refused even for vertical. Each case has its own text after the
    // shared prefix.
    for (const auto& [type, direction, text] : std::vector<std::tuple<T, D, std::string>>{
             {T::LGGC, D::Bidirectional,
                 "When direction is bi-directional, only 'Normalized' or 'DiamondCorrected' patterns are supported"},
             {T::Inverse, D::Horizontal,
                 "When direction is horizontal, only 'Normalized' or 'DiamondCorrected' patterns are supported"},
             {T::Basic, D::Vertical,
                 "Supported code types are 'Inverse', 'ErrorCorrecting', 'Normalized' and 'DiamondCorrected'"}}) {
        engine.configure(type, direction);
        Testing::expectThrowWithText<RuntimeException>(
            [&] { engine.getCurrentProjectorPatternSequence(); }, prefix + text);
    }
}

// A file camera over numbered images with the projector double, capturing raw codes.
class EngineGuards : public ::testing::Test {
protected:
    // Set in the constructor, so the value is already in the settings when connect() hands them to
    // the engine. A test can still add its own changes in between.
    EngineGuards() { unit.settings.getSettingsInternal().set("Measurement/ApplyCalibration", "no"); }

    // The settings go in before the camera connects. One capture takes 11 images, so the 22
    // images, numbered from 0, hold two captures that can be told apart.
    void connect()
    {
        unit.engine.setSettings(unit.settings);
        unit.engine.connectFileCamera(numberedRecording(folder, 22));
        // Connecting already drives the projector double and may log. Both records are emptied so
        // that a test's exact call lists hold only what its captures did.
        CallLog::clear();
        unit.logger.clear();
    }
    // For a value that must be in place when the camera connects; the temperature limits, by
    // contrast, are changed on a connected engine.
    void connectWith(const std::string& path, const std::string& text)
    {
        unit.change(path, text);
        connect();
    }
    void maxTemperature(double value) { unit.change("Projector/MaxTemperature", std::to_string(value)); }

    // Declared before the unit and so destroyed after it: the recording's folder outlives the
    // engine that replays from it.
    Testing::TemporaryFolder folder;
    FakeUnit unit;
};

TEST_F(EngineGuards, RefusesBeforeInitialisation)
{
    Testing::expectThrowWithText<LogicException>([&] { unit.engine.capture(); },
        "Cannot measure since the system has not been successfully initialized");
    // A default cloud is enough, because the initialisation check is expected to refuse before the
    // cloud matters. Both overloads must give the same error.
    DeviceCloud cloud;
    Testing::expectThrowWithText<LogicException>([&] { unit.engine.capture(cloud); },
        "Cannot measure since the system has not been successfully initialized");
}

TEST_F(EngineGuards, DmdTemperatureAtTheMaximumCapturesAndAboveItRefuses)
{
    connect();
    // The limit is inclusive: a reading of 27 passes with a maximum of 27.0 and is refused with
    // 26.5.
    maxTemperature(27.0); // the DMD sensor reads 27
    EXPECT_NO_THROW(unit.engine.capture());
    maxTemperature(26.5);
    Testing::expectThrowWithText<RuntimeException>([&] { unit.engine.capture(); },
        "Frame capture not performed due to too high temperature (27.000000\u00B0C)");
    // A DMD sensor that does not answer leaves the lens sensor (26) to guard.
    unit.model->sensorFails[2] = true;
    // The limit has to drop as well: the lens reading of 26 would pass the earlier 26.5. With 25.5
    // it is refused, and the 26 in the message shows which sensor was used.
    maxTemperature(25.5);
    Testing::expectThrowWithText<RuntimeException>([&] { unit.engine.capture(); },
        "Frame capture not performed due to too high temperature (26.000000\u00B0C)");
    EXPECT_TRUE(unit.logger.contains(3, "Failed to read the DMD temperature; checking the projector temperature instead"));
}

TEST_F(EngineGuards, OlderUnitsGuardWithTheProjectorTemperature)
{
    connectWith("Global/ProductRevision", "Rev2");
    // The limit lies between the two readings. The DMD's 27 would pass and the LED's 28 does not,
    // so the refusal shows that Rev2 is guarded by the other sensor.
    maxTemperature(27.5); // the LED sensor reads 28, the DMD sensor 27
    Testing::expectThrowWithText<RuntimeException>([&] { unit.engine.capture(); },
        "Frame capture not performed due to too high temperature (28.000000\u00B0C)");
}

TEST_F(EngineGuards, BidirectionalCaptureNeedsLongExposuresUnlessACloudIsGiven)
{
    unit.settings.set(Settings::Bidirectional(true));
    // One microsecond below the minimum of 33000; the end of the test captures with exactly 33000,
    // which is accepted.
    unit.settings.set(Settings::ExposureTime(std::chrono::microseconds(32999)));
    connect();
    Testing::expectThrowWithText<LogicException>([&] { unit.engine.capture(); },
        "Exposure time must be >= 33000 when using bidirectional patterns. Current value: 32999");
    // The same short exposure is accepted when the caller supplies the cloud, so the exposure
    // check belongs to the overload without one.
    DeviceCloud cloud = unit.engine.allocateDeviceCloud();
    EXPECT_NO_THROW(unit.engine.capture(cloud));
    unit.change("ExposureTime", "33000");
    EXPECT_NO_THROW(unit.engine.capture());
}

TEST_F(EngineGuards, SetsTheSequenceUpOnlyWhenItChangesAndStopsTheProjectorAfterEachGrab)
{
    connect();
    unit.engine.capture();
    unit.engine.capture();
    // Initialisation set the sequence up; the captures only show it.
    EXPECT_THAT(FakeUnit::projectorCalls(),
        ElementsAre("startPatternSequence", "stopPatternSequence", "startPatternSequence", "stopPatternSequence"));
}

TEST_F(EngineGuards, FrameSharesTheGivenCloudAndKeepsImagesOnRequest)
{
    unit.settings.getSettingsInternal().set("Camera/SaveImages", "yes");
    connect();
    DeviceCloud cloud = unit.engine.allocateDeviceCloud();
    const Frame first = unit.engine.capture(cloud);
    const Frame second = unit.engine.capture(cloud);
    // Compares addresses, not contents: both frames refer to the one cloud the caller gave, so
    // keeping the first frame does not keep a separate result.
    EXPECT_EQ(&first.deviceCloud().getImpl(), &cloud.getImpl());
    EXPECT_EQ(&second.deviceCloud().getImpl(), &cloud.getImpl());
    const std::shared_ptr<ImageSet> images = second.getImpl().getImageSet();
    ASSERT_TRUE(images);
    EXPECT_EQ(images->type, ImageType::GRAY);
    ASSERT_EQ(images->images.size(), 11u);
    EXPECT_EQ(images->images[0].rows, 8);
    EXPECT_EQ(images->images[0].cols, 12);
    // The second capture replays the recording's images 11 to 21.
    EXPECT_EQ(Testing::numberOf(images->images[7]), 18);
    EXPECT_EQ(second.settings(), unit.settings);
}

// A capture's cloud is written again only once no client holds it: a frame or cloud a client
// keeps is never written by a later capture, which takes a new cloud instead of the free one.
TEST_F(EngineGuards, CapturesReuseOnlyCloudsNoClientHolds)
{
    connect();
    const auto arrays = [] { return Parallel::Detail::allocatedArrays().load(); };
    // Counts the arrays allocated while the step runs, as the difference of a running total. A
    // frame the step does not store is gone before the second reading.
    const auto arraysMadeBy = [&](const std::function<void()>& step) {
        const std::uint64_t before = arrays();
        step();
        return arrays() - before;
    };
    // Once the first capture has made the pool's cloud, a capture whose frame goes makes none.
    unit.engine.capture();
    // The baseline is measured rather than assumed to be zero, since a capture may allocate arrays
    // besides its cloud. The next line checks that it stays steady.
    const std::uint64_t unheld = arraysMadeBy([&] { unit.engine.capture(); });
    EXPECT_EQ(arraysMadeBy([&] { unit.engine.capture(); }), unheld);

    // What the client keeps of a frame, and how the test reaches that cloud through it.
    const struct {
        // The returned function is itself the client's hold: what it captured stays alive as long
        // as the function does, and calling it gives access to the cloud.
        const char* name;
        std::function<std::function<DeviceCloud()>(const Frame&)> keep;
    } holders[] = {
        {"the frame",
            [](const Frame& frame) { return std::function<DeviceCloud()>([frame] { return frame.deviceCloud(); }); }},
        {"its cloud",
            [](const Frame& frame) {
                // Captures the cloud alone, so the frame can go. This shows that holding just the
                // cloud is enough to keep it from being reused.
                return std::function<DeviceCloud()>([cloud = frame.deviceCloud()] { return cloud; });
            }},
    };
    // Every cloud made so far stays held, so each next capture needs a cloud of its own.
    std::vector<Frame> nextFrames;
    std::vector<std::function<DeviceCloud()>> kept;
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        // The captured frame is a temporary, so after this statement only the holder keeps its
        // cloud. `held` is a copy, not a reference into the vector, which may move its elements as
        // it grows.
        const std::function<DeviceCloud()> held = kept.emplace_back(holder.keep(unit.engine.capture()));
        const std::uint64_t modifications = held().getModificationCount();
        const PointCloud points = held().copyToCPU();
        Frame& next = nextFrames.emplace_back();
        // Exactly one array more than the baseline: the new cloud. The frame is stored in `next`,
        // so this cloud stays held too and cannot serve the following round.
        EXPECT_EQ(arraysMadeBy([&] { next = unit.engine.capture(); }), unheld + 1);
        EXPECT_NE(&next.deviceCloud().getImpl(), &held().getImpl());
        EXPECT_EQ(held().getModificationCount(), modifications) << "a held cloud was written again";
        const PointCloud after = held().copyToCPU();
        // Compares bytes, because a NaN coordinate would be unequal to itself under ==.
        EXPECT_EQ(std::memcmp(after.dataPtr(), points.dataPtr(), points.size() * sizeof(Point)), 0);
    }
}

TEST_F(EngineGuards, TooFewImagesIsAnErrorAndTheProjectorIsStopped)
{
    unit.engine.setSettings(unit.settings);
    // Three images cannot fill a capture of 11. The call list below shows that the projector is
    // still stopped when the grab fails.
    unit.engine.connectFileCamera(numberedRecording(folder, 3));
    CallLog::clear();
    Testing::expectThrowWithText<RuntimeException>([&] { unit.engine.capture(); }, "The camera delivered no images");
    EXPECT_THAT(FakeUnit::projectorCalls(), ElementsAre("startPatternSequence", "stopPatternSequence"));
}

// The default capture of a rendered sphere before a plane, replayed from its recording.
class EngineRenderedCapture : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the 600 by 960 scene is rendered and recorded a
    // single time. The tests share it and put further files in the same folder.
    static void SetUpTestSuite()
    {
        scene = new RenderedScene(renderSphereBeforePlane(600, 960));
        folder = new Testing::TemporaryFolder();
        writeSceneRecording(*scene, folder->file("scene.tdf"), 2);
        // The same rig's calibration as a separate file, for the test that selects it by path.
        scene->rig.writeYaml(folder->file("calib_data.yml"));
    }
    static void TearDownTestSuite()
    {
        delete folder;
        delete scene;
    }

    static void expectOnTheSurface(const PointCloud& points)
    {
        const SurfaceFit fit = fitToSurface(*scene, points);
        // Without this the checks below would pass on an empty result, as 0 >= 0. Of 576000 points
        // more than 288000 must be decodable. A failure here leaves only this helper; the calling
        // test goes on.
        ASSERT_GT(fit.decodable, points.size() / 2);
        // The limits scale with the decodable points: with 400000 of them, at least 396000 must be
        // valid and at most 400 may be slips.
        EXPECT_GE(double(fit.valid), 0.99 * double(fit.decodable));
        EXPECT_LE(double(fit.slips), 1e-3 * double(fit.decodable));
        EXPECT_LT(fit.rms, 0.05) << "RMS distance from the surface in mm";
    }

    Testing::CapturingLogger logger;
    static RenderedScene* scene;
    static Testing::TemporaryFolder* folder;
};

RenderedScene* EngineRenderedCapture::scene = nullptr;
Testing::TemporaryFolder* EngineRenderedCapture::folder = nullptr;

TEST_F(EngineRenderedCapture, DefaultSettingsWithTheCalibrationInTheFile)
{
    EngineProbe engine;
    engine.connectFileCamera(folder->file("scene.tdf"));
    EXPECT_TRUE(engine.isInitialized());
    EXPECT_EQ(engine.firmwareVersion(), "TALVO 0.9.21");
    EXPECT_FALSE(engine.hasRegulator());
    std::vector<int> stages;
    engine.setProgressCallback([&](int stage, const std::string&, double, bool) { stages.push_back(stage); });
    const Frame frame = engine.capture();
    // The dummy projector always reports the idle sequence, so every capture sets it up.
    EXPECT_THAT(stages, ElementsAre(43, 43));
    const PointCloud points = frame.getPointCloud();
    ASSERT_EQ(points.height(), 600u);
    ASSERT_EQ(points.width(), 960u);
    expectOnTheSurface(points);
    EXPECT_TRUE(frame.getImpl().getCalibrationData());

    const std::string saved = folder->file("frame.tdf");
    frame.save(saved);
    const PointCloud loaded = Frame(saved).getPointCloud();
    ASSERT_EQ(loaded.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& a = points(i);
        const Point& b = loaded(i);
        // Points without a depth match if both lack one; all others must survive saving and
        // loading exactly. If only one side is NaN, the comparison of z fails.
        ASSERT_TRUE((std::isnan(a.z) && std::isnan(b.z)) || (a.x == b.x && a.y == b.y && a.z == b.z)) << i;
    }
}

TEST_F(EngineRenderedCapture, YamlCalibrationChosenAfterConnecting)
{
    EngineProbe engine;
    Settings settings;
    // Applied before connecting, so that the second call differs from this one only in the two
    // calibration values.
    engine.setSettings(settings);
    engine.connectFileCamera(folder->file("scene.tdf"));
    settings.getSettingsInternal().set("Calibration/Method", "ProjectorCamera");
    settings.getSettingsInternal().set("Measurement/CalibrationFile", folder->file("calib_data.yml"));
    engine.setSettings(settings);
    ASSERT_TRUE(engine.isInitialized());
    // The recording stays the one replayed: the client's unchanged driver setting undid nothing.
    EXPECT_EQ(engine.live("Camera/Driver").toString(), "NetCDF");
    expectOnTheSurface(engine.capture().getPointCloud());
}

// The capture's filters follow the settings: the border bands and the depth range remove the
// points of a capture with the defaults that they name, and only those; the kept points stay as
// they were, since every decision is taken from the unfiltered cloud.
TEST_F(EngineRenderedCapture, FilterSettingsRemoveThePointsTheyName)
{
    EngineProbe engine;
    Settings settings;
    engine.setSettings(settings);
    engine.connectFileCamera(folder->file("scene.tdf"));
    // The reference for every later comparison. It relies on both captures replaying the same
    // images.
    const PointCloud all = engine.capture().getPointCloud();
    std::vector<float> depths;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (std::isfinite(all(i).z))
            depths.push_back(all(i).z);
    ASSERT_GT(depths.size(), all.size() / 2);
    // Only finite depths were collected: NaN has no place in an ordering, and sorting with it
    // would be undefined.
    std::sort(depths.begin(), depths.end());
    // The depths at one quarter and three quarters of the sorted list, so about half the finite
    // points lie inside the range and both limits remove some.
    const float minZ = depths[depths.size() / 4], maxZ = depths[3 * depths.size() / 4];
    // Four different widths, so that mixing up two sides would show. They must match the texts in
    // the table below.
    const std::size_t top = 10, bottom = 20, left = 30, right = 40;
    const std::pair<const char*, std::string> changes[]
        = {{"Measurement/InvalidateTop", "10"}, {"Measurement/InvalidateBottom", "20"},
            {"Measurement/InvalidateLeft", "30"}, {"Measurement/InvalidateRight", "40"},
            {"Measurement/MinZ", std::to_string(minZ)}, {"Measurement/MaxZ", std::to_string(maxZ)}};
    for (const auto& [path, value] : changes)
        settings.getSettingsInternal().set(path, value);
    engine.setSettings(settings);
    const PointCloud some = engine.capture().getPointCloud();
    ASSERT_EQ(some.size(), all.size());
    // The engine gets the limits as text with six decimals, so the expected limits take the same
    // route. Both depths belong to actual points, which a rounding difference could put on the
    // wrong side.
    const float low = std::stof(std::to_string(minZ)), high = std::stof(std::to_string(maxZ));
    std::size_t kept = 0, wrong = 0;
    for (std::size_t r = 0; r < all.height(); ++r) {
        for (std::size_t c = 0; c < all.width(); ++c) {
            const Point& a = all(r * all.width() + c);
            const Point& b = some(r * all.width() + c);
            // For 600 rows and 960 columns the bands are rows 0 to 9 and 580 to 599, and columns 0
            // to 29 and 920 to 959.
            const bool band = r < top || r >= all.height() - bottom || c < left || c >= all.width() - right;
            // Both depth limits are inclusive. A point that had no depth in the reference is
            // expected to have none here either.
            const bool keep = !band && std::isfinite(a.z) && a.z >= low && a.z <= high;
            kept += keep ? 1 : 0;
            const bool same = keep ? std::memcmp(&a, &b, sizeof(Point)) == 0
                                   : std::isnan(b.x) && std::isnan(b.y) && std::isnan(b.z);
            // Contrast and colour must match for removed points as well: a filter takes away the
            // coordinates and nothing else.
            wrong += same && a.contrast == b.contrast && a.rgba == b.rgba ? 0 : 1;
        }
    }
    // Guards against settings that remove nearly everything. About half the finite points pass the
    // depth range, which leaves room for those the bands take.
    EXPECT_GT(kept, depths.size() / 4);
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace Talvo::EngineTesting
