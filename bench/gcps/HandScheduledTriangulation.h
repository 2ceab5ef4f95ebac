#pragma once

// The uni-directional triangulation of a row written by hand for AVX-512, to measure how far the
// kernels written for the vectoriser are from what the processor can do with the same
// arithmetic: `ways` groups of 16 points in flight at once, so that the long dependency chain of
// a point does not leave the vector units waiting. With `lookup` the projector table is read
// through a window of its rows held in registers, and the points are those of
// Kernels::triangulateBlock, byte for byte; without it the table lookup is left out (its
// weights stand in for the ray), which bounds the cost of the arithmetic alone.

#include "Triangulation.h"

namespace Talvo::Bench {

// Whether this processor runs the hand-written code.
bool handScheduledTriangulationRuns();

// Points [0, cols) of row r from their codes, as Kernels::triangulateBlock computes them; `ways`
// is 1, 2 or 4.
void handScheduledTriangulateRow(const Kernels::Triangulation& k, int r, int cols, const float* codeX,
    const float* codeY, float* x, float* y, float* z, int ways, bool lookup);

} // namespace Talvo::Bench
