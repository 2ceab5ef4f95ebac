/*
 * Works out the exact geometry of the rig and the code that each camera pixel would see.
 * renderCodes sends a ray through every camera pixel, intersects it with the scene, moves the
 * point into the projector frame and projects it there; the projector pixel scales linearly to the
 * code. Distortion is a closed formula when projecting and is inverted by iteration when forming
 * rays. The same R and T drive both the point transform and the fundamental matrix, so the two
 * agree by construction.
 */
#include <TalvoTesting/SyntheticRig.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Talvo::Testing {
namespace {

cv::Matx33d rotationAboutX(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}

cv::Matx33d rotationAboutY(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}

cv::Matx33d rotationAboutZ(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// The matrix whose product with w is the cross product v x w.
cv::Matx33d crossProductMatrix(const cv::Vec3d& v) { return {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0}; }

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Nearest positive ray parameter at which the ray s * direction meets the scene, or NaN.
double intersect(const Scene& scene, const cv::Vec3d& direction)
{
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    if (const auto* plane = std::get_if<Plane>(&scene)) {
        const double denominator = plane->normal.dot(direction);
        // A ray parallel to the plane divides by zero, giving an infinity or NaN that the next
        // line discards.
        const double s = plane->distance / denominator;
        return denominator != 0.0 && s > 0.0 ? s : none;
    }
    const auto& sphere = std::get<Sphere>(scene);
    const double a = direction.dot(direction);
    const double b = -2.0 * direction.dot(sphere.centre);
    const double c = sphere.centre.dot(sphere.centre) - sphere.radius * sphere.radius;
    const double discriminant = b * b - 4.0 * a * c;
    if (discriminant < 0.0)
        return none;
    // The smaller root is the near side. A centre at (0, 0, 500) with radius 100 and direction (0,
    // 0, 1) gives a discriminant of 40000 and s = (1000 - 200) / 2 = 400. From inside the sphere
    // this root is negative and counts as no hit.
    const double s = (-b - std::sqrt(discriminant)) / (2.0 * a);
    return s > 0.0 ? s : none;
}

} // namespace

cv::Matx33d LensModel::matrix() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }

// Takes normalized coordinates, not pixels. kc[0], kc[1] and kc[4] are the radial terms, kc[2] and
// kc[3] the tangential ones.
cv::Vec2d LensModel::distort(const cv::Vec2d& n) const
{
    const double x = n[0], y = n[1];
    const double r2 = x * x + y * y;
    const double radial = 1.0 + kc[0] * r2 + kc[1] * r2 * r2 + kc[4] * r2 * r2 * r2;
    return {x * radial + 2.0 * kc[2] * x * y + kc[3] * (r2 + 2.0 * x * x),
        y * radial + kc[2] * (r2 + 2.0 * y * y) + 2.0 * kc[3] * x * y};
}

// Fixed-point iteration: the remaining error of distort(n) is added to n until a step falls below
// 1e-15. It settles only for mild distortion and throws after 200 rounds otherwise. Without
// distortion it returns in the first round.
cv::Vec2d LensModel::undistort(const cv::Vec2d& distorted) const
{
    cv::Vec2d n = distorted;
    for (int i = 0; i < 200; ++i) {
        const cv::Vec2d next = n + (distorted - distort(n));
        if (cv::norm(next - n) < 1e-15)
            return next;
        n = next;
    }
    throw std::runtime_error("The lens distortion of the synthetic rig does not invert");
}

// With z fixed at 1, the ray parameter found by intersect is also the depth of the point.
cv::Vec3d LensModel::ray(const cv::Vec2d& pixel) const
{
    const cv::Vec2d n = undistort({(pixel[0] - cx) / fx, (pixel[1] - cy) / fy});
    return {n[0], n[1], 1.0};
}

// Needs a positive depth: zero divides by zero depth, and a point behind the device would appear
// mirrored. renderCodes tests this before calling.
cv::Vec2d LensModel::project(const cv::Vec3d& point) const
{
    const cv::Vec2d d = distort({point[0] / point[2], point[1] / point[2]});
    return {d[0] * fx + cx, d[1] * fy + cy};
}

SyntheticRig SyntheticRig::standard(int rows, int cols) { return atTemperature(20.0, rows, cols); }

