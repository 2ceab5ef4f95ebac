/*
 * Forwards the public viewer calls to a TalvoViewerImpl held through a shared pointer. Copying a
 * viewer copies only that pointer, so copies act on the same surface, cloud, camera and settings,
 * and the implementation lives until the last holder lets go. Drawing needs a surface from
 * initialize, a track ball, a size from resize and a cloud; render then asks for a repaint and
 * paint does the drawing.
 */
#include "TalvoViewerImpl.h"

#include <TalvoViewer/TalvoViewer.h>

namespace Talvo {

ViewerSurface::~ViewerSurface() = default;

TalvoViewer::TalvoViewer() : impl(std::make_shared<TalvoViewerImpl>()) {}
TalvoViewer::TalvoViewer(const TalvoViewer& other) = default;
TalvoViewer& TalvoViewer::operator=(const TalvoViewer& other) = default;
TalvoViewer::~TalvoViewer() = default;

void TalvoViewer::initialize(ViewerSurface* surface) { impl->initialize(surface); }
void TalvoViewer::uninitialize() { impl->uninitialize(); }
bool TalvoViewer::resize(int width, int height) { return impl->resize(width, height); }
bool TalvoViewer::render() { return impl->render(); }
bool TalvoViewer::paint() { return impl->paint(); }
bool TalvoViewer::initializeView() { return impl->initializeView(); }
void TalvoViewer::setTrackBall(std::shared_ptr<TTrackBall> trackBall) { impl->trackBall = std::move(trackBall); }
ComputeDevice TalvoViewer::computeDevice() { return impl->device; }

// The drawing settings from here to setTime are only stored. They show at the next paint, so a
// caller who wants them at once calls render afterwards.
void TalvoViewer::enableColors(bool enabled) { impl->colours = enabled; }
bool TalvoViewer::colorsEnabled() const { return impl->colours; }
void TalvoViewer::enableMeshing(bool enabled) { impl->meshing = enabled; }
bool TalvoViewer::meshingEnabled() const { return impl->meshing; }
void TalvoViewer::setBackgroundColor(const ColorRGBAFloat& color) { impl->background = color; }
TalvoViewer::ColorRGBAFloat TalvoViewer::backgroundColor() const { return impl->background; }
void TalvoViewer::setTime(double time) { impl->time = time; }

void TalvoViewer::setDeviceCloud(DeviceCloud cloud) { impl->setDeviceCloud(std::move(cloud)); }
void TalvoViewer::loadPoints(const std::vector<Vertex>& points)
{
    // An empty vector arrives as n = 0 and is rejected with ArgumentOutOfRangeException before its
    // data pointer is looked at.
    impl->loadPointCloud(points.data(), int(points.size()));
}
void TalvoViewer::loadPoints(const Vertex* points, int n) { impl->loadPointCloud(points, n); }
void TalvoViewer::loadPointCloud(PointCloud cloud) { impl->loadPointCloud(cloud.dataPtr(), int(cloud.size())); }
// Overwrites the current cloud's points and keeps its shape, whereas the load calls replace the
// cloud by a new one of n rows and one column.
void TalvoViewer::updatePoints(const Vertex* points, int n) { impl->updatePoints(points, n); }
void TalvoViewer::createPointCloudAMP(int rows, int cols) { impl->createPointCloudAMP(rows, cols); }
void TalvoViewer::setupInitialCloud() { impl->setupInitialCloud(); }
void TalvoViewer::updatePointCloudAMP() { impl->updatePointCloudAMP(); }
DeviceCloud TalvoViewer::getVertices() { return impl->cloud; }
std::vector<float> TalvoViewer::getBounds() { return impl->getBounds(); }

std::uint64_t TalvoViewer::uploadCount() const { return impl->uploads; }

} // namespace Talvo
