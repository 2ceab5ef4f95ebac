/*
 * Renders a scene once and readies a measurement for it, so that a benchmark can time the
 * computation without the rendering.
 */
#include <TalvoBench/SceneMeasurement.h>

#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <cstring>

namespace Talvo::Bench {

const Testing::SyntheticRig& captureRig()
{
    static const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(kCaptureRows, kCaptureCols);
    return rig;
}

const Testing::Plane& tiltedPlane()
{
    // The vector has length of about 1.016 before cv::normalize scales it to 1.
    static const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
    return plane;
}

SceneMeasurement::SceneMeasurement(
    const Testing::SyntheticRig& rig, const Testing::Scene& scene, const Testing::CaptureOptions& options)
{
    const Testing::RenderedCapture capture = Testing::renderCapture(rig, scene, options);
    set = std::make_shared<ImageSet>(capture.count, capture.cols, capture.rows,
        options.sensor == Testing::Sensor::Grey ? ImageType::GRAY : ImageType::RAW);
    // Copies as many bytes as the renderer produced, so the set's count, size and image type must
    // give a buffer at least that large.
    std::memcpy(set->data.get(), capture.pixels.data(), capture.pixels.size());
    rig.writeYaml(folder.file("calib_data.yml"));
    // The calibration file has to be written before its path is handed over.
    measurement.setCalibrationFile(folder.file("calib_data.yml"));
    measurement.setConfiguration(options.configuration);
    measurement.initialize(std::uint64_t(capture.rows), std::uint64_t(capture.cols));
    // The cloud is allocated after initialize, which is given the camera size.
    cloud = measurement.allocateDeviceCloud();
    measurement.setDeviceCloud(cloud);
}

} // namespace Talvo::Bench
