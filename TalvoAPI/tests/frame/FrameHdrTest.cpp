#include <TalvoAPI/FrameHdr.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoParallel/Accelerator.h>
#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Talvo {
namespace {

using HDR::Detail::combineFrames;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Frame frameOf(const PointCloud& points, std::uint64_t iris, bool connected)
{
    Frame frame;
    frame.getImpl().setDeviceCloud(DeviceCloud(points));
    Settings settings;
    settings.set(Settings::Iris(iris));
    frame.getImpl().setSettings(settings);
    CameraState state;
    state.set(CameraState::Connected(connected));
    frame.getImpl().setState(state);
    return frame;
}

Point at(float x, float contrast, float z = 100.0f) { return Point{x, x + 1.0f, z, contrast, 0xff4080c0u}; }

// A point a filter removed: no coordinates, its contrast and colour kept.
Point removedAt(float contrast) { return Point{kNaN, kNaN, kNaN, contrast, 0xff4080c0u}; }

// Per pixel of a 2 x 3 cloud: the two inputs' points and the point the combination must give.
struct Pixel {
    const char* name;
    Point first;
    Point second;
    Point expected;
};

const Pixel kPixels[] = {
    {"second has the higher contrast", at(1, 5), at(2, 9), at(2, 9)},
    {"equal contrast: the first wins", at(1, 7), at(2, 7), at(1, 7)},
    {"NaN contrast never wins", at(1, kNaN), at(2, 3), at(2, 3)},
    {"every contrast NaN: no point", at(1, kNaN), at(2, kNaN), removedAt(-kInf)},
    // A point removed by a filter keeps its contrast; a measured point of the other input wins.
    {"removed point never hides a measured one", removedAt(50), at(2, 4), at(2, 4)},
    {"removed in both: the higher contrast, no point", removedAt(6), removedAt(8), removedAt(8)},
};

bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(FrameHdr, EachPointComesFromTheBestMeasuredInputAndSettingsFromTheLast)
{
    PointCloud first(2, 3), second(2, 3);
    for (std::size_t i = 0; i < 6; ++i) {
        first(i) = kPixels[i].first;
        second(i) = kPixels[i].second;
    }
    const Frame a = frameOf(first, 3, false);
    const Frame b = frameOf(second, 7, true);
    const Frame combined = combineFrames({a, b});
    const PointCloud result = combined.getPointCloud();
    for (std::size_t i = 0; i < 6; ++i) {
        const Pixel& px = kPixels[i];
        const Point& p = result(i);
        EXPECT_TRUE(sameFloat(p.x, px.expected.x) && sameFloat(p.y, px.expected.y) && sameFloat(p.z, px.expected.z))
            << px.name << ": " << p.x << ", " << p.y << ", " << p.z;
        EXPECT_TRUE(sameFloat(p.contrast, px.expected.contrast)) << px.name << ": " << p.contrast;
        // Both inputs show the same colour, which the fusion reproduces within one unit.
        EXPECT_NEAR(p.red(), 0x40, 1) << px.name;
        EXPECT_NEAR(p.green(), 0x80, 1) << px.name;
        EXPECT_NEAR(p.blue(), 0xc0, 1) << px.name;
        EXPECT_EQ(p.rgba >> 24, 255u) << px.name;
    }
    EXPECT_EQ(combined.settings().iris().value(), 7u);
    EXPECT_TRUE(combined.state().isConnected().value());
    EXPECT_TRUE(combined.getImpl().getChildFrames().empty());
    // A new cloud: the inputs are unchanged, the result is free and not one of them.
    EXPECT_EQ(std::memcmp(a.getPointCloud().dataPtr(), first.dataPtr(), 6 * sizeof(Point)), 0);
    EXPECT_EQ(std::memcmp(b.getPointCloud().dataPtr(), second.dataPtr(), 6 * sizeof(Point)), 0);
    DeviceCloud cloud = combined.deviceCloud();
    EXPECT_NE(&cloud.getImpl(), &a.deviceCloud().getImpl());
    ASSERT_TRUE(cloud.tryLock());
    cloud.unlock();

    // The order counts: with the inputs swapped, equal contrasts take the other point and the
    // settings are the other frame's.
    const PointCloud swapped = combineFrames({b, a}).getPointCloud();
    EXPECT_EQ(swapped(1).x, 2.0f);
    EXPECT_EQ(combineFrames({b, a}).settings().iris().value(), 3u);
}

// Rows long enough for the pick's runs of eight points, each case of kPixels in many positions of
// a run; a one-row cloud, whose colours are fused before the geometry is picked, shows that the
// pick leaves them. A third input, where given, wins every third point and elsewhere weighs nothing.
TEST(FrameHdr, RunsOfPointsPickAsSinglePointsDo)
{
    for (const std::size_t rows : {1u, 3u}) {
        for (const std::size_t inputs : {2u, 3u}) {
            constexpr std::size_t cols = 19;
            std::vector<PointCloud> clouds;
            for (std::size_t k = 0; k < inputs; ++k)
                clouds.emplace_back(rows, cols);
            std::vector<Point> expected;
            for (std::size_t i = 0; i < rows * cols; ++i) {
                const Pixel& px = kPixels[(i + i / cols) % std::size(kPixels)];
                const bool thirdWins = inputs == 3 && i % 3 == 0;
                clouds[0](i) = px.first;
                clouds[1](i) = px.second;
                if (inputs == 3)
                    clouds[2](i) = thirdWins ? at(3, 100) : removedAt(-kInf);
                for (PointCloud& cloud : clouds)
                    cloud(i).rgba = 0x10204080u;
                expected.push_back(thirdWins ? at(3, 100) : px.expected);
            }
            std::vector<Frame> frames;
            for (const PointCloud& cloud : clouds)
                frames.push_back(frameOf(cloud, 1, false));
            const PointCloud result = combineFrames({frames.begin(), frames.end()}).getPointCloud();
            for (std::size_t i = 0; i < rows * cols; ++i) {
                const Point& p = result(i);
                const Point& e = expected[i];
                EXPECT_TRUE(sameFloat(p.x, e.x) && sameFloat(p.y, e.y) && sameFloat(p.z, e.z)
                    && sameFloat(p.contrast, e.contrast))
                    << rows << " rows, " << inputs << " inputs, point " << i << ": " << p.x << ", " << p.y << ", "
                    << p.z << ", " << p.contrast;
                EXPECT_EQ(p.rgba >> 24, 255u) << rows << " rows, " << inputs << " inputs, point " << i;
            }
        }
    }
}

TEST(FrameHdr, ThreeFramesAndTheLastOneWins)
{
    PointCloud one(1, 2), two(1, 2), three(1, 2);
    one(0) = at(1, 2);
    two(0) = at(2, 3);
    three(0) = at(3, 1);
    one(1) = at(1, 2);
    two(1) = at(2, 1);
    three(1) = at(3, 9);
    const Frame a = frameOf(one, 1, false), b = frameOf(two, 2, false), c = frameOf(three, 5, true);
    const Frame combined = combineFrames({a, b, c});
    const PointCloud result = combined.getPointCloud();
    EXPECT_EQ(result(0).x, 2.0f);
    EXPECT_EQ(result(1).x, 3.0f);
    EXPECT_EQ(combined.settings().iris().value(), 5u);
}

TEST(FrameHdr, RefusesWhatItCannotCombine)
{
    const Frame small = frameOf(PointCloud(2, 3), 1, false);
    const Frame other = frameOf(PointCloud(2, 2), 1, false);
    const Frame empty;
    ComputeDevice secondDevice(std::make_unique<ComputeDeviceImpl>(Parallel::Accelerator().createView()));
    Frame elsewhere;
    elsewhere.getImpl().setDeviceCloud(DeviceCloud(PointCloud(2, 3), secondDevice));

    Testing::expectThrowWithText<LogicException>(
        [&] {
            combineFrames({small, empty});
        },
        "No DeviceCloud implementation");
    struct Case {
        std::vector<std::reference_wrapper<const Frame>> frames;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "Need at least two point clouds to combine"},
        {{small}, "Need at least two point clouds to combine"},
        {{small, other}, "All images must have the same size"},
        {{small, elsewhere}, "All images must be stored on the same accelerator"},
    };
    for (const Case& c : cases)
        Testing::expectThrowExactlyWithText<std::runtime_error>([&] { combineFrames(c.frames); }, c.expected);
}

} // namespace
} // namespace Talvo
