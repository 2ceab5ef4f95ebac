/*
 * Renders a tilted plane containing a patch of falsely decoded pixels, runs the capture through
 * the whole measurement and checks what the reflection filter removes and what it leaves alone.
 * Two decodes of the same capture, filter off and on, are compared pixel by pixel, first as raw
 * codes and then as calibrated points. The last test skips the measurement's own filter switch for
 * the codes: it calls the row and column kernels directly and holds their output against the
 * serial forms. The patch, capture and calibration file live in one fixture object, so both
 * decodes see identical input.
 */
#include "ReferenceFilters.h"
#include "filters/PointFilters.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace Talvo {
namespace {

using Testing::Sensor;

struct SceneCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only letters, digits and underscores. Cases built by hand inside a test leave it empty.
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
    Sensor sensor;
};

// A plane seen by the standard rig, with a patch of pixels that see light reflected from 60
// projector columns further along, decoded with and without the reflection filter.
struct ReflectedPlane {
    // Writes the calibration file last but before any decode, since each decode reads it back from
    // the temporary folder.
    explicit ReflectedPlane(const SceneCase& c) : rig(Testing::SyntheticRig::standard(240, 320))
    {
        options.configuration = Testing::cameraConfiguration(c.type, c.direction);
        options.sensor = c.sensor;
        options.reflection = patch;
        options.reflectionShift = 150.0;
        const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
        capture = Testing::renderCapture(rig, plane, options);
        rig.writeYaml(folder.file("calib_data.yml"));
    }

    // Builds a fresh measurement on each call, so nothing carries over from an earlier decode.
    // With raw set the result holds codes, otherwise calibrated points; it is copied to host
    // memory before the device cloud goes out of scope.
    PointCloud decode(bool reflectionFilter, bool raw)
    {
        // A copy, so switching the filter here leaves the options that describe the capture
        // unchanged for the next decode.
        GcpsConfiguration configuration = options.configuration;
        configuration.setReflectionFilterEnabled(reflectionFilter);
        GcpsMeasurementAMP measurement;
        measurement.setCalibrationFile(folder.file("calib_data.yml"));
        measurement.setConfiguration(configuration);
        if (options.sensor != Sensor::Grey)
            measurement.setBayerLayout(std::uint32_t(Testing::bayerLayout(options.sensor)));
        measurement.initialize(std::uint64_t(capture.rows), std::uint64_t(capture.cols));
        DeviceCloud cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(cloud);
        // The width comes before the height here, while initialize above takes rows first.
        ImageSet set(capture.count, capture.cols, capture.rows,
            options.sensor == Sensor::Grey ? ImageType::GRAY : ImageType::RAW);
        std::memcpy(set.data.get(), capture.pixels.data(), capture.pixels.size());
        measurement.processImages(set, raw);
        return cloud.copyToCPU();
    }

    // cv::Point takes x first, hence the column before the row. The far edges are excluded:
    // columns 150 to 159 and rows 90 to 129 are inside, 400 pixels.
    bool inPatch(int r, int c) const { return patch.contains(cv::Point(c, r)); }

    const cv::Rect patch{150, 90, 10, 40};
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    Testing::SyntheticRig rig;
    Testing::CaptureOptions options;
    Testing::RenderedCapture capture;
};

// One NaN coordinate is enough to count a point as removed; contrast and colour play no part.
bool kept(const Point& p) { return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z); }

class ReflectionScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(ReflectionScene, RemovesTheReflectedPatchAndKeepsCleanRows)
{
    ReflectedPlane scene(GetParam());
    const PointCloud unfiltered = scene.decode(false, true);
    // The filter keeps the longest rising run of codes in a row. With codes 100, 101, 162, 163,
    // 104, 105, 106 that run is 100, 101, 104, 105, 106, so the two shifted values go.
    const PointCloud filtered = scene.decode(true, true);
    std::size_t patchPixels = 0, wrongInPatch = 0, patchRemoved = 0, clean = 0, cleanKept = 0;
    for (int r = 0; r < scene.capture.rows; ++r)
        for (int c = 0; c < scene.capture.cols; ++c) {
            const std::size_t i = std::size_t(r) * std::size_t(scene.capture.cols) + std::size_t(c);
            if (scene.inPatch(r, c)) {
                ++patchPixels;
                // A NaN code compares false here, so a pixel that did not decode is not counted as
                // wrong.
                wrongInPatch += std::fabs(unfiltered(i).x - scene.capture.truth.codes(i).x) > 0.5f;
                patchRemoved += !kept(filtered(i));
            } else if (scene.capture.decodable[i] && (r < scene.patch.y || r >= scene.patch.y + scene.patch.height)) {
                ++clean;
                // Comparing bytes also covers contrast and colour, and lets identical NaN values
                // match, which == would not.
                cleanKept += std::memcmp(&filtered(i), &unfiltered(i), sizeof(Point)) == 0;
            }
        }
    // The patch decodes to wrong codes, and the filter takes them out.
    EXPECT_GE(double(wrongInPatch), 0.95 * double(patchPixels));
    // For the 400 patch pixels at least 380 must be gone.
    EXPECT_GE(double(patchRemoved), 0.95 * double(patchPixels)) << patchRemoved << " of " << patchPixels;
    // Guards the ratio below, which would pass trivially if no pixel counted as clean.
    ASSERT_GT(clean, filtered.size() / 3);
    EXPECT_GE(double(cleanKept), 0.998 * double(clean)) << cleanKept << " of " << clean;
}

