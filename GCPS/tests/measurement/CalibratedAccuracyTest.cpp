/*
 * Measures how closely a decoded capture follows the known geometry and colours of its scene. For
 * a plane and a sphere, the test renders a capture, decodes it and compares each valid point at a
 * decodable pixel with the analytic surface. Isolated spikes are counted under a tight limit of
 * their own and kept out of the RMS, where a few large errors would hide the accuracy of the rest.
 */
#include "MeasurementTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <variant>

namespace Talvo::MeasurementTesting {
namespace {

// Distance of a camera-frame point from the scene's surface.
double surfaceDistance(const Testing::Scene& scene, const cv::Vec3d& point)
{
    // The distance is signed, and it is in mm only if the normal has unit length, which is why the
    // plane below is built with a normalized one.
    if (const auto* plane = std::get_if<Testing::Plane>(&scene))
        return plane->normal.dot(point) - plane->distance;
    const auto& sphere = std::get<Testing::Sphere>(scene);
    return cv::norm(point - sphere.centre) - sphere.radius;
}

// A point that lies more than 10 mm off every valid neighbour on its row: a one-period decoding
// slip at a stripe edge, which the outlier filter removes.
bool isolatedSpike(const PointCloud& points, int r, int c)
{
    // One valid neighbour within 10 mm is enough to clear the point. At z = 500, neighbours at 512
    // and 504 clear it, while 512 and a missing one make it a spike. With no valid neighbour it is
    // not a spike and stays in the RMS.
    const int cols = int(points.width());
    const float z = points(std::size_t(r), std::size_t(c)).z;
    int neighbours = 0;
    for (const int cc : {c - 1, c + 1}) {
        if (cc < 0 || cc >= cols)
            continue;
        const float other = points(std::size_t(r), std::size_t(cc)).z;
        if (!std::isfinite(other))
            continue;
        ++neighbours;
        if (std::fabs(other - z) <= 10.0f)
            return false;
    }
    return neighbours > 0;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct SceneCase {
    const char* name;
    Testing::Scene scene;
};

class CalibratedDefaultCapture : public ::testing::TestWithParam<SceneCase> {};

// The default capture (diamond code, vertical stripes, raw BGGR) of a scene some 500 mm away
// gives points on its surface, with the scene's colours.
TEST_P(CalibratedDefaultCapture, LiesOnTheSurfaceWithItsColours)
{
    const Testing::Scene& scene = GetParam().scene;
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(600, 960);
    CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
    const RenderedCapture capture = Testing::renderCapture(rig, scene, options);
    Rig setup(rig, options.configuration);
    const PointCloud points = setup.decode(capture, ImageType::RAW, false);

    std::size_t lit = 0, valid = 0, coloured = 0, spikes = 0;
    double squares = 0.0;
    double colourError = 0.0;
    for (int r = 0; r < capture.rows; ++r) {
        for (int c = 0; c < capture.cols; ++c) {
            const std::size_t i = std::size_t(r) * capture.cols + c;
            if (!capture.decodable[i])
                continue;
            ++lit;
            const Point& p = points(i);
            if (!std::isfinite(p.z))
                continue;
            ++valid;
            if (isolatedSpike(points, r, c)) {
                ++spikes;
                continue;
            }
            const double d = surfaceDistance(scene, {p.x, p.y, p.z});
            squares += d * d;
            if (litAround(capture, r, c)) {
                ++coloured;
                colourError += std::abs(int(p.red()) - capture.colour[i][0])
                    + std::abs(int(p.green()) - capture.colour[i][1]) + std::abs(int(p.blue()) - capture.colour[i][2]);
            }
        }
    }
    // These size checks keep the averages below from resting on a handful of points.
    ASSERT_GT(lit, points.size() / 3);
    EXPECT_GE(double(valid), 0.995 * double(lit));
    EXPECT_LE(double(spikes), 1e-4 * double(lit));
    // Divides by the points that entered the sum, which are the valid ones without the spikes.
    const double rms = std::sqrt(squares / double(valid - spikes));
    EXPECT_LT(rms, 0.02) << "RMS distance from the surface in mm";
    ASSERT_GT(coloured, lit / 2);
    // Each point added the differences of three channels, hence the factor 3.
    EXPECT_LT(colourError / (3.0 * double(coloured)), 2.0) << "mean colour difference per channel";
    RecordProperty("rms_mm", std::to_string(rms));
}

INSTANTIATE_TEST_SUITE_P(Scenes, CalibratedDefaultCapture,
    ::testing::Values(SceneCase{"Plane", Testing::Plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0}},
        SceneCase{"Sphere", Testing::Sphere{{10.0, 0.0, 560.0}, 120.0}}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Talvo::MeasurementTesting
