#pragma once

// Plain serial forms of the reflection and outlier filters, written for clarity: the device
// kernels must give the same cloud bit for bit.

#include <TalvoCommon/PointCloud.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Talvo::Testing {

// The indices of the longest strictly increasing subsequence of the flattened line, found by
// patience sorting with this bisection (its probes decide where NaN values go).
inline std::vector<std::int32_t> referenceLongestRun(const std::vector<float>& line)
{
    const auto length = std::int32_t(line.size());
    std::vector<float> values(line.size());
    values[0] = line[0];
    float offset = 0.0f;
    float highest = -std::numeric_limits<float>::infinity();
    for (std::int32_t y = 1; y < length; ++y) {
        const float v = line[std::size_t(y)];
        const float delta = v - highest;
        if (-0.0001f < delta && delta <= 0.0f)
            offset += 0.0001f * 1.01f;
        if (v > highest)
            highest = v;
        values[std::size_t(y)] = offset + v;
    }
    std::vector<std::int32_t> tails(line.size() + 1, 0), predecessor(line.size(), 0);
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        std::int32_t n = 1;
        if (longest > 0) {
            std::int32_t lo = 1, hi = longest;
            do {
                const std::int32_t mid = (lo + hi + 1) / 2;
                if (values[std::size_t(tails[std::size_t(mid)])] >= values[std::size_t(i)])
                    hi = mid - 1;
                else
                    lo = mid + 1;
            } while (hi >= lo);
            n = lo;
        }
        predecessor[std::size_t(i)] = tails[std::size_t(n - 1)];
        tails[std::size_t(n)] = i;
        longest = std::max(longest, n);
    }
    std::vector<std::int32_t> kept(static_cast<std::size_t>(longest));
    std::int32_t k = tails[std::size_t(longest)];
    for (std::int32_t j = longest - 1; j >= 0; --j) {
        kept[std::size_t(j)] = k;
        k = predecessor[std::size_t(k)];
    }
    return kept;
}

inline void referenceRemove(Point& p) { p.x = p.y = p.z = std::numeric_limits<float>::quiet_NaN(); }

// Rows on x (and, when `columns`, first columns on y), each line negated when its flag says
// descending; a point stays when at least `required` analyses kept it.
inline PointCloud referenceReflectionFilter(
    const PointCloud& input, bool columns, bool rowsDescending, bool columnsDescending, int required)
{
    const std::size_t rows = input.height(), cols = input.width();
    std::vector<int> votes(rows * cols, 0);
    if (columns) {
        const float sign = columnsDescending ? -1.0f : 1.0f;
        for (std::size_t c = 0; c < cols; ++c) {
            std::vector<float> line(rows);
            for (std::size_t r = 0; r < rows; ++r)
                line[r] = sign * input(r, c).y;
            for (const std::int32_t r : referenceLongestRun(line))
                ++votes[std::size_t(r) * cols + c];
        }
    }
    const float sign = rowsDescending ? -1.0f : 1.0f;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<float> line(cols);
        for (std::size_t c = 0; c < cols; ++c)
            line[c] = sign * input(r, c).x;
        for (const std::int32_t c : referenceLongestRun(line))
            ++votes[r * cols + std::size_t(c)];
    }
    PointCloud output = input.clone();
    for (std::size_t i = 0; i < rows * cols; ++i)
        if (votes[i] < required)
            referenceRemove(output(i));
    return output;
}

// A point of the first rows - 1 rows and cols - 1 columns goes when its lower or right
// neighbour in the unfiltered cloud is farther than the threshold or not measured.
inline PointCloud referenceOutlierFilter(const PointCloud& input, float threshold)
{
    PointCloud output = input.clone();
    const std::size_t rows = input.height(), cols = input.width();
    const auto distance = [](const Point& a, const Point& b) {
        const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    for (std::size_t r = 0; r + 1 < rows; ++r)
        for (std::size_t c = 0; c + 1 < cols; ++c) {
            const Point& p = input(r, c);
            if (!(distance(p, input(r + 1, c)) <= threshold && distance(p, input(r, c + 1)) <= threshold))
                referenceRemove(output(r, c));
        }
    return output;
}

// Bands along the four edges, each limited to the cloud.
inline PointCloud referenceBorders(
    const PointCloud& input, std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right)
{
    PointCloud output = input.clone();
    const std::size_t rows = input.height(), cols = input.width();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            if (r < top || r + bottom >= rows || c < left || c + right >= cols)
                referenceRemove(output(r, c));
    return output;
}

inline PointCloud referenceDepthAndContrast(const PointCloud& input, float minZ, float maxZ, float contrastThreshold)
{
    PointCloud output = input.clone();
    for (std::size_t i = 0; i < input.size(); ++i) {
        const Point& p = input(i);
        if (!(p.contrast >= contrastThreshold && p.z >= minZ && !(p.z > maxZ)))
            referenceRemove(output(i));
    }
    return output;
}

} // namespace Talvo::Testing
