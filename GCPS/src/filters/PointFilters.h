#pragma once

// Kernels that remove unreliable points from a cloud in place, on the cloud's device: a removed
// point gets the quiet NaN in x, y and z and keeps its contrast and colour. They take no lock;
// the measurement's filter operations hold the cloud's lock around them.

#include <TalvoCommon/Point.h>
#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/Array.h>

#include <cstdint>

namespace Talvo::Filters {

// The filters a capture runs on its points, in this order: the outlier filter when `outliers`,
// the border bands, and the depth-and-contrast filter when `depthAndContrast`.
struct PointFilterSettings {
    // Removes every point of the first rows - 1 rows and cols - 1 columns whose lower or right
    // neighbour is farther than `outlierThreshold` away or not measured.
    bool outliers = false;
    float outlierThreshold = 0.0f;
    // Removes the bands top, bottom, left and right of the cloud, each limited to the cloud.
    std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
    // Keeps a point only when contrast >= contrastThreshold, z >= minZ and not z > maxZ: a NaN
    // contrast or z removes it, and so does the negative contrast of a saturated pixel unless
    // the threshold is below it.
    bool depthAndContrast = false;
    float minZ = 0.0f, maxZ = 0.0f, contrastThreshold = 0.0f;
};

// Runs the filters of `settings` in one pass over the cloud, with the result of running them
// one after the other. Every outlier decision is taken from the cloud as it was before the pass,
// so the result does not depend on the order in which points are visited; `keep` (one byte
// per point, of the cloud's extent) holds the decisions that must wait for a neighbour to be
// read. It is needed only with `outliers`.
void filterPoints(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const Parallel::ArrayView<std::uint8_t, 2>* keep, const PointFilterSettings& settings);

// Removes the border bands only, touching no other point; the side bands lie between the top
// and the bottom band.
void invalidateBorders(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right);

// The scratch of the reflection filter for a rows x cols cloud: values, predecessor and
// sequence of rows x cols elements, tails of (rows + 1) x (cols + 1), and the per-pixel vote
// count `mask` (rows x cols, row-major like the cloud). Line k of length L uses elements
// k * L ... of the first three and k * (L + 1) ... of tails, so a column's scratch is
// contiguous too.
struct ReflectionScratch {
    float* values;
    std::int32_t* predecessor;
    std::int32_t* tails;
    std::int32_t* sequence;
    std::int32_t* mask;
};

// Each analysis keeps the points of a line whose coordinates form its longest strictly
// increasing subsequence (negated first when `descending`). Flat stretches count as increasing:
// a value equal to, or less than 0.0001 below, the highest so far raises itself and the rest of
// the line by 0.000101.
//
// One analysis per column on the points' y: afterwards the mask holds 1 for every point its
// column kept and 0 for the others.
void analyzeColumnReflections(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const ReflectionScratch& scratch, bool descending);
// One analysis per row on the points' x, which then removes every point of the row that fewer
// than `required` analyses kept: its row's and, with `withColumnVotes`, its column's from the
// mask. The mask afterwards holds each point's votes.
void filterRowReflections(const Parallel::AcceleratorView& view, const Parallel::ArrayView<Point, 2>& cloud,
    const ReflectionScratch& scratch, bool descending, bool withColumnVotes, std::int32_t required);

} // namespace Talvo::Filters