INSTANTIATE_TEST_SUITE_P(CodeTypes, ReflectionScene,
    ::testing::Values(
        SceneCase{"NormalizedVerticalGrey", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::Grey},
        SceneCase{
            "NormalizedBidirectional", GrayCodeType::Normalized, PatternDirection::Bidirectional, Sensor::BayerBGGR},
        SceneCase{"DiamondVertical", GrayCodeType::DiamondCorrected, PatternDirection::Vertical, Sensor::BayerBGGR},
        SceneCase{
            "DiamondBidirectional", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, Sensor::BayerBGGR},
        SceneCase{"LGGC", GrayCodeType::LGGC, PatternDirection::Vertical, Sensor::BayerBGGR}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// The filter runs before the calibration: the removed patch stays removed in the 3-D points,
// and the calibrated points elsewhere are those of an unfiltered decode.
TEST(ReflectionScene, CalibratedPointsKeepTheRemovals)
{
    for (const SceneCase& c : {SceneCase{"", GrayCodeType::Normalized, PatternDirection::Vertical, Sensor::Grey},
             SceneCase{"", GrayCodeType::LGGC, PatternDirection::Vertical, Sensor::BayerBGGR}}) {
        ReflectedPlane scene(c);
        const PointCloud unfiltered = scene.decode(false, false);
        const PointCloud filtered = scene.decode(true, false);
        std::size_t patchPixels = 0, patchRemoved = 0, differing = 0, outside = 0;
        for (int r = 0; r < scene.capture.rows; ++r)
            for (int col = 0; col < scene.capture.cols; ++col) {
                const std::size_t i = std::size_t(r) * std::size_t(scene.capture.cols) + std::size_t(col);
                if (scene.inPatch(r, col)) {
                    ++patchPixels;
                    patchRemoved += !kept(filtered(i));
                } else if (scene.capture.decodable[i]) {
                    // Unlike the clean count in the raw test, this includes the rows that cross
                    // the patch.
                    ++outside;
                    differing += std::memcmp(&filtered(i), &unfiltered(i), sizeof(Point)) != 0;
                }
            }
        EXPECT_GE(double(patchRemoved), 0.95 * double(patchPixels)) << int(c.type);
        // Only a few pixels beside the patch in its rows may lose their points.
        EXPECT_LE(double(differing), 0.01 * double(outside)) << int(c.type);
    }
}

// The size check must come first, because memcmp reads a.size() points from both clouds. Only the
// number of points is compared, not the shape.
bool sameBytes(const PointCloud& a, const PointCloud& b)
{
    return a.size() == b.size() && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
}

// The filter kernels on whole rendered clouds (decoded codes with the reflected patch and the
// unlit border, and calibrated points) give what their plain serial forms give, bit for bit.
TEST(ReflectionScene, FiltersOfRenderedCloudsMatchThePlainForms)
{
    // Bidirectional patterns are used because the row analysis works on x and the column analysis
    // on y.
    ReflectedPlane scene(
        SceneCase{"", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional, Sensor::BayerBGGR});
    const PointCloud codes = scene.decode(false, true);
    const auto view = Parallel::Accelerator().getDefaultView();
    const int rows = int(codes.height()), cols = int(codes.width());
    Parallel::Array<float, 2> values(rows, cols, view);
    // The tails have one extra slot per line because they are indexed by run length, from 1 to the
    // line's length, with slot 0 standing for no predecessor.
    Parallel::Array<std::int32_t, 2> predecessor(rows, cols, view), tails(rows + 1, cols + 1, view),
        sequence(rows, cols, view), mask(rows, cols, view);
    // Holds what data() returns for the arrays above, so those must outlive every kernel call that
    // uses it.
    const Filters::ReflectionScratch scratch{
        values.data(), predecessor.data(), tails.data(), sequence.data(), mask.data()};
    for (const bool descending : {false, true}) {
        // The kernels change the cloud in place, so each run starts from a new device cloud made
        // from the same codes.
        DeviceCloud rowsOnly(codes);
        Filters::filterRowReflections(view, rowsOnly.getImpl().cloud, scratch, descending, false, 1);
        EXPECT_TRUE(
            sameBytes(rowsOnly.copyToCPU(), Testing::referenceReflectionFilter(codes, false, descending, false, 1)))
            << "rows, descending " << descending;
        DeviceCloud both(codes);
        // The column analysis precedes the row filter and shares its scratch. With two votes
        // required, a point kept by only one analysis is removed. The directions are opposite in
        // each round, so mixing up the two flags would not go unnoticed by symmetry.
        Filters::analyzeColumnReflections(view, both.getImpl().cloud, scratch, !descending);
        Filters::filterRowReflections(view, both.getImpl().cloud, scratch, descending, true, 2);
        EXPECT_TRUE(
            sameBytes(both.copyToCPU(), Testing::referenceReflectionFilter(codes, true, descending, !descending, 2)))
            << "rows and columns, rows descending " << descending;
    }
    // Decoding with the reflection filter on puts removed points into the input, which exercises
    // the rule that a point with a NaN lower or right neighbour is dropped too.
    const PointCloud points = scene.decode(true, false);
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud(points);
    measurement.setDeviceCloud(cloud);
    measurement.applyOutlierFilter(0.7f);
    EXPECT_TRUE(sameBytes(cloud.copyToCPU(), Testing::referenceOutlierFilter(points, 0.7f)));
}

} // namespace
} // namespace Talvo
