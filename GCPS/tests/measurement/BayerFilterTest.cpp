#include "MeasurementTestSupport.h"

#include <algorithm>
#include <functional>

namespace Talvo::MeasurementTesting {
namespace {

constexpr int kSide = 8;
// Wide enough for a row to span more than one of the kernel's blocks.
constexpr int kWide = 268;

// The colour image that a raw normalized set of 8 x cols pixels gets from its first image.
std::vector<cv::Vec3b> reconstruct(std::uint32_t layout, const std::function<int(int, int)>& raw, int cols = kSide)
{
    const GcpsConfiguration configuration
        = Testing::cameraConfiguration(GrayCodeType::Normalized, PatternDirection::Vertical);
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    Testing::SyntheticRig::standard(kSide, cols).writeYaml(folder.file("calib_data.yml"));
    GcpsMeasurementAMP measurement;
    measurement.setCalibrationFile(folder.file("calib_data.yml"));
    measurement.setConfiguration(configuration);
    measurement.setBayerLayout(layout);
    measurement.initialize(kSide, std::uint32_t(cols));
    DeviceCloud cloud = measurement.allocateDeviceCloud();
    measurement.setDeviceCloud(cloud);
    ImageSet set(configuration.numberOfPatterns(), cols, kSide, ImageType::RAW);
    std::memset(set.data.get(), 50, std::size_t(set.bytesPerImage) * set.images.size());
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < cols; ++c)
            set.images[0].at<std::uint8_t>(r, c) = std::uint8_t(raw(r, c));
    measurement.processImages(set, true);
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(measurement.colours()->data->data());
    std::vector<cv::Vec3b> colours(std::size_t(kSide * cols));
    for (int i = 0; i < kSide * cols; ++i)
        colours[std::size_t(i)] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return colours;
}

cv::Vec3b at(const std::vector<cv::Vec3b>& colours, int r, int c, int cols = kSide)
{
    return colours[std::size_t(r * cols + c)];
}

bool inCells(int r, int c) { return r >= 2 && r < kSide - 2 && c >= 2 && c < kSide - 2; }

// Each site keeps its own value in its own channel: which kernel visits which pixel.
TEST(BayerFilter, KeepsTheRecordedChannelOfEverySite)
{
    struct Case {
        std::uint32_t layout;
        int redRow, redCol, blueRow, blueCol;
    };
    const auto distinct = [](int r, int c) { return 10 + 3 * (r * kSide + c); };
    for (const Case& c : {Case{2, 3, 3, 2, 2}, Case{0, 2, 3, 3, 2}, Case{1, 2, 2, 3, 3}, Case{3, 3, 2, 2, 3}}) {
        SCOPED_TRACE(c.layout);
        const auto colours = reconstruct(c.layout, distinct);
        EXPECT_EQ(at(colours, c.redRow, c.redCol)[0], distinct(c.redRow, c.redCol));
        EXPECT_EQ(at(colours, c.redRow + 2, c.redCol + 2)[0], distinct(c.redRow + 2, c.redCol + 2));
        EXPECT_EQ(at(colours, c.blueRow, c.blueCol)[2], distinct(c.blueRow, c.blueCol));
        // The green sites share the red site's row and the blue site's row.
        EXPECT_EQ(at(colours, c.redRow, c.blueCol)[1], distinct(c.redRow, c.blueCol));
        EXPECT_EQ(at(colours, c.blueRow, c.redCol)[1], distinct(c.blueRow, c.redCol));
    }
}

TEST(BayerFilter, FlatLightStaysFlatInsideTheCellsAndTheBorderIsNotWritten)
{
    const auto colours = reconstruct(2, [](int, int) { return 100; });
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            SCOPED_TRACE(testing::Message() << r << ", " << c);
            EXPECT_EQ(at(colours, r, c), inCells(r, c) ? cv::Vec3b(100, 100, 100) : cv::Vec3b(0, 0, 0));
        }
    }
}

