#pragma once

#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace Talvo::MeasurementTesting {

using Testing::CaptureOptions;
using Testing::RenderedCapture;
using Testing::Sensor;

inline ImageType imageTypeOf(Sensor sensor) { return sensor == Sensor::Grey ? ImageType::GRAY : ImageType::RAW; }

// The rendered pixels in an image set of the camera's kind.
inline std::shared_ptr<ImageSet> imageSetOf(const RenderedCapture& capture, ImageType type)
{
    auto set = std::make_shared<ImageSet>(capture.count, capture.cols, capture.rows, type);
    std::memcpy(set->data.get(), capture.pixels.data(), capture.pixels.size());
    return set;
}

// True where the pixel and its 5 x 5 neighbourhood see the lit scene, so that the colour
// reconstruction reads only lit pixels.
inline bool litAround(const RenderedCapture& capture, int r, int c)
{
    for (int dr = -2; dr <= 2; ++dr) {
        for (int dc = -2; dc <= 2; ++dc) {
            const int rr = r + dr, cc = c + dc;
            if (rr < 2 || cc < 2 || rr >= capture.rows - 2 || cc >= capture.cols - 2
                || !capture.decodable[std::size_t(rr) * capture.cols + cc])
                return false;
        }
    }
    return true;
}

// A measurement on the default device with the rig's calibration file, initialised for the
// rig's camera.
struct Rig {
    explicit Rig(
        const Testing::SyntheticRig& rig, const GcpsConfiguration& configuration, std::uint32_t bayerLayout = 2)
        : rig(rig)
    {
        const std::string path = folder.file("calib_data.yml");
        rig.writeYaml(path);
        measurement.setCalibrationFile(path);
        measurement.setCalibrationMethodName("ProjectorCamera");
        measurement.setConfiguration(configuration);
        measurement.setBayerLayout(bayerLayout);
        measurement.initialize(std::uint64_t(rig.camera.height), std::uint64_t(rig.camera.width));
        cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(cloud);
    }

    PointCloud decode(const RenderedCapture& capture, ImageType type, bool raw)
    {
        measurement.processImages(*imageSetOf(capture, type), raw);
        return cloud.copyToCPU();
    }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    Testing::SyntheticRig rig;
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud;
};

} // namespace Talvo::MeasurementTesting
