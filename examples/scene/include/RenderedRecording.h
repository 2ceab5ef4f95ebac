#pragma once

// A recording of a sphere before a plane, rendered through the synthetic rig with the default
// capture (diamond code, vertical stripes, raw BGGR) and stored as the replay driver plays it,
// with the rig's multi-temperature calibration in the file. Header-only.

#include <TalvoTesting/Recording.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/SyntheticRig.h>

#include <TalvoCommon/PointCloud.h>

#include <netcdf>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Talvo::EngineTesting {

struct RenderedScene {
    Testing::SyntheticRig rig;
    Testing::Sphere sphere{{0.0, 0.0, 470.0}, 70.0};
    Testing::Plane plane{cv::normalize(cv::Vec3d(0.05, -0.1, 1.0)), 560.0};
    // Per pixel: 1 where the camera sees the sphere, 0 where it sees the plane.
    std::vector<std::uint8_t> onSphere;
    Testing::RenderedCapture capture;

    // Distance of a camera-frame point from the surface the pixel sees.
    double surfaceDistance(std::size_t pixel, const cv::Vec3d& point) const
    {
        if (onSphere[pixel])
            return cv::norm(point - sphere.centre) - sphere.radius;
        return plane.normal.dot(point) - plane.distance;
    }
};

// Renders the scene for a camera of rows x cols: each pixel takes the images of the surface
// its ray meets first.
inline RenderedScene renderSphereBeforePlane(int rows, int cols)
{
    RenderedScene scene;
    scene.rig = Testing::SyntheticRig::standard(rows, cols);
    Testing::CaptureOptions options;
    options.configuration = Testing::cameraConfiguration(GrayCodeType::DiamondCorrected, PatternDirection::Vertical);
    const Testing::RenderedCapture sphere = Testing::renderCapture(scene.rig, scene.sphere, options);
    Testing::RenderedCapture result = Testing::renderCapture(scene.rig, scene.plane, options);
    const std::size_t pixels = std::size_t(rows) * std::size_t(cols);
    scene.onSphere.assign(pixels, 0);
    result.decodableCount = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = std::size_t(r) * std::size_t(cols) + std::size_t(c);
            // Where the ray through the pixel meets the sphere.
            const cv::Vec3d ray = cv::normalize(scene.rig.camera.ray(cv::Vec2d(c, r)));
            const double along = ray.dot(scene.sphere.centre);
            const double miss = cv::norm(scene.sphere.centre) * cv::norm(scene.sphere.centre) - along * along;
            const bool hit = along > 0.0 && miss < scene.sphere.radius * scene.sphere.radius;
            if (hit) {
                scene.onSphere[i] = 1;
                for (int k = 0; k < result.count; ++k)
                    result.pixels[std::size_t(k) * pixels + i] = sphere.pixels[std::size_t(k) * pixels + i];
                result.decodable[i] = sphere.decodable[i];
                result.colour[i] = sphere.colour[i];
            }
            result.decodableCount += result.decodable[i] ? 1 : 0;
        }
    }
    scene.capture = std::move(result);
    return scene;
}

// The images of the capture in grab order.
inline Testing::RecordedImageSet imagesOf(const Testing::RenderedCapture& capture)
{
    Testing::RecordedImageSet images;
    for (int k = 0; k < capture.count; ++k)
        images.push_back(
            cv::Mat(capture.rows, capture.cols, CV_8UC1, const_cast<std::uint8_t*>(capture.image(k))).clone());
    return images;
}

// Writes the image sets as one recording at `path`, with the rig's calibration measured at 20
// and at 30 degrees (the same geometry at both); deflate level 0 stores the images uncompressed.
inline void writeRigRecording(const Testing::SyntheticRig& rig, const std::vector<Testing::RecordedImageSet>& sets,
    const std::string& path, int deflateLevel = 1)
{
    Testing::RecordingOptions options;
    options.pixels = Testing::RecordedPixels::Raw;
    options.deflateLevel = deflateLevel;
    options.calibration = [&](int rootId) {
        Testing::SyntheticRig cold = rig, warm = rig;
        cold.temperature = 20.0;
        warm.temperature = 30.0;
        Testing::writeMultiTemperatureGroup(netCDF::NcGroup(rootId), {cold, warm});
    };
    Testing::writeRecording(path, sets, options);
}

// Writes `sets` copies of the capture as one recording at `path`.
inline void writeSceneRecording(const RenderedScene& scene, const std::string& path, int sets = 1)
{
    writeRigRecording(
        scene.rig, std::vector<Testing::RecordedImageSet>(std::size_t(sets), imagesOf(scene.capture)), path);
}

// The RMS distance of the valid points from the surface and the counts behind it; points more
// than `slip` away (one-period decoding slips at stripe edges) are counted apart.
struct SurfaceFit {
    std::size_t decodable = 0;
    std::size_t valid = 0;
    std::size_t slips = 0;
    double rms = 0.0;
};

inline SurfaceFit fitToSurface(const RenderedScene& scene, const PointCloud& points, double slip = 1.0)
{
    SurfaceFit fit;
    double squares = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!scene.capture.decodable[i])
            continue;
        ++fit.decodable;
        const Point& p = points(i);
        if (!std::isfinite(p.z))
            continue;
        ++fit.valid;
        const double d = scene.surfaceDistance(i, {p.x, p.y, p.z});
        if (std::abs(d) > slip) {
            ++fit.slips;
            continue;
        }
        squares += d * d;
    }
    const std::size_t used = fit.valid - fit.slips;
    fit.rms = used ? std::sqrt(squares / double(used)) : 0.0;
    return fit;
}

} // namespace Talvo::EngineTesting
