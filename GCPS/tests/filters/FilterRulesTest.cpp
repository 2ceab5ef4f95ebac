#include "ReferenceFilters.h"
#include "filters/PointFilters.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace Talvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One text per row, '.' for a point that keeps its coordinates and 'X' for a removed one (x, y
// and z all NaN); '?' flags a point with only some coordinates NaN.
std::vector<std::string> removed(const PointCloud& cloud)
{
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < cloud.height(); ++r) {
        std::string row;
        for (std::size_t c = 0; c < cloud.width(); ++c) {
            const Point& p = cloud(r, c);
            const int nans = int(std::isnan(p.x)) + int(std::isnan(p.y)) + int(std::isnan(p.z));
            row += nans == 0 ? '.' : (nans == 3 ? 'X' : '?');
        }
        rows.push_back(row);
    }
    return rows;
}

// A rows x cols grid one unit apart in x and y at z = 100, contrast 10, each point's colour its index.
PointCloud grid(int rows, int cols)
{
    PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Point& p = cloud(std::size_t(r), std::size_t(c));
            p.x = float(c);
            p.y = float(r);
            p.z = 100.0f;
            p.contrast = 10.0f;
            p.rgba = 0xff000000u | std::uint32_t(r * cols + c);
        }
    return cloud;
}

// Runs a filter of the measurement on a copy of the points and returns the result.
PointCloud filtered(const PointCloud& points, const std::function<void(GcpsMeasurementAMP&)>& filter)
{
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud(points);
    measurement.setDeviceCloud(cloud);
    filter(measurement);
    return cloud.copyToCPU();
}

// The reflection stages on a device copy of the points, with scratch for its size.
struct Reflections {
    explicit Reflections(const PointCloud& points)
        : cloud(points),
          rows(int(points.height())),
          cols(int(points.width())),
          values(rows, cols, view()),
          predecessor(rows, cols, view()),
          tails(rows + 1, cols + 1, view()),
          sequence(rows, cols, view()),
          mask(rows, cols, view())
    {
    }

    static Parallel::AcceleratorView view() { return Parallel::Accelerator().getDefaultView(); }
    Filters::ReflectionScratch scratch()
    {
        return {values.data(), predecessor.data(), tails.data(), sequence.data(), mask.data()};
    }
    Parallel::ArrayView<Point, 2> points() { return cloud.getImpl().cloud; }

    // The one-direction stage: rows, one vote.
    PointCloud rowsOnly(bool descending)
    {
        Filters::filterRowReflections(view(), points(), scratch(), descending, false, 1);
        return cloud.copyToCPU();
    }
    // The bidirectional stages: columns, then rows with both votes.
    PointCloud both(std::int32_t required)
    {
        Filters::analyzeColumnReflections(view(), points(), scratch(), false);
        Filters::filterRowReflections(view(), points(), scratch(), false, true, required);
        return cloud.copyToCPU();
    }

    DeviceCloud cloud;
    int rows, cols;
    Parallel::Array<float, 2> values;
    Parallel::Array<std::int32_t, 2> predecessor, tails, sequence, mask;
};

PointCloud row(const std::vector<float>& x)
{
    PointCloud cloud(1, x.size());
    for (std::size_t c = 0; c < x.size(); ++c) {
        cloud(0, c).x = x[c];
        cloud(0, c).z = 1.0f;
    }
    return cloud;
}

TEST(ReflectionFilter, KeepsTheLongestIncreasingRunOfEveryRow)
{
    struct Case {
        const char* name;
        std::vector<float> x;
        bool descending;
        const char* expected;
    };
    const Case cases[] = {
        {"strictly increasing", {1, 2, 3, 4, 5, 6, 7}, false, "......."},
        {"one jump out of line", {1, 2, 3, 10, 4, 5, 6}, false, "...X..."},
        {"flat stretch counts as increasing", {1, 2, 2, 2, 3}, false, "....."},
        {"slightly below the highest counts as flat", {1, 2, 1.99995f, 3}, false, "...."},
        {"of two equally long runs the later one wins", {1, 2, 1.9f, 3}, false, ".X.."},
        {"leading pair loses its first", {2, 2, 3, 4}, false, "X..."},
        {"descending family negated", {7, 6, 5, 4, 3}, true, "....."},
        {"descending family out of line", {7, 6, 9, 4, 3}, true, "..X.."},
        {"falling row without negation keeps one", {7, 6, 5, 4}, false, "XXX."},
        {"one point", {3}, false, "."},
    };
    for (const Case& c : cases) {
        Reflections stage(row(c.x));
        EXPECT_EQ(removed(stage.rowsOnly(c.descending)), std::vector<std::string>{c.expected}) << c.name;
    }
}

