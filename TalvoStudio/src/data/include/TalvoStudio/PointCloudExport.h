#pragma once

#include <TalvoCommon/PointCloud.h>

#include <string>

namespace Talvo {

// Point files written from a cloud, row by row. Numbers never follow the process locale.

// ASCII lines "x y z red green blue" (coordinates with one decimal), every point including
// invalid ones. False when the file cannot be opened or a write fails; a partly written file
// stays on disk.
bool exportXYZ(const std::string& fileName, const PointCloud& cloud);

// Binary little-endian PLY with float x, y, z and uchar red, green, blue. Unordered: only the
// points whose z is not NaN. Ordered: every point, those with NaN z as (0, 0, 0) with their
// colour. False when the file cannot be opened or a write fails.
bool exportPLY(const std::string& fileName, const PointCloud& cloud, bool unordered);

// Binary PCD 0.7, every point (HEIGHT 1), rgb as the word 0x01RRGGBB. IOException
// "Could not write PCD file: <name>" when the file cannot be opened or written.
void exportPCD(const std::string& fileName, const PointCloud& cloud);

} // namespace Talvo
