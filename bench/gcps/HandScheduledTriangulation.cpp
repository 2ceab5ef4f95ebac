/*
 * Triangulates one camera row of projector codes into x, y and z with AVX-512 intrinsics, working
 * on one, two or four vectors of 16 points side by side. The entry point at the end picks an
 * instance of row, which steps along the points with group and gives the remainder to
 * Kernels::triangulateBlock. Within group, lookUp interpolates the projector ray from the table,
 * or a variant without table reads puts sums of the weights in its place. The benchmark compares
 * the lookup variant with the system's points byte by byte, so the order of the float operations
 * is part of the result. Callers must check handScheduledTriangulationRuns first.
 */
#include "HandScheduledTriangulation.h"

#include <TalvoParallel/CpuLevel.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

// g++ 12 takes the undefined first operand of some AVX-512 conversions for an uninitialised read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace Talvo::Bench {
namespace {

// The target attribute allows these intrinsics whatever instruction set the rest of the file is
// built for. GCC can force the inlining only if the caller's target covers this one, so the list
// on row has to include every feature named here.
#define TALVO_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,bmi2"), always_inline)) inline

// `N` vectors of 16 floats, and their 16-bit masks: every operation is issued for all of them
// side by side.
template <int N> struct F {
    __m512 v[N];
};
template <int N> struct M {
    // Bit l of m[i] belongs to lane l of v[i], which is point 16 * i + l of the group.
    __mmask16 m[N];
};

template <int N> TALVO_AVX512 F<N> all(float s)
{
    F<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = _mm512_set1_ps(s);
    return r;
}

// Defines each operator for vector with vector, vector with float and float with vector, so the
// formulas below read like scalar code. The float forms spread the number over all lanes first.
#define TALVO_BINARY(op, intrinsic)                                                                                    \
    template <int N> TALVO_AVX512 F<N> op(F<N> a, F<N> b)                                                              \
    {                                                                                                                  \
        for (int i = 0; i < N; ++i)                                                                                    \
            a.v[i] = intrinsic(a.v[i], b.v[i]);                                                                        \
        return a;                                                                                                      \
    }                                                                                                                  \
    template <int N> TALVO_AVX512 F<N> op(F<N> a, float b) { return op(a, all<N>(b)); }                                \
    template <int N> TALVO_AVX512 F<N> op(float a, F<N> b) { return op(all<N>(a), b); }
TALVO_BINARY(operator+, _mm512_add_ps)
TALVO_BINARY(operator-, _mm512_sub_ps)
TALVO_BINARY(operator*, _mm512_mul_ps)
TALVO_BINARY(operator/, _mm512_div_ps)
#undef TALVO_BINARY

#define TALVO_COMPARE(op, predicate)                                                                                   \
    template <int N> TALVO_AVX512 M<N> op(F<N> a, F<N> b)                                                              \
    {                                                                                                                  \
        M<N> r;                                                                                                        \
        for (int i = 0; i < N; ++i)                                                                                    \
            r.m[i] = _mm512_cmp_ps_mask(a.v[i], b.v[i], predicate);                                                    \
        return r;                                                                                                      \
    }                                                                                                                  \
    template <int N> TALVO_AVX512 M<N> op(F<N> a, float b) { return op(a, all<N>(b)); }
TALVO_COMPARE(operator>=, _CMP_GE_OQ)
TALVO_COMPARE(operator<=, _CMP_LE_OQ)
TALVO_COMPARE(operator>, _CMP_GT_OQ)
TALVO_COMPARE(operator<, _CMP_LT_OQ)
TALVO_COMPARE(operator!=, _CMP_NEQ_UQ)
#undef TALVO_COMPARE

template <int N> TALVO_AVX512 M<N> operator&(M<N> a, M<N> b)
{
    for (int i = 0; i < N; ++i)
        a.m[i] &= b.m[i];
    return a;
}
// condition ? whenTrue : whenFalse, lane by lane.
template <int N> TALVO_AVX512 F<N> pick(M<N> condition, F<N> whenTrue, F<N> whenFalse)
{
    // The blend takes its second vector where the mask bit is set, which is why whenFalse is
    // passed first.
    F<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = _mm512_mask_blend_ps(condition.m[i], whenFalse.v[i], whenTrue.v[i]);
    return r;
}
template <int N> TALVO_AVX512 F<N> pick(M<N> condition, F<N> whenTrue, float whenFalse)
{
    return pick(condition, whenTrue, all<N>(whenFalse));
}
template <int N> TALVO_AVX512 F<N> load(const float* p)
{
    // Needs 16 * N readable floats at p, with no alignment required.
    F<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = _mm512_loadu_ps(p + 16 * i);
    return r;
}
template <int N> TALVO_AVX512 void store(float* p, F<N> a)
{
    for (int i = 0; i < N; ++i)
        _mm512_storeu_ps(p + 16 * i, a.v[i]);
}

// The elements of the 16 columns from `column` of the table rows from `row`, three rows, with x
// and y apart; the lanes' elements are picked from them by permutes. A lane whose element lies
// outside them sends the group to the lane-by-lane reads.
struct TableWindow {
    // x[i] and y[i] hold the two values of each element in window row i. Three rows are enough for
    // lanes whose upper elements lie in window row 0 or 1, since their lower ones then lie in row
    // 2 at most.
    __m512 x[3], y[3];
};

// The four table elements of every lane of a group of 16 points and their bilinear weights: the
// ray of the projector pixel, as TableTaps::read computes it.
TALVO_AVX512 void lookUp(const Kernels::TableView& table, __mmask16 valid, __m512i x0, __m512i y0,
    __mmask16 acrossColumns, __mmask16 acrossRows, __m512 wx0, __m512 wx1, __m512 wy0, __m512 wy1, __m512& xn,
    __m512& yn)
{
    const int cols = table.cols, rows = table.rows;
    const __m512i one = _mm512_set1_epi32(1);
    // Along a camera row the points move over a few projector columns and at most two rows: the
    // window starts at the smaller corner of the first and last lanes, or of every lane that is
    // triangulated where some are not; the others read any element and are not used.
    int column, row;
    // With every lane valid, the two end lanes stand in for a minimum over all 16. If a lane
    // between them lies outside the window, the inWindow test notices and the slower path is
    // taken, so the guess affects only speed.
    if (valid == 0xFFFF) {
        alignas(64) std::int32_t xs[16], ys[16];
        _mm512_store_si512(xs, x0);
        _mm512_store_si512(ys, y0);
        column = std::min(xs[0], xs[15]);
        row = std::min(ys[0], ys[15]);
    } else {
        column = valid ? _mm512_mask_reduce_min_epi32(valid, x0) : 0;
        row = valid ? _mm512_mask_reduce_min_epi32(valid, y0) : 0;
    }
    // Keeps 16 whole columns inside the table: with 912 columns the window starts at column 896 at
    // the latest.
    column = std::min(column, cols - 16);
    // Lanes that are not valid are moved to the window's corner, so they cannot make the window
    // test fail.
    x0 = _mm512_mask_mov_epi32(_mm512_set1_epi32(column), valid, x0);
    y0 = _mm512_mask_mov_epi32(_mm512_set1_epi32(row), valid, y0);
    const __m512i left = _mm512_sub_epi32(x0, _mm512_set1_epi32(column));
    // The right neighbour is one further only where the lane interpolates across columns;
    // elsewhere it is the left element again, which avoids a step past the last column.
    const __m512i right = _mm512_mask_add_epi32(left, acrossColumns, left, one);
    const __m512i top = _mm512_sub_epi32(y0, _mm512_set1_epi32(row));
    const __m512i bottom = _mm512_mask_add_epi32(top, acrossRows, top, one);
    // The unsigned comparisons also catch negative offsets: a lane one column left of the window
    // has offset -1, which reads as 4294967295 and exceeds 15. The row test makes sure that all
    // three window rows exist.
    const bool inWindow = column >= 0 && row + 2 <= rows - 1
        && (_mm512_cmpgt_epu32_mask(left, _mm512_set1_epi32(15)) | _mm512_cmpgt_epu32_mask(right, _mm512_set1_epi32(15))
               | _mm512_cmpgt_epu32_mask(top, one))
            == 0;
    __m512 a0, a1, b0, b1, c0, c1, d0, d1;
    if (inWindow) {
        // The intrinsic lists its highest lane first, so lane 0 takes float 0 and lane 15 takes
        // float 30. Indices from 16 up select from the second vector.
        const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i odd = _mm512_add_epi32(even, one);
        TableWindow w;
        for (int i = 0; i < 3; ++i) {
            const float* p = table.at(row + i, column);
            const __m512 low = _mm512_loadu_ps(p), high = _mm512_loadu_ps(p + 16);
            w.x[i] = _mm512_permutex2var_ps(low, even, high);
            w.y[i] = _mm512_permutex2var_ps(low, odd, high);
        }
        // Lanes of rows 0 and 1 of the window, then of rows 1 and 2 for the lower elements.
        const __m512i upperA = _mm512_add_epi32(left, _mm512_slli_epi32(top, 4));
        // In a permute index the low four bits choose the lane and the next bit chooses the
        // vector. Offset 5 in window row 1 gives 5 + 16 = 21, which is lane 5 of the second
        // vector.
        const __m512i upperB = _mm512_add_epi32(right, _mm512_slli_epi32(top, 4));
        a0 = _mm512_permutex2var_ps(w.x[0], upperA, w.x[1]);
        a1 = _mm512_permutex2var_ps(w.y[0], upperA, w.y[1]);
        b0 = _mm512_permutex2var_ps(w.x[0], upperB, w.x[1]);
        b1 = _mm512_permutex2var_ps(w.y[0], upperB, w.y[1]);
        // Where bottom is 0 the lower elements are the upper ones, so the blends below reuse a and
        // b. Their permute index comes out negative, but the permute uses only its low five bits
        // and the blend drops the result.
        const __mmask16 below = _mm512_cmpgt_epi32_mask(bottom, _mm512_setzero_si512());
        const __m512i lowerRow = _mm512_slli_epi32(_mm512_sub_epi32(bottom, one), 4);
        const __m512i lowerA = _mm512_add_epi32(left, lowerRow), lowerB = _mm512_add_epi32(right, lowerRow);
        c0 = _mm512_mask_blend_ps(below, a0, _mm512_permutex2var_ps(w.x[1], lowerA, w.x[2]));
        c1 = _mm512_mask_blend_ps(below, a1, _mm512_permutex2var_ps(w.y[1], lowerA, w.y[2]));
        d0 = _mm512_mask_blend_ps(below, b0, _mm512_permutex2var_ps(w.x[1], lowerB, w.x[2]));
        d1 = _mm512_mask_blend_ps(below, b1, _mm512_permutex2var_ps(w.y[1], lowerB, w.y[2]));
    } else {
        alignas(64) std::int32_t xs[16], ys[16];
        alignas(64) float e[8][16];
        _mm512_store_si512(xs, x0);
        _mm512_store_si512(ys, y0);
        for (int l = 0; l < 16; ++l) {
            // A step of 0 makes the neighbour the same element, so no read goes beyond the last
            // column or row on its account.
            const int dx = (acrossColumns >> l) & 1, dy = (acrossRows >> l) & 1;
            const float* p00 = table.at(ys[l], xs[l]);
            const float* p01 = table.at(ys[l], xs[l] + dx);
            const float* p10 = table.at(ys[l] + dy, xs[l]);
            const float* p11 = table.at(ys[l] + dy, xs[l] + dx);
            e[0][l] = p00[0], e[1][l] = p00[1], e[2][l] = p01[0], e[3][l] = p01[1];
            e[4][l] = p10[0], e[5][l] = p10[1], e[6][l] = p11[0], e[7][l] = p11[1];
        }
        a0 = _mm512_load_ps(e[0]), a1 = _mm512_load_ps(e[1]), b0 = _mm512_load_ps(e[2]), b1 = _mm512_load_ps(e[3]);
        c0 = _mm512_load_ps(e[4]), c1 = _mm512_load_ps(e[5]), d0 = _mm512_load_ps(e[6]), d1 = _mm512_load_ps(e[7]);
    }
    // Interpolates along the columns first and then between the rows. With wx0 = 0.75 and wx1 =
    // 0.25, elements 4 and 8 give 3 + 2 = 5.
    const __m512 top0 = _mm512_add_ps(_mm512_mul_ps(a0, wx0), _mm512_mul_ps(b0, wx1));
    const __m512 top1 = _mm512_add_ps(_mm512_mul_ps(a1, wx0), _mm512_mul_ps(b1, wx1));
    const __m512 bottom0 = _mm512_add_ps(_mm512_mul_ps(c0, wx0), _mm512_mul_ps(d0, wx1));
    const __m512 bottom1 = _mm512_add_ps(_mm512_mul_ps(c1, wx0), _mm512_mul_ps(d1, wx1));
    xn = _mm512_add_ps(_mm512_mul_ps(top0, wy0), _mm512_mul_ps(bottom0, wy1));
    yn = _mm512_add_ps(_mm512_mul_ps(top1, wy0), _mm512_mul_ps(bottom1, wy1));
}

// Triangulation::distortedOnLine.
template <int N>
TALVO_AVX512 void distortedOnLine(const Kernels::Triangulation& k, F<N> x, F<N> m, F<N> q, F<N>& xd, F<N>& yd)
{
    const Lens::Coefficients& d = k.projectorDistortion;
    const Kernels::Intrinsics& p = k.projector;
    // Takes the point at column x of the line y = m * x + q to normalised coordinates, applies the
    // radial and tangential lens terms there, and returns to pixels. With all coefficients zero
    // the point comes back unchanged, apart from rounding.
    const F<N> xn = (x - p.cx) / p.fx;
    const F<N> yn = (m * x + q - p.cy) / p.fy;
    const F<N> r2 = xn * xn + yn * yn;
    const F<N> r4 = r2 * r2;
    const F<N> radial = 1.0f + d.k1 * r2 + d.k2 * r4 + d.k3 * r4 * r2;
    const F<N> xl = xn * radial + 2.0f * d.p1 * xn * yn + d.p2 * (r2 + 2.0f * xn * xn);
    const F<N> yl = yn * radial + d.p1 * (r2 + 2.0f * yn * yn) + 2.0f * d.p2 * xn * yn;
    xd = xl * p.fx + p.cx;
    yd = yl * p.fy + p.cy;
}

// 16 N points from point j of a block, in the order of operations of Kernels::triangulateBlock.
template <int N, bool Lookup>
TALVO_AVX512 void group(const Kernels::Triangulation& k, const float* ray, const float* codeX, const float* codeY,
    float* xOut, float* yOut, float* zOut, int j)
{
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    // Maps the code range onto projector columns: with start 10, end 110 and span 200, code 60
    // gives 50 / 100 * 200 = 100.
    const F<N> xp = (load<N>(codeX + j) - k.columnStart) / (k.columnEnd - k.columnStart) * k.columnSpan;
    // These comparisons are false for NaN, so a point with a NaN code fails here and ends with
    // kNaN in z.
    const M<N> inColumns = (xp >= 0.0f) & (xp <= k.width);
    F<N> rx, ry;
    for (int i = 0; i < N; ++i) {
        const __m512 low = _mm512_loadu_ps(ray + 2 * (j + 16 * i)), high = _mm512_loadu_ps(ray + 2 * (j + 16 * i) + 16);
        rx.v[i] = _mm512_permutex2var_ps(low, even, high);
        ry.v[i] = _mm512_permutex2var_ps(low, odd, high);
    }
    // Projects the camera ray back to pixel coordinates without distortion, as the fundamental
    // matrix needs them.
    const F<N> u = rx * k.camera.fx + k.camera.cx, v = ry * k.camera.fy + k.camera.cy;
    const cv::Matx33f& f = k.fundamental;
    // The matrix times (u, v, 1) gives the epipolar line la * x + lb * y + lc = 0 in the projector
    // image, on which the matching point must lie.
    const F<N> la = f(0, 0) * u + f(0, 1) * v + f(0, 2);
    const F<N> lb = f(1, 0) * u + f(1, 1) * v + f(1, 2);
    const F<N> lc = f(2, 0) * u + f(2, 1) * v + f(2, 2);
    // A line with lb = 0 is vertical and has no single row for a column. The divisions below still
    // run in those lanes, but this mask discards their results.
    const M<N> hasRow = inColumns & (lb != 0.0f);
    const F<N> m = (0.0f - la) / lb, q = (0.0f - lc) / lb;
    F<N> x1, y1, x2, y2;
    // Lens distortion bends the line, so it is replaced near xp by the chord through two distorted
    // points, one on each side. The projector row is that chord's value at xp.
    distortedOnLine(k, xp - Kernels::kChordHalfWidth, m, q, x1, y1);
    distortedOnLine(k, xp + Kernels::kChordHalfWidth, m, q, x2, y2);
    const F<N> slope = (y2 - y1) / (x2 - x1);
    const F<N> row = (y1 - slope * x1) + slope * xp;
    const M<N> ok = hasRow & (row >= 0.0f) & (row <= k.height);
    // The y written for points that are not triangulated: the computed row where the line has one,
    // even if it is outside the image, and otherwise the incoming code.
    const F<N> ys = pick(hasRow, row, load<N>(codeY + j));
    // The taps of TableTaps::set.
    const float right = float(k.projectorTable.cols - 1), bottom = float(k.projectorTable.rows - 1);
    // Failed lanes become 0 before the conversion to integers, so NaN or huge values never reach
    // the table indices.
    const F<N> tx = pick(ok, xp, 0.0f), ty = pick(ok, row, 0.0f);
    const F<N> xl = pick(tx > 0.0f, tx, 0.0f), yl = pick(ty > 0.0f, ty, 0.0f);
    const F<N> xc = pick(xl < right, xl, right), yc = pick(yl < bottom, yl, bottom);
    F<N> x0, y0;
    __m512i ix0[N], iy0[N];
    for (int i = 0; i < N; ++i) {
        // Truncation equals rounding down because the values were clamped to at least 0. For xc =
        // 10.25 this gives x0 = 10 and the weights 0.75 and 0.25. At the last column xc equals x0,
        // so the weights are 1 and 0 and there is no right neighbour.
        ix0[i] = _mm512_cvttps_epi32(xc.v[i]);
        iy0[i] = _mm512_cvttps_epi32(yc.v[i]);
        x0.v[i] = _mm512_cvtepi32_ps(ix0[i]);
        y0.v[i] = _mm512_cvtepi32_ps(iy0[i]);
    }
    const M<N> acrossColumns = xc > x0, acrossRows = yc > y0;
    const F<N> x1t = pick(acrossColumns, x0 + 1.0f, x0), y1t = pick(acrossRows, y0 + 1.0f, y0);
    const F<N> wx0 = pick(acrossColumns, x1t - xc, 1.0f), wx1 = pick(acrossColumns, xc - x0, 0.0f);
    const F<N> wy0 = pick(acrossRows, y1t - yc, 1.0f), wy1 = pick(acrossRows, yc - y0, 0.0f);
    F<N> xn, yn;
    if constexpr (Lookup) {
        for (int i = 0; i < N; ++i)
            lookUp(k.projectorTable, ok.m[i], ix0[i], iy0[i], acrossColumns.m[i], acrossRows.m[i], wx0.v[i], wx1.v[i],
                wy0.v[i], wy1.v[i], xn.v[i], yn.v[i]);
    } else {
        // Uses all four weights, so their arithmetic still feeds the result although nothing is
        // read from the table. The points that come out have no geometric meaning.
        xn = wx0 + wy1;
        yn = wy0 + wx1;
    }
    // Rays::rayMidpoint with the camera ray (rx, ry, 1) and the projector ray R (xn, yn, 1) from T.
    const cv::Matx33f& rm = k.rotation;
    const F<N> vx = rm(0, 0) * xn + rm(0, 1) * yn + rm(0, 2);
    const F<N> vy = rm(1, 0) * xn + rm(1, 1) * yn + rm(1, 2);
    const F<N> vz = rm(2, 0) * xn + rm(2, 1) * yn + rm(2, 2);
    const float uz = 1.0f, qx = k.translation.x, qy = k.translation.y, qz = k.translation.z;
    // The normal is the cross product of the two ray directions u and v; dd below is its squared
    // length, which is zero for parallel rays.
    const F<N> nx = ry * vz - uz * vy, ny = uz * vx - rx * vz, nz = rx * vy - ry * vx;
    const F<N> dd = nx * nx + ny * ny + nz * nz;
    // s and t are the distances along the two rays, in units of their directions, to the points
    // where they come closest. For u = (0, 0, 1), v = (-1, 0, 1) and q = (1, 0, 0) both are 1, and
    // the midpoint is (0, 0, 1).
    const F<N> s = ((qy * vz - qz * vy) * nx + (qz * vx - qx * vz) * ny + (qx * vy - qy * vx) * nz) / dd;
    const F<N> t = ((qy * uz - qz * ry) * nx + (qz * rx - qx * uz) * ny + (qx * ry - qy * rx) * nz) / dd;
    // Points that fail keep the projector column in x and the fallback row in y; only kNaN in z
    // marks them as not triangulated.
    store<N>(xOut + j, pick(ok, 0.5f * (s * rx + qx + t * vx), xp));
    store<N>(yOut + j, pick(ok, 0.5f * (s * ry + qy + t * vy), ys));
    store<N>(zOut + j, pick(ok, 0.5f * (s * uz + qz + t * vz), Kernels::kNaN));
}

template <int N, bool Lookup>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,bmi2"))) void row(const Kernels::Triangulation& k, int r,
    int cols, const float* codeX, const float* codeY, float* x, float* y, float* z)
{
    const float* const ray = k.cameraTable.at(r, 0);
    // Declared outside the loop because the remainder starts where the groups stop: 1000 columns
    // with N = 4 give 15 steps of 64, and the last 40 points go to triangulateBlock.
    int j = 0;
    for (; j + 16 * N <= cols; j += 16 * N)
        group<N, Lookup>(k, ray, codeX, codeY, x, y, z, j);
    if (j < cols)
        Kernels::triangulateBlock(k, r, j, cols - j, codeX + j, codeY + j, x + j, y + j, z + j);
}

#undef TALVO_AVX512

} // namespace

// Asks what the processor supports, not which level is active. Running the code below without this
// support would stop on an illegal instruction.
bool handScheduledTriangulationRuns() { return Parallel::supportedCpuLevel() == Parallel::CpuLevel::V4; }

void handScheduledTriangulateRow(const Kernels::Triangulation& k, int r, int cols, const float* codeX,
    const float* codeY, float* x, float* y, float* z, int ways, bool lookup)
{
    using Row = void (*)(const Kernels::Triangulation&, int, int, const float*, const float*, float*, float*, float*);
    static constexpr Row rows[2][3]
        = {{row<1, false>, row<2, false>, row<4, false>}, {row<1, true>, row<2, true>, row<4, true>}};
    // The value of ways must be at least 1, as it is turned directly into an index: 1 and 2 select
    // the instances with that many vectors, and anything from 3 up selects the one with four.
    rows[lookup ? 1 : 0][ways >= 4 ? 2 : ways - 1](k, r, cols, codeX, codeY, x, y, z);
}

} // namespace Talvo::Bench
