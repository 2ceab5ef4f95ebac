#pragma once

#include <TalvoCommon/Point.h>
#include <TalvoViewer/Export.h>
#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/Array.h>

#include <array>
#include <cstdint>
#include <vector>

// What the viewer computes on the compute device: the test pattern, the cloud's bounds and the
// grid's triangle list.
namespace Talvo::ViewerKernels {

using Points = Parallel::Array<Point, 2>;

// Writes x, y, z and the colour of every grid node at the given time; the contrast stays.
TALVO_VIEWER_API void testPattern(Points& points, float time);

// The time the next test pattern is drawn at, shared by all viewers of the process (GUI
// threads only), and its step after each pattern.
TALVO_VIEWER_API float testPatternTime();
TALVO_VIEWER_API void advanceTestPatternTime();
inline constexpr float kTestPatternTimeStep = 0.2f;

// Per row on the device, then over the rows on the host; points with a NaN z do not count.
TALVO_VIEWER_API std::array<float, 6> bounds(const Points& points);

// Two triangles per grid cell, cells in row-major order: (r, c), (r+1, c+1), (r, c+1) and
// (r+1, c+1), (r, c), (r+1, c). Empty for a grid without cells.
TALVO_VIEWER_API std::vector<std::uint32_t> gridIndices(std::int32_t rows, std::int32_t cols);
// 6 (rows - 1) (cols - 1), or 0 without cells.
TALVO_VIEWER_API std::int64_t gridIndexCount(std::int32_t rows, std::int32_t cols);

} // namespace Talvo::ViewerKernels