SyntheticRig SyntheticRig::atTemperature(double temperature, int rows, int cols)
{
    const double warming = temperature - 20.0;
    // Focal lengths grow with the column count, so the horizontal field of view stays about the
    // same: 320 columns give fx = 600.
    const double scale = cols / 160.0;
    SyntheticRig rig;
    rig.temperature = temperature;
    rig.camera.fx = 300.0 * scale;
    rig.camera.fy = 301.5 * scale;
    // Pixel centres have integer coordinates, so the middle of the image is (cols - 1) / 2. For
    // 160 columns cx is 79.5 + 1.25 = 80.75.
    rig.camera.cx = (cols - 1) * 0.5 + 1.25 * scale;
    rig.camera.cy = (rows - 1) * 0.5 - 0.75 * scale;
    rig.camera.kc = {-0.08, 0.02, 0.0005, -0.0003, 0.0};
    rig.camera.width = cols;
    rig.camera.height = rows;

    // At 30 degrees warming is 10, which gives fx = 1408, cx = 456.5, cy = 284.6 and a baseline x
    // of 100.1.
    rig.projector.fx = 1400.0 + 0.8 * warming;
    rig.projector.fy = 1300.0 + 0.7 * warming;
    rig.projector.cx = 456.0 + 0.05 * warming;
    rig.projector.cy = 285.0 - 0.04 * warming;
    rig.projector.kc = {0.02, -0.01, -0.0004, 0.0003, 0.0};
    rig.projector.width = 912;
    rig.projector.height = 1140;

    // The projector sits at +x and turns towards the scene centre.
    rig.translation = {100.0 + 0.01 * warming, 2.0, 5.0};
    // The negative angle about Y tilts the projector's axis towards -x, back to the camera's side.
    rig.rotation = rotationAboutY(-11.4 * kDegree) * rotationAboutX(0.3 * kDegree) * rotationAboutZ(0.5 * kDegree);
    return rig;
}

// With Xp = R^T * (Xc - T), the product of Xp and R^T * (T x Xc) equals (Xc - T) . (T x Xc), which
// is zero for every scene point. The matrix is not normalised to a fixed scale.
cv::Matx33d SyntheticRig::fundamentalMatrix() const
{
    return projector.matrix().inv().t() * rotation.t() * crossProductMatrix(translation) * camera.matrix().inv();
}

SceneCodes renderCodes(
    const SyntheticRig& rig, const Scene& scene, CodeRange vertical, CodeRange horizontal, bool bidirectional)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr double margin = 0.25;
    // 911.5 for the 912 columns of the standard projector.
    const double columnSpan = rig.projector.width - 0.5;
    const double rowSpan = bidirectional ? rig.projector.height * 0.5 - 0.5 : rig.projector.height;

    SceneCodes result;
    result.rows = rig.camera.height;
    result.cols = rig.camera.width;
    result.codes = PointCloud(std::size_t(result.rows), std::size_t(result.cols));
    const std::size_t count = result.codes.size();
    result.points.assign(count, cv::Vec3d::all(std::numeric_limits<double>::quiet_NaN()));
    result.projectorPixels.assign(count, cv::Vec2d::all(std::numeric_limits<double>::quiet_NaN()));
    result.visible.assign(count, false);

    for (int r = 0; r < result.rows; ++r) {
        for (int c = 0; c < result.cols; ++c) {
            const std::size_t i = std::size_t(r) * result.cols + c;
            Point& code = result.codes(i);
            code.x = code.y = nan;
            code.z = static_cast<float>(r);
            code.contrast = 1.0f;
            // Encodes the pixel's position as a colour, modulo 256.
            code.setRgb(std::uint8_t(r), std::uint8_t(c), 128);

            const cv::Vec3d direction = rig.camera.ray({double(c), double(r)});
            const double s = intersect(scene, direction);
            if (std::isnan(s))
                continue;
            const cv::Vec3d point = s * direction;
            // Inverts R * Xp + T; the transpose is the inverse because R is a rotation.
            const cv::Vec3d inProjector = rig.rotation.t() * (point - rig.translation);
            if (inProjector[2] <= 0.0)
                continue;
            const cv::Vec2d pixel = rig.projector.project(inProjector);
            // Written as a negated conjunction so that a NaN pixel also counts as not lit.
            if (!(pixel[0] >= margin && pixel[0] <= columnSpan - margin && pixel[1] >= margin
                    && pixel[1] <= rowSpan - margin))
                continue;

            result.points[i] = point;
            result.projectorPixels[i] = pixel;
            result.visible[i] = true;
            ++result.visibleCount;
            // Column 455.75 of the standard projector is half the span, so a range of 0 to 64
            // gives code 32.
            code.x
                = static_cast<float>(vertical.start + (double(vertical.end) - vertical.start) * pixel[0] / columnSpan);
            if (bidirectional)
                code.y = static_cast<float>(
                    horizontal.start + (double(horizontal.end) - horizontal.start) * pixel[1] / rowSpan);
        }
    }
    return result;
}

} // namespace Talvo::Testing
