#pragma once

// The triangulation of one row of decoded codes, shared by the calibration's own pass over a
// cloud and by decodes that triangulate every row as soon as they have decoded it, so that both
// compute the same points.

#include "LensDistortion.h"
#include "RayMidpoint.h"
#include "measurement/KernelMath.h"

#include <TalvoCommon/Point.h>
#include <TalvoParallel/Array.h>
#include <TalvoParallel/KernelLevel.h>

#include <opencv2/core/matx.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Talvo::Kernels {

// Half the chord of the distorted epipolar curve that gives a column its row, in projector pixels.
inline constexpr float kChordHalfWidth = 15.0f;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Intrinsics {
    float fx, cx, fy, cy;

    static Intrinsics of(const cv::Matx33f& k) { return {k(0, 0), k(0, 2), k(1, 1), k(1, 2)}; }
};

// Read access to an undistortion table.
struct TableView {
    const float* data;
    int rows;
    int cols;

    explicit TableView(const Parallel::Array<float, 3>& table)
        : data(table.data()), rows(table.getExtent()[0]), cols(table.getExtent()[1])
    {
    }

    const float* at(int row, int col) const noexcept { return data + 2 * (std::int64_t(row) * cols + col); }
};

// The per-dispatch constants of the triangulation kernels.
struct Triangulation {
    Intrinsics camera;
    Intrinsics projector;
    Lens::Coefficients projectorDistortion;
    cv::Matx33f rotation;
    Rays::Vec3 translation;
    cv::Matx33f fundamental;
    float width;
    float height;
    TableView cameraTable;
    TableView projectorTable;
    // Code to projector pixel: (code - start) / (end - start) * span, per stripe set.
    float columnStart, columnEnd, columnSpan;
    float rowStart, rowEnd, rowSpan;
    // Both stripe directions decoded; otherwise the row comes from the epipolar curve.
    bool bidirectional;

    float column(float code) const noexcept { return (code - columnStart) / (columnEnd - columnStart) * columnSpan; }
    float row(float code) const noexcept { return (code - rowStart) / (rowEnd - rowStart) * rowSpan; }

    // The distorted projector pixel of the ideal pixel (x, m * x + q).
    void distortedOnLine(float x, float m, float q, float& xd, float& yd) const noexcept
    {
        const float xn = (x - projector.cx) / projector.fx;
        const float yn = (m * x + q - projector.cy) / projector.fy;
        Lens::distort(projectorDistortion, xn, yn, xd, yd);
        xd = xd * projector.fx + projector.cx;
        yd = yd * projector.fy + projector.cy;
    }
};

// Pixels of one block of a row: small enough that the block's arrays stay in the first- and
// second-level caches, large enough that the vector loops run long and that each block's set-up,
// the constants spread into vector registers, costs little (at 128 the passes took 6 to 20 % longer).
constexpr int kRowBlock = 512;

// Where the bilinear lookup of one point reads the projector table: the first element and the
// steps to the next column and row (0 where the coordinate lies on one), with its weights.
struct TableTaps {
    std::int32_t first[kRowBlock];
    std::int32_t columnStep[kRowBlock];
    std::int32_t rowStep[kRowBlock];
    float wx0[kRowBlock], wx1[kRowBlock], wy0[kRowBlock], wy1[kRowBlock];

