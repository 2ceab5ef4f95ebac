#pragma once

// A synthetic projector-camera rig with exact geometry in double precision: the lens models,
// the relative pose, the fundamental matrix that goes with it, writers of its calibration in
// every stored form, and the decoded codes that known scenes would give.

#include <TalvoCommon/PointCloud.h>

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace netCDF {
class NcGroup;
}

namespace Talvo::Testing {

// A pinhole device with Brown-Conrady distortion (k1, k2, p1, p2, k3), zero skew.
struct LensModel {
    double fx = 1.0;
    double fy = 1.0;
    double cx = 0.0;
    double cy = 0.0;
    std::array<double, 5> kc{};
    int width = 0;
    int height = 0;

    cv::Matx33d matrix() const;
    cv::Vec2d distort(const cv::Vec2d& normalized) const;
    // The exact inverse of distort, iterated to convergence.
    cv::Vec2d undistort(const cv::Vec2d& distorted) const;
    // The ray (x, y, 1) through a pixel centre, in the device's frame.
    cv::Vec3d ray(const cv::Vec2d& pixel) const;
    // The pixel at which a point of the device's frame appears.
    cv::Vec2d project(const cv::Vec3d& point) const;
};

// Matrices by calibration-file key, in the file's order; tests change or drop entries to build
// broken files.
using YamlEntries = std::vector<std::pair<std::string, cv::Mat>>;

// A calibration file's text with the "%YAML:1.0" header that the reader of in-memory texts
// needs; matrices in double precision unless the entries hold another type.
std::string toYamlText(const YamlEntries& entries);

struct SyntheticRig {
    LensModel camera;
    LensModel projector;
    // A point Xp of the projector frame is R * Xp + T in the camera frame.
    cv::Matx33d rotation = cv::Matx33d::eye();
    cv::Vec3d translation{0.0, 0.0, 0.0};
    double temperature = 20.0;

    // A camera of rows x cols about 100 units beside a 912 x 1140 projector that converges on
    // a scene some 500 units away; both lenses distort. The projector's principal point lies in
    // the upper half of its rows, where bidirectional codes live.
    static SyntheticRig standard(int rows = 120, int cols = 160);
    // The standard rig as it drifts with the projector temperature (focal length, principal
    // point and baseline change linearly).
    static SyntheticRig atTemperature(double temperature, int rows = 120, int cols = 160);

    // Kp^-T * R^T * [T]x * Kc^-1: maps an ideal camera pixel to its epipolar line in ideal
    // projector pixels.
    cv::Matx33d fundamentalMatrix() const;

    YamlEntries yamlEntries() const;
    std::string yamlText() const;
    void writeYaml(const std::string& path) const;

    // One calibration record (R, T, F and the "camera" and "projector" groups) into `group`.
    void writeRecord(const netCDF::NcGroup& group) const;
    // The single-temperature group "calibration" under `parent`.
    void writeCalibrationGroup(const netCDF::NcGroup& parent) const;
};

// The multi-temperature group "calibration" under `parent`, one numbered member per rig.
void writeMultiTemperatureGroup(const netCDF::NcGroup& parent, const std::vector<SyntheticRig>& rigs);

// The stored index text of a multi-temperature set, with the lists given as they are stored.
std::string calibrationIndexText(int count, const std::string& files, const std::string& temperatures);
// The index that names one entry per rig ("calib_<i>.yml") with the rigs' temperatures.
std::string calibrationIndexText(const std::vector<SyntheticRig>& rigs);

// Scenes in the camera frame.
struct Plane {
    cv::Vec3d normal; // n . X = distance
    double distance;
};
struct Sphere {
    cv::Vec3d centre;
    double radius;
};
using Scene = std::variant<Plane, Sphere>;

// Decoded code at projector pixel 0 and at the far end of the coded axis.
struct CodeRange {
    float start;
    float end;
};

// What an exact decoder leaves in the cloud for a scene, and the truth behind it.
struct SceneCodes {
    int rows = 0;
    int cols = 0;
    // Per camera pixel: x the vertical code, y the horizontal code (bidirectional only), z the
    // row index; NaN codes where the projector does not light the scene point.
    PointCloud codes;
    // The scene point in the camera frame and the projector pixel that lights it.
    std::vector<cv::Vec3d> points;
    std::vector<cv::Vec2d> projectorPixels;
    std::vector<bool> visible;
    std::size_t visibleCount = 0;
};

// Vertical codes span projector columns 0 to W - 0.5; horizontal codes span rows 0 to
// H / 2 - 0.5, the rows a bidirectional sequence codes. Pixels within a quarter pixel of a
// coded edge count as not lit, so that no test depends on rounding at the edge.
SceneCodes renderCodes(
    const SyntheticRig& rig, const Scene& scene, CodeRange vertical, CodeRange horizontal, bool bidirectional);

} // namespace Talvo::Testing