// Interpolation that overshoots is clamped to a byte, never wrapped.
TEST(BayerFilter, ClampsOvershoot)
{
    const auto dark = reconstruct(2, [](int r, int c) { return r == 4 && c == 4 ? 255 : 0; });
    EXPECT_EQ(at(dark, 4, 2)[0], 0) << "red at the neighbouring blue site goes below 0";
    const auto bright = reconstruct(2, [](int r, int c) { return r == 4 && c == 4 ? 0 : 255; });
    EXPECT_EQ(at(bright, 4, 2)[0], 255) << "and above 255";
}

// Every interpolated channel is the sum of the filter's taps in single precision, clamped to a
// byte and truncated, at every site of every layout, across the blocks a row is worked in.
TEST(BayerFilter, InterpolatesWithTheTapsOfEachSite)
{
    struct Tap {
        int row, col;
        float weight;
    };
    using Taps = std::vector<Tap>;
    const Taps f1{{0, -2, -1.0f / 8}, {0, -1, 1.0f / 4}, {0, 0, 1.0f / 2}, {0, 1, 1.0f / 4}, {0, 2, -1.0f / 8},
        {-2, 0, -1.0f / 8}, {-1, 0, 1.0f / 4}, {1, 0, 1.0f / 4}, {2, 0, -1.0f / 8}};
    const Taps f2{{-2, 0, -3.0f / 16}, {-1, -1, 1.0f / 4}, {-1, 1, 1.0f / 4}, {0, -2, -3.0f / 16}, {0, 0, 3.0f / 4},
        {0, 2, -3.0f / 16}, {1, -1, 1.0f / 4}, {1, 1, 1.0f / 4}, {2, 0, -3.0f / 16}};
    const Taps f3{{-2, 0, 1.0f / 16}, {-1, -1, -1.0f / 8}, {-1, 1, -1.0f / 8}, {0, -2, -1.0f / 8}, {0, -1, 1.0f / 2},
        {0, 0, 5.0f / 8}, {0, 1, 1.0f / 2}, {0, 2, -1.0f / 8}, {1, -1, -1.0f / 8}, {1, 1, -1.0f / 8},
        {2, 0, 1.0f / 16}};
    Taps f3t;
    for (const Tap& t : f3)
        f3t.push_back({t.col, t.row, t.weight});
    const auto noise = [](int r, int c) { return int((r * 7919 + c * 104729 + r * c * 31) % 256); };
    // Offsets (0 even, 1 odd line of a cell) of the first rows, first columns, second rows.
    const int offsets[4][3] = {{1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}};
    for (std::uint32_t layout = 0; layout < 4; ++layout) {
        const auto colours = reconstruct(layout, noise, kWide);
        const auto apply = [&](const Taps& taps, int r, int c) {
            float sum = 0.0f;
            for (const Tap& t : taps)
                sum += t.weight * float(noise(r + t.row, c + t.col));
            return int(std::clamp(sum, 0.0f, 255.0f));
        };
        for (int r = 2; r < kSide - 2; ++r) {
            for (int c = 2; c < kWide - 2; ++c) {
                SCOPED_TRACE(testing::Message() << "layout " << layout << " at " << r << ", " << c);
                const bool secondRow = ((r - 2) & 1) == offsets[layout][2];
                const bool firstCol = ((c - 2) & 1) == offsets[layout][1];
                const int own = noise(r, c);
                cv::Vec3b expected;
                if (secondRow && !firstCol)
                    expected = cv::Vec3b(apply(f3, r, c), own, apply(f3t, r, c));
                else if (secondRow)
                    expected = cv::Vec3b(own, apply(f1, r, c), apply(f2, r, c));
                else if (!firstCol)
                    expected = cv::Vec3b(apply(f2, r, c), apply(f1, r, c), own);
                else
                    expected = cv::Vec3b(apply(f3t, r, c), own, apply(f3, r, c));
                EXPECT_EQ(at(colours, r, c, kWide), expected);
            }
        }
    }
}

} // namespace
} // namespace Talvo::MeasurementTesting
