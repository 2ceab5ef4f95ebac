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
