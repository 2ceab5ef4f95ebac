/*
 * Holds what belongs to one capture: settings, state, software info, device cloud, image set,
 * calibration data and child frames. Getters and setters pass these through without checking that
 * they fit together; size and emptiness are asked of the device cloud alone. Copies share the
 * image set and calibration data, and moves leave the source with an empty cloud and no children.
 */
#include <TalvoAPI/Frame.h>

#include "frame/SoftwareVersions.h"

#include <utility>

namespace Talvo {

// A new frame starts with the module versions of the running process; setInfo() replaces them, for
// instance with those of another process.
FrameImpl::FrameImpl() : m_info(Detail::processFrameInfo()) {}

// Memberwise: the two shared pointers are copied, not the objects behind them, so a change to an
// image set shows in both frames.
FrameImpl::FrameImpl(const FrameImpl& other) = default;

// The cloud is exchanged for a default one, so the source still holds a DeviceCloud that rows(),
// cols() and isEmpty() can ask.
FrameImpl::FrameImpl(FrameImpl&& other)
    : m_settings(std::move(other.m_settings)),
      m_state(std::move(other.m_state)),
      m_info(std::move(other.m_info)),
      m_deviceCloud(std::exchange(other.m_deviceCloud, DeviceCloud())),
      m_imageSet(std::move(other.m_imageSet)),
      m_calibrationData(std::move(other.m_calibrationData)),
      m_childFrames(std::move(other.m_childFrames))
{
    other.m_childFrames.clear();
}

FrameImpl& FrameImpl::operator=(const FrameImpl& other) = default;

FrameImpl& FrameImpl::operator=(FrameImpl&& other)
{
    // Without this test, assigning a frame to itself would reach the clear() below and lose its
    // own children.
    if (this != &other) {
        m_settings = std::move(other.m_settings);
        m_state = std::move(other.m_state);
        m_info = std::move(other.m_info);
        m_deviceCloud = std::exchange(other.m_deviceCloud, DeviceCloud());
        m_imageSet = std::move(other.m_imageSet);
        m_calibrationData = std::move(other.m_calibrationData);
        m_childFrames = std::move(other.m_childFrames);
        // A vector that was moved from by assignment is valid but has unspecified content, so it
        // is emptied explicitly.
        other.m_childFrames.clear();
    }
    return *this;
}

FrameImpl::~FrameImpl() = default;

const Settings& FrameImpl::settings() const { return m_settings; }

const CameraState& FrameImpl::state() const { return m_state; }

const FrameInfo& FrameImpl::info() const { return m_info; }

DeviceCloud FrameImpl::getDeviceCloud() const { return m_deviceCloud; }

std::shared_ptr<ImageSet> FrameImpl::getImageSet() const { return m_imageSet; }

std::shared_ptr<CalibrationData> FrameImpl::getCalibrationData() const { return m_calibrationData; }

const std::vector<Frame>& FrameImpl::getChildFrames() const { return m_childFrames; }

// Copies from the device on each call; a caller that needs the points repeatedly should keep the
// result.
PointCloud FrameImpl::getPointCloud() { return m_deviceCloud.copyToCPU(); }

std::int32_t FrameImpl::rows() const { return static_cast<std::int32_t>(m_deviceCloud.rows()); }

std::int32_t FrameImpl::cols() const { return static_cast<std::int32_t>(m_deviceCloud.cols()); }

bool FrameImpl::isEmpty() const { return m_deviceCloud.isEmpty(); }

void FrameImpl::setSettings(const Settings& settings) { m_settings = settings; }

void FrameImpl::setState(const CameraState& state) { m_state = state; }

void FrameImpl::setInfo(const FrameInfo& info) { m_info = info; }

void FrameImpl::setDeviceCloud(DeviceCloud deviceCloud) { m_deviceCloud = std::move(deviceCloud); }

void FrameImpl::setImageSet(std::shared_ptr<ImageSet> imageSet) { m_imageSet = std::move(imageSet); }

void FrameImpl::setCalibrationData(std::shared_ptr<CalibrationData> calibrationData)
{
    m_calibrationData = std::move(calibrationData);
}

void FrameImpl::setChildFrames(std::vector<Frame>&& childFrames) { m_childFrames = std::move(childFrames); }

} // namespace Talvo