TEST(ReflectionFilter, RowsAreAnalysedEachOnItsOwn)
{
    PointCloud cloud = grid(3, 6);
    cloud(1, 2).x = 40.0f; // out of line in row 1 only
    Reflections stage(cloud);
    const PointCloud result = stage.rowsOnly(false);
    EXPECT_EQ(removed(result), (std::vector<std::string>{"......", "..X...", "......"}));
    // Contrast and colour of a removed point stay.
    EXPECT_EQ(result(1, 2).contrast, 10.0f);
    EXPECT_EQ(result(1, 2).rgba, cloud(1, 2).rgba);
}

TEST(ReflectionFilter, BidirectionalKeepsOnlyWhatBothAnalysesKeep)
{
    PointCloud cloud = grid(5, 4);
    cloud(2, 1).y = -7.0f; // out of line in its column only
    cloud(3, 2).x = 9.0f; // out of line in its row only
    {
        Reflections stage(cloud);
        EXPECT_EQ(removed(stage.both(2)), (std::vector<std::string>{"....", "....", ".X..", "..X.", "...."}));
    }
    {
        // One vote is enough for a point that one analysis kept.
        Reflections stage(cloud);
        EXPECT_EQ(removed(stage.both(1)), (std::vector<std::string>{"....", "....", "....", "....", "...."}));
    }
}

TEST(OutlierFilter, RemovesAPointFarFromItsLowerOrRightNeighbour)
{
    // A 2 x 2 cloud tests only its top-left point P; its neighbours are in the last row or column.
    struct Case {
        const char* name;
        float down; // distance of the lower neighbour, along y
        float right; // distance of the right neighbour, along x (and z for the diagonal case)
        bool diagonal;
        const char* expectedTop;
    };
    const Case cases[] = {
        {"both within", 4.9f, 5.0f, false, ".."},
        {"lower too far", 5.1f, 1.0f, false, "X."},
        {"right too far", 1.0f, 5.1f, false, "X."},
        {"distance over x, y and z", 1.0f, 3.6f, true, "X."}, // sqrt(3.6^2 + 3.6^2) = 5.09
        {"right neighbour removed", 1.0f, kNaN, false, "XX"},
        {"lower neighbour removed", kNaN, 1.0f, false, "X."},
    };
    for (const Case& c : cases) {
        PointCloud cloud(2, 2);
        cloud(1, 0).y = c.down;
        cloud(0, 1).x = c.right;
        cloud(0, 1).z = c.diagonal ? c.right : 0.0f;
        if (std::isnan(c.right))
            cloud(0, 1).y = cloud(0, 1).z = kNaN;
        if (std::isnan(c.down))
            cloud(1, 0).x = cloud(1, 0).z = kNaN;
        const PointCloud result = filtered(cloud, [](GcpsMeasurementAMP& m) { m.applyOutlierFilter(5.0f); });
        EXPECT_EQ(removed(result)[0], c.expectedTop) << c.name;
    }
}

TEST(OutlierFilter, LastRowAndColumnStayAndDecisionsUseTheUnfilteredCloud)
{
    // Column 0 of rows 0 to 2 at y = 0, 1, 50, 51: row 1 is far from row 2 and goes. Row 0 is
    // compared with row 1 as it was before the pass, so it stays whatever order the points are
    // visited in. The last row and the last column are never tested.
    PointCloud cloud = grid(4, 3);
    for (int c = 0; c < 3; ++c) {
        cloud(2, std::size_t(c)).y = 50.0f;
        cloud(3, std::size_t(c)).y = 51.0f;
    }
    cloud(0, 2).x = 99.0f; // last column: far from everything, stays; makes (0, 1) go
    const PointCloud result = filtered(cloud, [](GcpsMeasurementAMP& m) { m.applyOutlierFilter(5.0f); });
    EXPECT_EQ(removed(result), (std::vector<std::string>{".X.", "XX.", "...", "..."}));
}

