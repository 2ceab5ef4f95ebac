#pragma once

// Exposure fusion of the colours of several point clouds of one scene on their compute device:
// per-pixel weights from local contrast and colour saturation, normalised to sum to one, and a
// Laplacian-pyramid blend of the colours under Gaussian pyramids of the weights.

#include <TalvoCommon/Point.h>
#include <TalvoParallel/Array.h>

#include <functional>
#include <vector>

namespace Talvo::HDR::Detail {

// Where one level of an image pyramid lies in the pyramid's array.
struct PyramidLevel {
    int row = 0;
    int col = 0;
    int rows = 0;
    int cols = 0;
};

// The levels 0 ... top of the pyramid of a rows x cols image: top = trunc(log(min) / log(2)) in
// single precision, level l of ceil(rows * 0.5^l) x ceil(cols * 0.5^l) elements, level 0 at the
// array's origin and the others stacked in column `cols`.
struct PyramidGeometry {
    int top = 0;
    std::vector<PyramidLevel> levels;
    int arrayRows = 0;
    int arrayCols = 0;
};
PyramidGeometry pyramidGeometry(int rows, int cols);

// A new rows x cols cloud on the first input's view whose colours are the fusion of the
// inputs' colours (alpha 255); its other fields keep their initial values. The inputs are only
// read. std::runtime_error "Need at least two point clouds to combine", "All images must have
// the same size" or "All images must be stored on the same accelerator" before any work.
Parallel::Array<Point, 2> combinePointClouds(const std::vector<Parallel::ArrayView<Point, 2>>& clouds);

// Called by the fusion once for each row of the result from a pass that reads that row of every
// input, so that a caller can fill the row's fields other than the colour while the inputs' row
// is in cache: the row's index and the `cols` points to write, which may be a staging row that
// the fusion copies into the result afterwards, so the finish writes them and reads none. Rows
// come in any order, several at once; the colour of a point may be written before or after.
using RowFinish = std::function<void(int row, Point* points)>;

// As above, with `finish` called for every row of the result. The result's fields other than
// the colour are then left to `finish`: they hold no value until it writes them, so it must
// write every one of them.
Parallel::Array<Point, 2> combinePointClouds(
    const std::vector<Parallel::ArrayView<Point, 2>>& clouds, const RowFinish& finish);

} // namespace Talvo::HDR::Detail
