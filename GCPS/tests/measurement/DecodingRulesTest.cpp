#include "MeasurementTestSupport.h"

#include "decoding/HostDecoding.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Talvo::MeasurementTesting {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A one-row measurement whose columns are given image by image.
struct Columns {
    GcpsConfiguration configuration;
    std::vector<std::vector<int>> values; // per column, one value per image
    ImageType type = ImageType::GRAY;
    int rows = 1;
    // Per row, the values of the images after those of `values`, the same in every column.
    std::vector<std::vector<int>> rowValues;

    struct Result {
        PointCloud points;
        std::vector<std::int32_t> codes;
        std::vector<float> phases;
    };

    int value(int k, int r, int c) const
    {
        const auto& column = values[std::size_t(c)];
        return k < int(column.size()) ? column[std::size_t(k)] : rowValues[std::size_t(r)][k - column.size()];
    }

    Result decode() const
    {
        const int cols = int(values.size());
        const int count = configuration.numberOfPatterns();
        auto set = std::make_shared<ImageSet>(count, cols, rows, type);
        for (int k = 0; k < count; ++k)
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    set->images[std::size_t(k)].at<std::uint8_t>(r, c) = std::uint8_t(value(k, r, c));
        Testing::CapturingLogger logger;
        Testing::TemporaryFolder folder;
        Testing::SyntheticRig::standard(rows, cols).writeYaml(folder.file("calib_data.yml"));
        GcpsMeasurementAMP measurement;
        measurement.setCalibrationFile(folder.file("calib_data.yml"));
        measurement.setConfiguration(configuration);
        measurement.initialize(std::uint64_t(rows), std::uint64_t(cols));
        DeviceCloud cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(cloud);
        measurement.processImages(*set, true);
        Result result{cloud.copyToCPU(), {}, {}};
        const auto& codes = *measurement.codes();
        result.codes.assign(codes.data(), codes.data() + codes.size());
        const auto& phases = *measurement.phases();
        result.phases.assign(phases.data(), phases.data() + phases.size());
        return result;
    }

    // The same images through the host decoder, whose z holds the decoded coordinate.
    PointCloud decodeOnHost() const
    {
        const int cols = int(values.size());
        std::vector<cv::Mat> images;
        for (int k = 0; k < configuration.numberOfPatterns(); ++k) {
            cv::Mat image(rows, cols, CV_8UC1);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    image.at<std::uint8_t>(r, c) = std::uint8_t(value(k, r, c));
            images.push_back(image);
        }
        Testing::CapturingLogger logger;
        PointCloud cloud{std::size_t(rows), std::size_t(cols)};
        HostDecoding::decode(configuration, images, cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(0)), cloud);
        return cloud;
    }
};

