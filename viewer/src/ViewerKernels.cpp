/*
 * Data-parallel kernels over a grid of points: an animated test pattern, the bounding box of a
 * cloud, and the triangle indices that join neighbouring points into a mesh. Each parallel step
 * writes only to its own point, row or cell, so the loops need no locks. Bounds are reduced in two
 * stages, per row in parallel and then over the rows on the host. The pattern's clock is separate
 * from the drawing: testPattern takes a time, and the caller reads and advances the shared one.
 */
#include <TalvoParallel/ParallelForEach.h>
#include <TalvoViewer/ViewerKernels.h>

#include <cmath>
#include <limits>

namespace Talvo::ViewerKernels {

namespace {

// One clock for the whole process, so patterns drawn by different viewers advance the same time.
float patternTime = 0.0f;

} // namespace

void testPattern(Points& points, float time)
{
    const Parallel::ArrayView<Point, 2> view(points);
    const int h = points.getExtent()[0];
    const int w = points.getExtent()[1];
    const float fh = float(h);
    const float fw = float(w);
    Parallel::parallelForEach(
        points.getAcceleratorView(), points.getExtent(), [=](const Parallel::Index<2>& index) noexcept {
            const float r = float(index[0]);
            const float c = float(index[1]);
            const float dc = c - fw / 2.0f;
            const float dr = r - fh / 2.0f;
            const float d = std::sqrt(dc * dc + dr * dr);
            Point& p = view[index];
            p.x = c / fw - 0.5f;
            p.y = r / fh - 0.5f;
            p.z = 0.1f * std::sin(0.01f * d + time);
            // Row and column stay below the extents, so green ends at 191 and blue at 255 and
            // neither carries into the next byte. At the last point of 1200 x 1920 the colour is
            // 0xFF40BFFF. Members of the point not assigned here keep their values.
            const std::uint32_t green = 64u + std::uint32_t(128.0f * r / fh);
            const std::uint32_t blue = 64u + std::uint32_t(192.0f * c / fw);
            p.rgba = 0xFF400000u | (green << 8) | blue;
        });
}

float testPatternTime() { return patternTime; }

void advanceTestPatternTime() { patternTime += kTestPatternTimeStep; }

std::array<float, 6> bounds(const Points& points)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const int h = points.getExtent()[0];
    const int w = points.getExtent()[1];
    Parallel::Array<float, 2> rows(h, 6, points.getAcceleratorView());
    const Parallel::ArrayView<float, 2> rowBounds(rows);
    Parallel::parallelForEach(rows.getAcceleratorView(), rows.getExtent(),
        [=](const Parallel::Index<2>& index) noexcept { rowBounds[index] = index[1] % 2 == 0 ? inf : -inf; });

    const Parallel::ArrayView<const Point, 2> view(points);
    Parallel::parallelForEach(
        rows.getAcceleratorView(), Parallel::Extent<1>(h), [=](const Parallel::Index<1>& row) noexcept {
            const int r = row[0];
            // The order is min x, max x, min y, max y, min z, max z. Starting from inverted
            // infinities lets the first valid value win both comparisons, and a row without valid
            // points leaves them as they are.
            float b[6] = {inf, -inf, inf, -inf, inf, -inf};
            for (int c = 0; c < w; ++c) {
                const Point& p = view(r, c);
                if (std::isnan(p.z))
                    continue;
                // NaN in x or y fails every comparison and leaves its bounds alone.
                if (p.x < b[0])
                    b[0] = p.x;
                if (p.x > b[1])
                    b[1] = p.x;
                if (p.y < b[2])
                    b[2] = p.y;
                if (p.y > b[3])
                    b[3] = p.y;
                if (p.z < b[4])
                    b[4] = p.z;
                if (p.z > b[5])
                    b[5] = p.z;
            }
            for (int k = 0; k < 6; ++k)
                rowBounds(r, k) = b[k];
        });

    std::vector<float> host(std::size_t(h) * 6);
    Parallel::copy(rows, host.begin());
    std::array<float, 6> result = {inf, -inf, inf, -inf, inf, -inf};
    for (int r = 0; r < h; ++r) {
        const float* b = host.data() + std::size_t(r) * 6;
        for (int k = 0; k < 6; k += 2) {
            // Even slots hold minima and odd ones maxima. A row that kept its infinities changes
            // nothing here, and if no point is valid the infinities are returned.
            result[k] = std::min(result[k], b[k]);
            result[k + 1] = std::max(result[k + 1], b[k + 1]);
        }
    }
    return result;
}

std::int64_t gridIndexCount(std::int32_t rows, std::int32_t cols)
{
    // A single row or column has no cells. Without this test a 0 x 0 grid would give 6, as both
    // factors are -1.
    if (rows < 2 || cols < 2)
        return 0;
    // The factors are widened before multiplying: 20000 x 20000 points need about 2.4 billion
    // indices, more than a signed 32-bit integer holds.
    return 6 * std::int64_t(rows - 1) * std::int64_t(cols - 1);
}

std::vector<std::uint32_t> gridIndices(std::int32_t rows, std::int32_t cols)
{
    std::vector<std::uint32_t> indices(std::size_t(gridIndexCount(rows, cols)));
    if (indices.empty())
        return indices;
    std::uint32_t* out = indices.data();
    const std::uint32_t w = std::uint32_t(cols);
    const std::int64_t cellsPerRow = cols - 1;
    Parallel::parallelForEach(Parallel::Accelerator().getDefaultView(), Parallel::Extent<2>(rows - 1, cols - 1),
        [=](const Parallel::Index<2>& cell) noexcept {
            const std::uint32_t topLeft = std::uint32_t(cell[0]) * w + std::uint32_t(cell[1]);
            const std::uint32_t topRight = topLeft + 1;
            const std::uint32_t bottomLeft = topLeft + w;
            const std::uint32_t bottomRight = bottomLeft + 1;
            // Six indices per cell give each cell a fixed place in the list. In a 2 x 3 grid cell
            // (0, 1) starts at 6 and writes 1, 5, 2, 5, 1, 4. Both triangles share the diagonal
            // and have the same winding.
            std::uint32_t* six = out + 6 * (std::int64_t(cell[0]) * cellsPerRow + cell[1]);
            six[0] = topLeft;
            six[1] = bottomRight;
            six[2] = topRight;
            six[3] = bottomRight;
            six[4] = topLeft;
            six[5] = bottomLeft;
        });
    return indices;
}

} // namespace Talvo::ViewerKernels
