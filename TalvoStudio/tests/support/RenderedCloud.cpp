/*
 * Turns a synthetic scene into a point cloud, and that cloud into a saved frame. Colour and
 * contrast are set for every pixel, while coordinates come from the renderer's own points and only
 * where it marks the pixel visible.
 */
#include "RenderedCloud.h"

#include <TalvoAPI/Frame.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/SyntheticRig.h>

#include <cmath>
#include <limits>

namespace Talvo::Testing {

PointCloud renderedCloud(int rows, int cols)
{
    const SyntheticRig rig = SyntheticRig::standard(rows, cols);
    // A sphere that fills the middle of the view; around it the projector lights nothing.
    const Sphere sphere{{0.0, 0.0, 500.0}, 60.0};
    const SceneCodes truth = renderCodes(rig, sphere, {0.0f, 1140.0f}, {0.0f, 0.0f}, false);
    PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Row-major index, shared by the cloud and the renderer's arrays: with 4 columns, row
            // 2 and column 1 give 9.
            const std::size_t i = std::size_t(r) * std::size_t(cols) + std::size_t(c);
            Point& p = cloud(i);
            const cv::Vec3d rho = sceneReflectance(r, c);
            // The casts cut off the fraction: a reflectance of 0.5 gives 127.5 and is stored as
            // 127.
            p.setRgb(std::uint8_t(rho[0] * 255.0), std::uint8_t(rho[1] * 255.0), std::uint8_t(rho[2] * 255.0));
            // Rises from 0 in the first column and stays below 1: 4 columns give 0, 0.25, 0.5 and
            // 0.75.
            p.setContrast(float(c) / float(cols));
            if (truth.visible[i]) {
                p.x = float(truth.points[i][0]);
                p.y = float(truth.points[i][1]);
                p.z = float(truth.points[i][2]);
            } else {
                p.x = p.y = p.z = nan;
            }
        }
    }
    return cloud;
}

void saveRenderedFrame(const std::string& path, int rows, int cols)
{
    FrameImpl content;
    content.setDeviceCloud(DeviceCloud(renderedCloud(rows, cols)));
    Frame(std::move(content)).save(path);
}

} // namespace Talvo::Testing