// Phase-shift samples 100 + 50 cos(phase + 2 pi k / n), rounded.
std::vector<int> fringes(double phase, int n)
{
    std::vector<int> samples;
    for (int k = 0; k < n; ++k)
        samples.push_back(int(std::lround(100.0 + 50.0 * std::cos(phase + 2.0 * kPi * k / n))));
    return samples;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Normalized images of one column: the references, the Gray word of `period` (most
// significant bit first) and the fringes of `phase`.
std::vector<int> normalizedColumn(int period, double phase, int steps = 5, int bright = 200, int dark = 40)
{
    std::vector<int> images{bright, dark};
    const int word = period ^ (period >> 1);
    for (int b = 5; b >= 0; --b)
        images.push_back((word >> b) & 1 ? bright : dark);
    return join(images, fringes(phase, steps));
}

GcpsConfiguration normalized(int steps = 5)
{
    GcpsConfiguration c = Testing::cameraConfiguration(GrayCodeType::Normalized, PatternDirection::Vertical);
    c.setPhaseShiftSteps(std::uint16_t(steps));
    c.setSpikeRemovalEnabled(false);
    return c;
}

TEST(DecodingRules, ThresholdsCodeImagesStrictlyAgainstTheReferenceMean)
{
    Columns columns{normalized(), {}};
    // References 200 and 40: 121 is above the threshold 120, 120 is not. References 201 and 40:
    // the threshold 120.5 lies between them too, and 119 and 122 fall on either side of it.
    std::vector<int> above{200, 40, 121, 120, 120, 120, 120, 121};
    std::vector<int> equal{200, 40, 120, 121, 121, 121, 121, 120};
    std::vector<int> aboveHalf{201, 40, 121, 120, 119, 122, 120, 121};
    std::vector<int> belowHalf{201, 40, 120, 121, 122, 119, 121, 120};
    const std::vector<int> phase = fringes(1.0, 5);
    columns.values = {join(above, phase), join(equal, phase), join(aboveHalf, phase), join(belowHalf, phase)};
    const auto result = columns.decode();
    EXPECT_EQ(result.codes[0], 0b100001);
    EXPECT_EQ(result.codes[1], 0b011110);
    EXPECT_EQ(result.codes[2], 0b100101);
    EXPECT_EQ(result.codes[3], 0b011010);
}

TEST(DecodingRules, PhaseAndContrastOfTheSamples)
{
    struct Case {
        const char* name;
        int steps;
        bool saturationMarked;
        std::vector<int> samples;
        float phase;
        float contrast;
    };
    const std::vector<Case> cases = {
        {"five steps", 5, true, {127, 68, 53, 103, 148}, 1.001f, 39.61f},
        {"four steps, upper half", 4, true, {100, 50, 100, 150}, float(kPi / 2), 40.825f},
        {"four steps keep the negative half", 4, true, {100, 150, 100, 50}, float(-kPi / 2), 40.825f},
        {"saturated sample marked", 5, true, {127, 68, 53, 103, 255}, 0.0f, 0.0f},
        {"saturated sample unmarked", 5, false, {127, 68, 53, 103, 255}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Columns columns{normalized(c.steps), {}};
        columns.configuration.setSaturationFilterEnabled(c.saturationMarked);
        const std::vector<int> column = join({200, 40, 40, 40, 40, 40, 40, 40}, c.samples);
        columns.values = {column, column, column, column};
        const auto result = columns.decode();
        const float contrast = result.points(0).contrast;
        if (c.samples.back() == 255) {
            // The sign alone tells a saturated pixel; the size stays.
            EXPECT_EQ(contrast < 0.0f, c.saturationMarked);
            continue;
        }
        EXPECT_NEAR(result.phases[0], c.phase, 2e-3f);
        EXPECT_NEAR(contrast, c.contrast, 1e-2f);
    }
}

// Columns of one row with a Gray-code step of +1 at column 6 and a phase that wraps down by
// 0.9 of a period at column 8.
Columns spikeLine(int window, float threshold)
{
    Columns columns{normalized(), {}};
    columns.configuration.setSpikeRemovalEnabled(true);
    columns.configuration.setSpikeWindow(std::uint16_t(window));
    columns.configuration.setSpikeThreshold(threshold);
    for (int c = 0; c < 12; ++c) {
        const double phase = c < 8 ? 5.9 : 5.9 - 0.9 * 2.0 * kPi;
        columns.values.push_back(normalizedColumn(c < 6 ? 5 : 6, phase));
    }
    return columns;
}

TEST(DecodingRules, SpikeRemovalMovesThePixelsBetweenCodeStepAndPhaseWrap)
{
    struct Case {
        const char* name;
        int window;
        float threshold;
        std::vector<int> corrected; // columns moved down one period
    };
    const std::vector<Case> cases = {
        {"wrap within the window", 2, 0.8f, {6, 7}},
        {"wrap smaller than the threshold", 2, 0.95f, {}},
        {"no window", 0, 0.8f, {}},
        {"window of half the line", 6, 0.8f, {}},
    };
    Columns plain = spikeLine(2, 0.8f);
    plain.configuration.setSpikeRemovalEnabled(false);
    const PointCloud reference = plain.decode().points;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointCloud points = spikeLine(c.window, c.threshold).decode().points;
        for (int col = 0; col < 12; ++col) {
            const bool moved = std::find(c.corrected.begin(), c.corrected.end(), col) != c.corrected.end();
            EXPECT_FLOAT_EQ(points(std::size_t(col)).x, reference(std::size_t(col)).x - (moved ? 1.0f : 0.0f))
                << "column " << col;
        }
    }
}

// Lines of narrow stripes with the camera's search distance 6 and threshold 0.6, which reach the
// wraps of the neighbouring stripes: a step whose wrap falls on it moves nothing, and a wrap off
// the step moves only the pixels between the step and that wrap, on the device and the host.
TEST(DecodingRules, SpikeRemovalStaysWithinTheStripesAtTheStep)
{
    struct Case {
        const char* name;
        int width; // columns per stripe
        std::vector<double> fractions; // phase in periods, per column
        std::vector<int> lowered; // columns moved down one period
        std::vector<int> raised; // columns moved up one period
    };
    // Phases that rise across every stripe and wrap where its code steps.
    const auto rising = [](int width, int columns, double first) {
        std::vector<double> fractions;
        for (int c = 0; c < columns; ++c)
            fractions.push_back(first + double(c % width) / width);
        return fractions;
    };
    const auto with = [](std::vector<double> fractions, const std::vector<std::pair<int, double>>& changes) {
        for (const auto& [column, fraction] : changes)
            fractions[std::size_t(column)] = fraction;
        return fractions;
    };
    const std::vector<double> four = rising(4, 16, 0.05);
    // Stripes of five columns: the steps at columns 10 and 15 are searched.
    const std::vector<double> five = rising(5, 24, 0.1);
    const std::vector<Case> cases = {
        {"steps and wraps together", 4, four, {}, {}},
        {"a wrap one column late", 4, with(four, {{8, 0.95}}), {8}, {}},
        // The stripe's two wraps, one late and one early, are the edges of its two steps: each
        // step moves only the column between it and the nearer one.
        {"both wraps of a stripe inside it", 5, with(five, {{10, 0.98}, {14, 0.02}}), {10}, {14}},
        // A late wrap after the step and the previous stripe's late wrap before it: the nearer
        // one is the step's.
        {"late wraps at two steps", 5, with(five, {{10, 0.98}, {15, 0.98}}), {10, 15}, {}},
        // The phase wraps early, back at the step and again after it: both sides move.
        {"the phase wrapping back at the step", 5, with(five, {{14, 0.02}, {15, 0.98}}), {15}, {14}},
    };
    const auto line = [](const Case& c, bool spikes) {
        Columns columns{normalized(), {}};
        columns.configuration.setSpikeRemovalEnabled(spikes);
        columns.configuration.setSpikeWindow(6);
        columns.configuration.setSpikeThreshold(0.6f);
        for (std::size_t col = 0; col < c.fractions.size(); ++col)
            columns.values.push_back(normalizedColumn(3 + int(col) / c.width, 2.0 * kPi * c.fractions[col]));
        return std::pair{columns.decode().points, columns.decodeOnHost()};
    };
    const auto has
        = [](const std::vector<int>& list, int col) { return std::find(list.begin(), list.end(), col) != list.end(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [device, host] = line(c, false);
        const auto [deviceSpikes, hostSpikes] = line(c, true);
        for (int col = 0; col < int(c.fractions.size()); ++col) {
            SCOPED_TRACE(testing::Message() << "column " << col);
            const float move = (has(c.raised, col) ? 1.0f : 0.0f) - (has(c.lowered, col) ? 1.0f : 0.0f);
            const auto i = std::size_t(col);
            EXPECT_FLOAT_EQ(deviceSpikes(i).x, device(i).x + move) << "device";
            EXPECT_FLOAT_EQ(hostSpikes(i).z, host(i).z + move) << "host";
        }
    }
}

// The horizontal stripes of a bidirectional set are corrected along the columns, in y only:
// a code step of +1 and a phase wrap down within the window move the rows between them, back a
// period where the wrap comes later and on one where it came earlier, also where step and wrap
// lie on either side of rows 32, 48 and 64 (columns are corrected in bands of rows, and bands in
// steps of rows, whose edges fall there for one thread and for more).
TEST(DecodingRules, HorizontalSpikeRemovalRunsAlongTheColumns)
{
    const struct {
        int step;
        int wrap;
    } cases[]
        = {{6, 8}, {31, 33}, {32, 34}, {33, 31}, {32, 30}, {30, 32}, {47, 49}, {49, 47}, {63, 65}, {65, 63}, {90, 92}};
    constexpr int kRows = 96, kCols = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step at row " << c.step << ", wrap at row " << c.wrap);
        const auto decode = [&](bool spikes) {
            Columns columns{normalized(), {}};
            columns.configuration.setDirection(PatternDirection::Bidirectional);
            columns.configuration.setSpikeRemovalEnabled(spikes);
            columns.configuration.setSpikeWindow(2);
            columns.configuration.setSpikeThreshold(0.8f);
            columns.rows = kRows;
            for (int col = 0; col < kCols; ++col)
                columns.values.push_back(normalizedColumn(5 + col / 20, 1.0 + 0.1 * (col % 20)));
            for (int r = 0; r < columns.rows; ++r)
                columns.rowValues.push_back(
                    normalizedColumn(r < c.step ? 5 : 6, r < c.wrap ? 5.9 : 5.9 - 0.9 * 2.0 * kPi));
            return columns.decode().points;
        };
        const PointCloud reference = decode(false);
        const PointCloud points = decode(true);
        for (int r = 0; r < kRows; ++r) {
            const float moved = c.wrap > c.step ? (r >= c.step && r < c.wrap ? -1.0f : 0.0f)
                                                : (r >= c.wrap && r < c.step ? 1.0f : 0.0f);
            for (int col = 0; col < kCols; ++col) {
                SCOPED_TRACE(testing::Message() << "row " << r << ", column " << col);
                const std::size_t i = std::size_t(r) * kCols + col;
                ASSERT_FLOAT_EQ(points(i).y, reference(i).y + moved);
                ASSERT_EQ(points(i).x, reference(i).x);
            }
        }
    }
}

TEST(DecodingRules, LggcUnwrapsHalfPeriods)
{
    struct Case {
        int word;
        double fraction;
        float coordinate;
    };
    // Words of the half-period indices 5 and 6, and the word with bits 0, 2 and 3 (index 47).
    const std::vector<Case> cases = {{109, 0.2, 3.2f}, {111, 0.9, 3.9f}, {111, 0.1, 4.1f}, {13, 0.3, 24.3f}};
    Columns columns{Testing::cameraConfiguration(GrayCodeType::LGGC, PatternDirection::Vertical), {}};
    for (const Case& c : cases) {
        std::vector<int> images;
        for (int k = 0; k < 7; ++k)
            images.push_back((c.word >> k) & 1 ? 210 : 30);
        columns.values.push_back(join(images, fringes(2.0 * kPi * c.fraction, 5)));
    }
    const auto result = columns.decode();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Point& p = result.points(i);
        EXPECT_NEAR(p.x, cases[i].coordinate, 5e-3f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.z, float(i));
    }
}

} // namespace
} // namespace Talvo::MeasurementTesting
