#pragma once

// Frames and trees that the frame-file tests save, and how they run the other programs that
// read the files.

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include <ProjectorCameraCalibration.h>

#include <TalvoTesting/SyntheticRig.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace Talvo {

inline constexpr std::uint32_t nanBits = 0x7fc01234u; // a quiet NaN with a payload

// Every point distinct; point 0 has NaN coordinates with a payload, point 1 a NaN contrast.
inline PointCloud testCloud(int rows, int cols, int seed)
{
    PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    for (int i = 0; i < rows * cols; ++i) {
        Point& p = cloud(std::size_t(i));
        p.x = float(seed) + 0.25f * float(i);
        p.y = -float(i) / 3.0f;
        p.z = 500.0f + float(seed * 100 + i);
        p.setContrast(float(i % 7) / 7.0f);
        p.setRgba(std::uint8_t(16 + i), std::uint8_t(32 + seed), std::uint8_t(48 + i), std::uint8_t(255 - i));
    }
    const float nan = std::bit_cast<float>(nanBits);
    cloud(0).x = cloud(0).y = cloud(0).z = nan;
    if (rows * cols > 1)
        cloud(1).contrast = nan;
    return cloud;
}

inline bool sameBits(const PointCloud& a, const PointCloud& b)
{
    return a.height() == b.height() && a.width() == b.width()
        && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
}

inline Frame frameOf(const PointCloud& cloud)
{
    FrameImpl impl;
    impl.setDeviceCloud(DeviceCloud(cloud));
    return Frame(std::move(impl));
}

inline std::shared_ptr<ImageSet> numberedImageSet(int count, int rows, int cols)
{
    auto set = std::make_shared<ImageSet>(count, cols, rows, ImageType::GRAY);
    for (int i = 0; i < count * rows * cols; ++i)
        set->data[i] = std::uint8_t(i * 7 + 3);
    return set;
}

inline std::shared_ptr<ProjectorCameraCalibration> rigCalibration()
{
    auto calibration = std::make_shared<ProjectorCameraCalibration>();
    calibration->loadFromYaml(Testing::SyntheticRig::standard().yamlText(), true);
    calibration->setTemperature(31.5);
    return calibration;
}

// The standard output of a command run by the shell.
inline std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// The trees of a saved frame, with values that survive six decimals and whole seconds.
inline void setTrees(Frame& frame, int seed)
{
    Settings settings;
    settings.set("ExposureTime", std::to_string(10000 + seed));
    settings.set("Bidirectional", "no");
    settings.set("Iris", "31");
    settings.set("BlueBalance", "1.25");
    settings.set("Filters/Outlier/Threshold", "2.5");
    settings.set("Filters/Reflection/Enabled", "yes");
    CameraState state;
    state.set("Live", "yes");
    state.set("Temperature/LED", "41.125");
    FrameInfo info;
    info.set("TimeStamp", "2026-12-15 07:08:09");
    info.set("SoftwareVersion/TalvoAPI/FileVersion", "1.0.1");
    info.set("SoftwareVersion/TalvoStudio/Comments", "");
    frame.getImpl().setSettings(settings);
    frame.getImpl().setState(state);
    frame.getImpl().setInfo(info);
}

} // namespace Talvo