    // The taps of point j at (x, y), clamped to the table, so that the coordinates are not
    // negative and truncation is their floor; a coordinate on an integer reads that column or
    // row alone, exactly. The coordinates must not be NaN.
    void set(int j, const TableView& table, float x, float y) noexcept
    {
        const float right = float(table.cols - 1), bottom = float(table.rows - 1);
        const float xl = pick(x > 0.0f, x, 0.0f), yl = pick(y > 0.0f, y, 0.0f);
        const float xc = pick(xl < right, xl, right), yc = pick(yl < bottom, yl, bottom);
        const float x0 = float(int(xc)), y0 = float(int(yc));
        const float x0Next = x0 + 1.0f, y0Next = y0 + 1.0f;
        const bool acrossColumns = xc > x0;
        const bool acrossRows = yc > y0;
        const float x1 = pick(acrossColumns, x0Next, x0), y1 = pick(acrossRows, y0Next, y0);
        const float toRight = x1 - xc, fromLeft = xc - x0, toBottom = y1 - yc, fromTop = yc - y0;
        first[j] = 2 * (int(y0) * table.cols + int(x0));
        columnStep[j] = acrossColumns ? 2 : 0;
        rowStep[j] = acrossRows ? 2 * table.cols : 0;
        wx0[j] = pick(acrossColumns, toRight, 1.0f);
        wx1[j] = pick(acrossColumns, fromLeft, 0.0f);
        wy0[j] = pick(acrossRows, toBottom, 1.0f);
        wy1[j] = pick(acrossRows, fromTop, 0.0f);
    }

    // The bilinear interpolation between the four table elements around each of points [0, n):
    // the elements are gathered into arrays first, so that the arithmetic runs as a vector loop.
    // The two elements of a table row that a point reads lie side by side: between two columns
    // they are one 16-byte load, on a column one 8-byte load taken twice.
    void read(int n, const float* table, float* xn, float* yn) const noexcept
    {
        float top[4 * kRowBlock], bottom[4 * kRowBlock];
        for (int j = 0; j < n; ++j) {
            const float* p00 = table + first[j];
            const float* p10 = p00 + rowStep[j];
            if (columnStep[j] != 0) {
                std::memcpy(top + 4 * j, p00, 4 * sizeof(float));
                std::memcpy(bottom + 4 * j, p10, 4 * sizeof(float));
            } else {
                std::memcpy(top + 4 * j, p00, 2 * sizeof(float));
                std::memcpy(top + 4 * j + 2, p00, 2 * sizeof(float));
                std::memcpy(bottom + 4 * j, p10, 2 * sizeof(float));
                std::memcpy(bottom + 4 * j + 2, p10, 2 * sizeof(float));
            }
        }
        for (int j = 0; j < n; ++j) {
            const float a0 = top[4 * j], a1 = top[4 * j + 1], b0 = top[4 * j + 2], b1 = top[4 * j + 3];
            const float c0 = bottom[4 * j], c1 = bottom[4 * j + 1], d0 = bottom[4 * j + 2], d1 = bottom[4 * j + 3];
            const float top0 = a0 * wx0[j] + b0 * wx1[j];
            const float top1 = a1 * wx0[j] + b1 * wx1[j];
            const float bottom0 = c0 * wx0[j] + d0 * wx1[j];
            const float bottom1 = c1 * wx0[j] + d1 * wx1[j];
            xn[j] = top0 * wy0[j] + bottom0 * wy1[j];
            yn[j] = top1 * wy0[j] + bottom1 * wy1[j];
        }
    }
};