TEST(OutlierFilter, OneRowOrOneColumnCloudIsLeftAlone)
{
    for (const auto& [rows, cols] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        PointCloud cloud = grid(rows, cols);
        cloud(0, 0).x = 1000.0f;
        const PointCloud result = filtered(cloud, [](GcpsMeasurementAMP& m) { m.applyOutlierFilter(0.5f); });
        for (const std::string& line : removed(result))
            EXPECT_EQ(line.find('X'), std::string::npos) << rows << " x " << cols;
    }
}

TEST(DepthAndContrastFilter, KeepsPointsInsideTheDepthRangeWithEnoughContrast)
{
    struct Case {
        const char* name;
        float z;
        float contrast;
        float threshold;
        char expected;
    };
    const Case cases[] = {
        {"z at minZ", 100.0f, 10.0f, 5.0f, '.'},
        {"z at maxZ", 200.0f, 10.0f, 5.0f, '.'},
        {"z below minZ", 99.99f, 10.0f, 5.0f, 'X'},
        {"z above maxZ", 200.01f, 10.0f, 5.0f, 'X'},
        {"contrast at the threshold", 150.0f, 5.0f, 5.0f, '.'},
        {"contrast below the threshold", 150.0f, 4.99f, 5.0f, 'X'},
        {"saturated point at threshold 0", 150.0f, -3.0f, 0.0f, 'X'},
        {"zero contrast at threshold 0", 150.0f, 0.0f, 0.0f, '.'},
        {"z not calibrated", kNaN, 10.0f, 5.0f, 'X'},
        {"contrast NaN", 150.0f, kNaN, 5.0f, 'X'},
    };
    for (const Case& c : cases) {
        PointCloud cloud(1, 1);
        cloud(0, 0) = Point{1.0f, 2.0f, c.z, c.contrast, 0xff123456u};
        const float threshold = c.threshold;
        const PointCloud result = filtered(
            cloud, [threshold](GcpsMeasurementAMP& m) { m.applyDepthAndContrastFilter(100.0f, 200.0f, threshold); });
        EXPECT_EQ(removed(result)[0][0], c.expected) << c.name;
        EXPECT_EQ(std::memcmp(&result(0, 0).contrast, &c.contrast, sizeof(float)), 0) << c.name;
        EXPECT_EQ(result(0, 0).rgba, 0xff123456u) << c.name;
    }
}

TEST(BorderInvalidation, RemovesTheFourBandsLimitedToTheCloud)
{
    struct Case {
        const char* name;
        int rows, cols;
        std::uint32_t top, bottom, left, right;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no margins", 3, 4, 0, 0, 0, 0, {"....", "....", "...."}},
        {"top 2", 6, 5, 2, 0, 0, 0, {"XXXXX", "XXXXX", ".....", ".....", ".....", "....."}},
        {"top 2 bottom 2 left 3", 7, 5, 2, 2, 3, 0, {"XXXXX", "XXXXX", "XXX..", "XXX..", "XXX..", "XXXXX", "XXXXX"}},
        {"bottom 1 right 2", 3, 5, 0, 1, 0, 2, {"...XX", "...XX", "XXXXX"}},
        {"margin larger than the cloud", 3, 4, 10, 0, 0, 0, {"XXXX", "XXXX", "XXXX"}},
        {"top and bottom meet", 4, 3, 2, 3, 1, 1, {"XXX", "XXX", "XXX", "XXX"}},
        {"side bands wider than the cloud", 3, 4, 1, 0, 9, 0, {"XXXX", "XXXX", "XXXX"}},
        {"one-row cloud", 1, 5, 0, 0, 1, 1, {"X...X"}},
        {"huge margins", 2, 2, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, {"XX", "XX"}},
    };
    for (const Case& c : cases) {
        const PointCloud result = filtered(grid(c.rows, c.cols),
            [&c](GcpsMeasurementAMP& m) { m.invalidateBorders(c.top, c.bottom, c.left, c.right); });
        EXPECT_EQ(removed(result), c.expected) << c.name;
    }
}

