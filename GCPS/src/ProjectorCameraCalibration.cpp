/*
 * Computes a 3D point for each camera pixel from the projector column decoded there, and passes
 * loading and saving on to the YAML and netCDF code. prepare must run before computePoints, since
 * the point lookups read the undistort maps it builds. The cloud is worked on in place: x arrives
 * as a code, becomes a projector column, and is finally replaced by the point's coordinate. Pixels
 * without a usable column or row become NaN in all three coordinates.
 */
#include "ProjectorCameraCalibration.h"

#include "CalibrationChecks.h"
#include "CalibrationFileNetCDF.h"
#include "CalibrationFileYaml.h"
#include "GcpsText.h"
#include "RayMidpoint.h"

#include <TalvoCommon/Exception.h>

#include <cmath>
#include <limits>

namespace Talvo {
namespace {

constexpr int kUndistortIterations = 10;
// Half the chord over which the distorted epipolar curve is taken as straight, in projector pixels.
constexpr float kChordHalfWidth = 15.0f;

} // namespace

// Both calibrations exist from the start, because the methods below dereference the pointers
// without testing them.
ProjectorCameraCalibration::ProjectorCameraCalibration()
    : camera(std::make_shared<CameraCalibration>()), projector(std::make_shared<CameraCalibration>())
{
}

void ProjectorCameraCalibration::loadFromYaml(std::string source, bool inMemory)
{
    CalibrationYaml::load(*this, source, inMemory);
}

void ProjectorCameraCalibration::loadFromTdf(const std::string& path) { CalibrationNetCDF::load(*this, path); }

bool ProjectorCameraCalibration::readFromNetCDF(const netCDF::NcGroup& group)
{
    CalibrationNetCDF::readRecord(*this, group);
    // There is no false result: a failed read can leave this method only as an exception.
    return true;
}

void ProjectorCameraCalibration::writeToNetCDF(const netCDF::NcGroup& parent) const
{
    CalibrationNetCDF::writeGroup(*this, parent);
}

void ProjectorCameraCalibration::writeRecordToNetCDF(const netCDF::NcGroup& group) const
{
    CalibrationNetCDF::writeRecord(*this, group);
}

void ProjectorCameraCalibration::prepare(std::int32_t rows, std::int32_t cols)
{
    CalibrationChecks::checkImageSize(*camera, rows, cols);
    camera->initUndistortMap(kUndistortIterations);
    projector->initUndistortMap(kUndistortIterations);
}

// Replaces the codes in the cloud with points, so a second call needs fresh codes; otherwise it
// would take coordinates for codes.
void ProjectorCameraCalibration::computePoints()
{
    const std::int32_t projectorWidth = projector->width();
    if (projectorWidth < 1)
        throw RuntimeException("No projector width has been set.");
    // The walk covers the camera resolution: a smaller cloud would be written out of bounds, and
    // the points of a larger one would not belong to the pixels they are computed for.
    const std::int32_t cameraWidth = camera->width();
    const std::int32_t cameraHeight = camera->height();
    if (std::int64_t(pointCloud.width()) != cameraWidth || std::int64_t(pointCloud.height()) != cameraHeight)
        throw RuntimeException(Gcps::format("The point cloud of %dx%d points differs from the calibrated camera "
                                            "resolution %dx%d.",
            pointCloud.width(), pointCloud.height(), cameraWidth, cameraHeight));
    if (!camera->undistortMap() || !projector->undistortMap())
        throw LogicException("The undistort map has not been initialized.");

    // Maps c0 to column 0 and c1 to the width less a half: with a width of 1024, the middle of the
    // code range gives 1023.5 / 2 = 511.75. Codes outside the range land outside 0 to 1023.5, and
    // a NaN code stays NaN; triangulate sorts these out.
    const auto [c0, c1] = verticalCodeRange;
    const float scale = static_cast<float>(projectorWidth) - 0.5f;
    Point* points = pointCloud.dataPtr();
    for (std::size_t i = 0, n = pointCloud.size(); i < n; ++i)
        points[i].x = scale * (points[i].x - c0) / (c1 - c0);
    triangulate();
}

void ProjectorCameraCalibration::triangulate()
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const auto projectorWidth = static_cast<float>(projector->width());
    const auto projectorHeight = static_cast<float>(projector->height());
    const std::int32_t cameraWidth = camera->width();
    const std::int32_t cameraHeight = camera->height();

