#pragma once

#include <TalvoAPI/Export.h>
#include <TalvoAPI/ImageSet.h>

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Talvo {

class CalibrationData;
class FrameImpl;

// The result of one capture. A shared handle: copies refer to one content; clone() makes a
// second content that still shares the point cloud, the images and the calibration.
class TALVO_API Frame {
public:
    // An empty content: no cloud, default settings and state, the process-wide software versions.
    Frame();
    // Takes over the content; the argument is left empty.
    explicit Frame(FrameImpl&& impl);
    // Reads a TDF file; the cloud is placed as the reader does without a device.
    explicit Frame(const std::string& path);
    // Reads a TDF file with its cloud on the given device.
    Frame(const std::string& path, ComputeDevice device);

    // Own settings, state and information; the same cloud, image set, calibration and child handles.
    Frame clone() const;

    DeviceCloud deviceCloud() const;
    // A host copy of the points; LogicException "No DeviceCloud implementation" without a cloud.
    PointCloud getPointCloud() const;
    FrameInfo info() const;
    Settings settings() const;
    CameraState state() const;

    // Replaces this handle's content by the frame read from the file; on failure the content
    // stays. Other handles that shared the old content keep it.
    void load(const std::string& path);
    // Writes the frame as a TDF file.
    void save(const std::string& path) const;

    FrameImpl& getImpl();
    const FrameImpl& getImpl() const;

private:
    std::shared_ptr<FrameImpl> impl;
};

// The content of a frame. No lock: a thread that changes it while another reads arranges its
// own exclusion.
class TALVO_API FrameImpl {
public:
    // Default settings and state, a copy of the process-wide frame information, nothing else.
    FrameImpl();
    // Copies share the cloud, the image set, the calibration and the child frames.
    FrameImpl(const FrameImpl& other);
    // The source is left without cloud, image set, calibration and children.
    FrameImpl(FrameImpl&& other);
    FrameImpl& operator=(const FrameImpl& other);
    FrameImpl& operator=(FrameImpl&& other);
    ~FrameImpl();

    const Settings& settings() const;
    const CameraState& state() const;
    const FrameInfo& info() const;
    DeviceCloud getDeviceCloud() const;
    std::shared_ptr<ImageSet> getImageSet() const;
    std::shared_ptr<CalibrationData> getCalibrationData() const;
    // The frames an HDR frame was combined from.
    const std::vector<Frame>& getChildFrames() const;

    // LogicException "No DeviceCloud implementation" without a cloud, as are rows and cols.
    PointCloud getPointCloud();
    std::int32_t rows() const;
    std::int32_t cols() const;
    bool isEmpty() const;

    void setSettings(const Settings& settings);
    void setState(const CameraState& state);
    void setInfo(const FrameInfo& info);
    void setDeviceCloud(DeviceCloud deviceCloud);
    void setImageSet(std::shared_ptr<ImageSet> imageSet);
    void setCalibrationData(std::shared_ptr<CalibrationData> calibrationData);
    void setChildFrames(std::vector<Frame>&& childFrames);

private:
    Settings m_settings;
    CameraState m_state;
    FrameInfo m_info;
    DeviceCloud m_deviceCloud;
    std::shared_ptr<ImageSet> m_imageSet;
    std::shared_ptr<CalibrationData> m_calibrationData;
    std::vector<Frame> m_childFrames;
};

} // namespace Talvo