TEST(PointFilters, EmptyCloudFailsAndLockIsFreeAfterEveryFilter)
{
    const std::function<void(GcpsMeasurementAMP&)> filters[] = {
        [](GcpsMeasurementAMP& m) { m.applyOutlierFilter(1.0f); },
        [](GcpsMeasurementAMP& m) { m.invalidateBorders(1, 1, 1, 1); },
        [](GcpsMeasurementAMP& m) { m.applyDepthAndContrastFilter(0.0f, 1.0f, 0.0f); },
    };
    for (const auto& filter : filters) {
        GcpsMeasurementAMP measurement;
        Testing::expectThrowWithText<LogicException>([&] { filter(measurement); }, "No DeviceCloud implementation");

        DeviceCloud cloud(grid(3, 3));
        measurement.setDeviceCloud(cloud);
        const std::uint64_t before = cloud.getModificationCount();
        filter(measurement);
        EXPECT_NE(cloud.getModificationCount(), before);
        ASSERT_TRUE(cloud.tryLock());
        cloud.unlock();
    }
}

// Every filter in one chain on a noisy cloud with jumps and holes, on a given number of threads.
PointCloud filterChain(const PointCloud& input, int threads)
{
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    Reflections stage(input);
    stage.both(2);
    GcpsMeasurementAMP measurement;
    measurement.setDeviceCloud(stage.cloud);
    measurement.applyOutlierFilter(1.5f);
    measurement.invalidateBorders(1, 2, 3, 1);
    measurement.applyDepthAndContrastFilter(99.0f, 101.0f, 2.0f);
    omp_set_num_threads(saved);
    return stage.cloud.copyToCPU();
}

TEST(PointFilters, OneThreadAndAllThreadsGiveTheSameCloud)
{
    if (omp_get_max_threads() < 2)
        GTEST_SKIP() << "one thread only";
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::uniform_int_distribution<int> pick(0, 40);
    PointCloud cloud = grid(97, 131);
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        Point& p = cloud(i);
        p.x += noise(random);
        p.y += noise(random);
        p.z += noise(random);
        p.contrast = float(pick(random)) * 0.1f;
        if (pick(random) == 0)
            p.x += 30.0f;
        if (pick(random) == 0)
            p.x = p.y = p.z = kNaN;
    }
    const PointCloud one = filterChain(cloud, 1);
    const PointCloud all = filterChain(cloud, omp_get_max_threads());
    EXPECT_EQ(std::memcmp(one.dataPtr(), all.dataPtr(), one.size() * sizeof(Point)), 0);
    EXPECT_EQ(removed(one), removed(all));
}

// A cloud with what real lines hold: noise, flat and slightly falling stretches, jumps, repeated
// values, holes (NaN) in runs and alone, an infinity; sizes that fill neither a column tile nor
// a band of rows.
PointCloud roughCloud(int rows, int cols, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::uniform_int_distribution<int> pick(0, 99);
    PointCloud cloud = grid(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Point& p = cloud(std::size_t(r), std::size_t(c));
            const int kind = pick(random);
            if (kind < 20) {
                p.x = float(c / 4) - 0.00005f * float(c % 4); // flat, then slightly below
                p.y = float(r / 3);
            } else {
                p.x += noise(random);
                p.y += noise(random);
                p.z += noise(random);
            }
            if (kind >= 20 && kind < 24)
                p.x += 25.0f;
            if (kind >= 24 && kind < 27)
                p.y -= 25.0f;
            if (kind >= 27 && kind < 32)
                p.x = p.y = p.z = kNaN;
            if (kind == 32)
                p.x = std::numeric_limits<float>::infinity();
            if (r % 23 == 5 && c > cols / 3 && c < cols / 2) // a hole across rows
                p.x = p.y = p.z = kNaN;
            if (r % 3 == 0 && c < cols / 8) // unlit at the start of a line
                p.x = p.y = p.z = kNaN;
            if (c % 4 == 1 && r < rows / 6)
                p.x = p.y = p.z = kNaN;
        }
    return cloud;
}

TEST(PointFilters, DeviceKernelsGiveThePlainFormsResultBitForBit)
{
    for (const auto& [rows, cols, seed] : {std::tuple{97, 131, 3u}, std::tuple{40, 16, 4u}, std::tuple{17, 300, 5u}}) {
        const PointCloud input = roughCloud(rows, cols, seed);
        const auto same = [](const PointCloud& a, const PointCloud& b) {
            return a.size() == b.size() && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
        };
        for (const bool descending : {false, true}) {
            Reflections stage(input);
            EXPECT_TRUE(same(
                stage.rowsOnly(descending), Testing::referenceReflectionFilter(input, false, descending, false, 1)))
                << rows << " x " << cols << " rows, descending " << descending;
        }
        for (const int required : {1, 2}) {
            Reflections stage(input);
            EXPECT_TRUE(
                same(stage.both(required), Testing::referenceReflectionFilter(input, true, false, false, required)))
                << rows << " x " << cols << " rows and columns, " << required << " votes";
        }
        for (const float threshold : {0.8f, 1.5f, 40.0f}) {
            const PointCloud result
                = filtered(input, [threshold](GcpsMeasurementAMP& m) { m.applyOutlierFilter(threshold); });
            EXPECT_TRUE(same(result, Testing::referenceOutlierFilter(input, threshold)))
                << rows << " x " << cols << " outliers, threshold " << threshold;
        }
    }
}