    for (std::int32_t r = 0; r < cameraHeight; ++r) {
        for (std::int32_t c = 0; c < cameraWidth; ++c) {
            Point& point = pointCloud(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
            const float xp = point.x;
            // The negated test also catches NaN, which fails both comparisons.
            if (!(xp >= 0.0f && xp <= projectorWidth)) {
                point.x = point.y = point.z = nan;
                continue;
            }
            // The fundamental matrix relates images without lens distortion, so the camera pixel
            // is first moved to where an ideal lens would show it.
            const cv::Point2f ideal = camera->normalizedToPixel(camera->lookupUndistortedNearest({c, r}));
            const cv::Vec3f l = fundamental_ * cv::Vec3f(ideal.x, ideal.y, 1.0f);
            // The epipolar line l0*x + l1*y + l2 = 0 is rewritten as y = m*x + q. For l = (1, -2,
            // 4), m is 0.5 and q is 2.
            const float m = -(l[0] / l[2]) / (l[1] / l[2]);
            const float q = -1.0f / (l[1] / l[2]);
            // The line is straight only without distortion, but xp is a column of the real
            // projector image. Two points of the line around xp are therefore distorted, and the
            // row is read off the chord between them. If they land at (86, 50) and (116, 56) and
            // xp is 100, yp is 50 + 6/30 * 14 = 52.8.
            const float xa = xp - kChordHalfWidth;
            const float xb = xp + kChordHalfWidth;
            const cv::Point2f d1 = projector->distortPoint({xa, m * xa + q});
            const cv::Point2f d2 = projector->distortPoint({xb, m * xb + q});
            const float yp = d1.y + (d2.y - d1.y) / (d2.x - d1.x) * (xp - d1.x);
            point.y = yp;
            if (!(yp >= 0.0f && yp <= projectorHeight)) {
                point.x = point.y = point.z = nan;
                continue;
            }
            const cv::Point3f p = triangulatePoint({xp, yp}, {static_cast<float>(c), static_cast<float>(r)});
            point.x = p.x;
            point.y = p.y;
            point.z = p.z;
        }
    }
}

cv::Point3f ProjectorCameraCalibration::triangulatePoint(
    const cv::Point2f& projectorPixel, const cv::Point2f& cameraPixel) const
{
    // The projector position is fractional, hence the bilinear lookup. triangulate passes whole
    // camera pixels, for which the nearest entry is enough; a fraction would be cut off by the
    // cast.
    const cv::Point2f pn = projector->lookupUndistortedBilinear(projectorPixel);
    const cv::Vec3f dp(pn.x, pn.y, 1.0f);
    const cv::Point2f cn
        = camera->lookupUndistortedNearest({static_cast<int>(cameraPixel.x), static_cast<int>(cameraPixel.y)});
    // The rotation and translation take projector coordinates to camera coordinates, so the
    // transpose turns the camera's ray back into the projector frame.
    const cv::Matx33f rt = rotation_.t();
    const cv::Vec3f g = rt * cv::Vec3f(cn.x, cn.y, 1.0f);
    // Scaling to z = 1 changes the length of the direction but not the line it spans.
    const cv::Vec3f dc(g[0] / g[2], g[1] / g[2], 1.0f);
    // The camera's centre in the projector frame; accumulated in double before rounding.
    const cv::Vec3d od = -(cv::Matx33d(rt) * cv::Vec3d(translation_));
    const cv::Vec3f o(static_cast<float>(od[0]), static_cast<float>(od[1]), static_cast<float>(od[2]));

    // The projector ray s * dp from the projector's centre and the camera ray o + t * dc.
    const Rays::Vec3 mid = Rays::rayMidpoint({dp[0], dp[1], dp[2]}, {o[0], o[1], o[2]}, {dc[0], dc[1], dc[2]});
    // Both rays were given in the projector frame, so the point is in that frame, not the
    // camera's.
    return {mid.x, mid.y, mid.z};
}

} // namespace Talvo
