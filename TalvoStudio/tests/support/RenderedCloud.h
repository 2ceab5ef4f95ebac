#pragma once

#include <TalvoCommon/PointCloud.h>

#include <string>

namespace Talvo::Testing {

// The cloud the camera would measure of a sphere before a tilted plane, seen by the synthetic
// rig: organised rows x cols, the scene's colours, a contrast that varies over the image, and
// NaN points where the projector lights nothing.
PointCloud renderedCloud(int rows, int cols);

// The rendered cloud as a TDF frame file.
void saveRenderedFrame(const std::string& path, int rows, int cols);

} // namespace Talvo::Testing
