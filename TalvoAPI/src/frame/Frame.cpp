/*
 * Forwards the public Frame handle to a FrameImpl held by shared pointer. Reading a file builds a
 * complete temporary Frame and takes over its content.
 */
#include <TalvoAPI/Frame.h>

#include "data/NetCDFReaderWriter.h"

#include <TalvoCommon/Exception.h>

#include <exception>
#include <utility>

namespace Talvo {

Frame::Frame() : impl(std::make_shared<FrameImpl>()) {}

Frame::Frame(FrameImpl&& content) : impl(std::make_shared<FrameImpl>(std::move(content))) {}

Frame::Frame(const std::string& path) : impl(NetCDFReaderWriter::load(path).impl) {}

Frame::Frame(const std::string& path, ComputeDevice device)
    : impl(NetCDFReaderWriter::load(path, std::move(device)).impl)
{
}

// Copies the FrameImpl, so setters on the clone leave this frame alone; image set and calibration
// data stay shared.
Frame Frame::clone() const { return Frame(FrameImpl(*impl)); }

DeviceCloud Frame::deviceCloud() const { return impl->getDeviceCloud(); }

PointCloud Frame::getPointCloud() const { return impl->getPointCloud(); }

FrameInfo Frame::info() const { return impl->info(); }

Settings Frame::settings() const { return impl->settings(); }

CameraState Frame::state() const { return impl->state(); }

// Loads before it replaces anything: if reading throws, this frame keeps its old content.
void Frame::load(const std::string& path)
{
    Frame loaded = NetCDFReaderWriter::load(path);
    impl = std::move(loaded.impl);
}

void Frame::save(const std::string& path) const { NetCDFReaderWriter::writeFrame(*this, path); }

FrameImpl& Frame::getImpl() { return *impl; }

const FrameImpl& Frame::getImpl() const { return *impl; }

} // namespace Talvo