// The points of pixels [c0, c0 + n) of row r (n <= kRowBlock) from their decoded codes, in three
// loops: the per-pixel arithmetic up to the projector pixel, which vectorises; the lookups in the
// projector table, which are gathers; the triangulation, which vectorises again. A valid point
// gets the triangulated point; any other keeps its projector pixel in x and y and gets z = NaN.
// The outputs may be the code arrays. The cloud has the camera table's extent, so the camera ray
// of a point is the table element of its own pixel.
TALVO_KERNEL_INLINE void triangulateBlock(const Triangulation& k, int r, int c0, int n, const float* codeX, const float* codeY,
    float* x, float* y, float* z) noexcept
{
    const float* const ray = k.cameraTable.at(r, c0);
    TableTaps taps;
    float xs[kRowBlock], ys[kRowBlock], valid[kRowBlock];
    if (k.bidirectional) {
        for (int j = 0; j < n; ++j) {
            const float xp = k.column(codeX[j]);
            const float yp = k.row(codeY[j]);
            const bool ok = (xp >= 0.0f) & (xp <= k.width) & (yp >= 0.0f) & (yp <= k.height);
            xs[j] = xp;
            ys[j] = yp;
            valid[j] = pick(ok, 1.0f, 0.0f);
            // Where a point is not triangulated its projector pixel may be NaN or far
            // outside the table: the lookup then reads pixel (0, 0).
            taps.set(j, k.projectorTable, pick(ok, xp, 0.0f), pick(ok, yp, 0.0f));
        }
    } else {
        // Vertical stripes only: the row is where the chord of the distorted epipolar curve,
        // between two points 30 projector pixels apart, crosses the decoded column.
        for (int j = 0; j < n; ++j) {
            const float xp = k.column(codeX[j]);
            const bool inColumns = (xp >= 0.0f) & (xp <= k.width);
            const float u = ray[2 * j] * k.camera.fx + k.camera.cx;
            const float v = ray[2 * j + 1] * k.camera.fy + k.camera.cy;
            const cv::Matx33f& f = k.fundamental;
            const float la = f(0, 0) * u + f(0, 1) * v + f(0, 2);
            const float lb = f(1, 0) * u + f(1, 1) * v + f(1, 2);
            const float lc = f(2, 0) * u + f(2, 1) * v + f(2, 2);
            // A vertical epipolar line gives no row for the column: the point is invalid.
            const bool hasRow = inColumns & (lb != 0.0f);
            const float m = -la / lb;
            const float q = -lc / lb;
            float x1, y1, x2, y2;
            k.distortedOnLine(xp - kChordHalfWidth, m, q, x1, y1);
            k.distortedOnLine(xp + kChordHalfWidth, m, q, x2, y2);
            const float slope = (y2 - y1) / (x2 - x1);
            const float row = (y1 - slope * x1) + slope * xp;
            const bool ok = hasRow & (row >= 0.0f) & (row <= k.height);
            xs[j] = xp;
            ys[j] = pick(hasRow, row, codeY[j]);
            valid[j] = pick(ok, 1.0f, 0.0f);
            taps.set(j, k.projectorTable, pick(ok, xp, 0.0f), pick(ok, row, 0.0f));
        }
    }
    float xn[kRowBlock], yn[kRowBlock];
    taps.read(n, k.projectorTable.data, xn, yn);
    const cv::Matx33f& rm = k.rotation;
    for (int j = 0; j < n; ++j) {
        const Rays::Vec3 dp{rm(0, 0) * xn[j] + rm(0, 1) * yn[j] + rm(0, 2),
            rm(1, 0) * xn[j] + rm(1, 1) * yn[j] + rm(1, 2), rm(2, 0) * xn[j] + rm(2, 1) * yn[j] + rm(2, 2)};
        const Rays::Vec3 point = Rays::rayMidpoint({ray[2 * j], ray[2 * j + 1], 1.0f}, k.translation, dp);
        const bool ok = valid[j] != 0.0f;
        x[j] = pick(ok, point.x, xs[j]);
        y[j] = pick(ok, point.y, ys[j]);
        z[j] = pick(ok, point.z, kNaN);
    }
}

// The points of one row of the cloud (row `r`, `cols` points from `points`), block by block: the
// decoded codes are read into arrays first and the points written back from arrays, since g++
// does not vectorise loads and stores of one field of the 20-byte points.
TALVO_KERNEL_INLINE void triangulateRow(const Triangulation& k, Point* points, int r, int cols) noexcept
{
    for (int c0 = 0; c0 < cols; c0 += kRowBlock) {
        const int n = std::min(kRowBlock, cols - c0);
        Point* const p = points + c0;
        float x[kRowBlock], y[kRowBlock], z[kRowBlock];
        for (int j = 0; j < n; ++j) {
            x[j] = p[j].x;
            y[j] = p[j].y;
        }
        triangulateBlock(k, r, c0, n, x, y, x, y, z);
        for (int j = 0; j < n; ++j) {
            p[j].x = x[j];
            p[j].y = y[j];
            p[j].z = z[j];
        }
    }
}

} // namespace Talvo::Kernels