// roughCloud with values on the filters' boundaries: rows 1 and 2 of every 5 lie exactly on the
// unit grid (neighbours exactly 1 apart), z sits exactly on 99 or 101 here and there, and the
// contrasts step through values around 5, a saturated one and NaN.
PointCloud boundaryCloud(int rows, int cols, unsigned seed)
{
    PointCloud cloud = roughCloud(rows, cols, seed);
    const float contrasts[] = {-1.0f, 0.0f, 4.99999f, 5.0f, 5.00001f, 10.0f, kNaN};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Point& p = cloud(std::size_t(r), std::size_t(c));
            const int i = r * cols + c;
            if (r % 5 == 1 || r % 5 == 2) {
                p.x = float(c);
                p.y = float(r);
                p.z = 100.0f;
            }
            if (i % 11 == 3)
                p.z = 99.0f;
            if (i % 13 == 4)
                p.z = 101.0f;
            p.contrast = contrasts[i % 7];
        }
    return cloud;
}

// The filters a capture runs, in its order (outliers when enabled, bands unless all are 0,
// depth and contrast always), against the plain forms one after the other.
TEST(PointFilters, CaptureFiltersGiveThePlainFormsChainBitForBit)
{
    struct Case {
        bool outliers;
        float threshold;
        std::uint32_t top, bottom, left, right;
        float minZ, maxZ, contrast;
    };
    const Case cases[] = {
        {true, 1.0f, 0, 0, 0, 0, 99.0f, 101.0f, 5.0f}, // neighbours exactly at the threshold
        {true, 5.0f, 0, 0, 0, 0, -0.1f, 3000.0f, 5.0f}, // the engine's defaults
        {true, 1.5f, 1, 2, 3, 1, 99.0f, 101.0f, 0.0f}, {false, 0.0f, 2, 0, 0, 4, 99.5f, 100.5f, -1.0f},
        {true, 40.0f, 0, 0, 0, 0, 101.0f, 99.0f, kNaN}, // nothing passes depth and contrast
    };
    const auto same = [](const PointCloud& a, const PointCloud& b) {
        return a.size() == b.size() && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
    };
    // The tallest spans enough bands of rows to run on several threads.
    for (const auto& [rows, cols, seed] : {std::tuple{1043, 37, 8u}, std::tuple{97, 131, 9u}, std::tuple{2, 2, 10u},
             std::tuple{1, 5, 11u}, std::tuple{6, 1, 12u}}) {
        const PointCloud input = boundaryCloud(rows, cols, seed);
        for (const Case& c : cases) {
            PointCloud expected = c.outliers ? Testing::referenceOutlierFilter(input, c.threshold) : input;
            expected = Testing::referenceBorders(expected, c.top, c.bottom, c.left, c.right);
            expected = Testing::referenceDepthAndContrast(expected, c.minZ, c.maxZ, c.contrast);
            const PointCloud stages = filtered(input, [&c](GcpsMeasurementAMP& m) {
                if (c.outliers)
                    m.applyOutlierFilter(c.threshold);
                if (c.top != 0 || c.bottom != 0 || c.left != 0 || c.right != 0)
                    m.invalidateBorders(c.top, c.bottom, c.left, c.right);
                m.applyDepthAndContrastFilter(c.minZ, c.maxZ, c.contrast);
            });
            EXPECT_TRUE(same(stages, expected)) << rows << " x " << cols << " threshold " << c.threshold;
            const PointCloud onePass = filtered(input, [&c](GcpsMeasurementAMP& m) {
                m.applyPointFilters(
                    c.outliers, c.threshold, c.top, c.bottom, c.left, c.right, c.minZ, c.maxZ, c.contrast);
            });
            EXPECT_TRUE(same(onePass, expected))
                << rows << " x " << cols << " threshold " << c.threshold << ", one pass";
        }
    }
}

} // namespace
} // namespace Talvo
