// The fusion and the frame combination give exactly the bytes they gave when these digests were
// recorded, so that a faster kernel cannot drift by a bit. Inputs come from the raw output of
// mt19937, which the standard fixes, and integer patterns; the arithmetic is plain IEEE single
// precision (no contraction), so the digests hold on every machine and instruction set.

#include "hdr/HdrFusion.h"

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/FrameHdr.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Array.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace Talvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A textured scene at the given gain (in sixteenths), clipped like a camera, with points that
// filters removed (NaN coordinates), unmeasured points (NaN contrast), saturated ones (-inf) and
// contrasts coarse enough that inputs tie.
std::vector<Point> cloud(int rows, int cols, int gain, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Point> points;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::uint32_t bits = random();
            const auto clip = [gain](int v) { return std::uint8_t(std::clamp(v * gain / 16, 0, 255)); };
            Point p;
            p.setRgba(clip((r * 7 + c * 3) % 200 + int(bits & 31u)), clip((r * 2 + c * 5) % 180 + int(bits >> 5 & 63u)),
                clip(60 + (r * c) % 90 + int(bits >> 11 & 15u)), std::uint8_t(bits >> 15));
            p.x = float(c) + float(bits >> 20 & 255u) / 256.0f;
            p.y = float(r) - float(bits >> 12 & 255u) / 512.0f;
            p.z = 400.0f + float(bits >> 8 & 1023u) / 8.0f;
            p.contrast = float(bits >> 24 & 15u) * 0.5f;
            const std::uint32_t kind = bits >> 28;
            if (kind < 3)
                p.x = p.y = p.z = kNaN;
            else if (kind == 3)
                p.contrast = kNaN;
            else if (kind == 4)
                p.contrast = -kInf;
            points.push_back(p);
        }
    return points;
}

std::uint64_t digest(const void* data, std::size_t bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

struct Case {
    int rows, cols;
    std::vector<int> gains;
    std::uint64_t colours; // digest of the fused colours
    std::uint64_t combined; // digest of the whole combined cloud
};

const Case kCases[] = {
    {150, 211, {6, 16, 40}, 13524787178202634210ull, 12437865899999308056ull},
    {64, 64, {9, 30}, 13750308280766830519ull, 4012687438598990129ull},
    {7, 5, {12, 20}, 1702705016044615114ull, 16277334482602417428ull},
    {1, 9, {8, 24}, 11598613200130570887ull, 6793974017572638591ull},
    {2, 2, {10, 22}, 18307605953288185629ull, 16898209908647112510ull},
    {301, 97, {5, 11, 19, 33}, 17370612964176220789ull, 287072531894947620ull},
    {480, 736, {6, 16, 40}, 15223108489816982548ull, 16321391961519383951ull},
};

TEST(HdrBitExact, FusedColoursAndCombinedCloudsAreThoseRecorded)
{
    const int threads = omp_get_max_threads();
    for (const Case& c : kCases) {
        std::vector<DeviceCloud> clouds;
        std::vector<Frame> frames;
        for (std::size_t k = 0; k < c.gains.size(); ++k) {
            const std::vector<Point> points = cloud(c.rows, c.cols, c.gains[k], unsigned(k + 7));
            PointCloud host(std::size_t(c.rows), std::size_t(c.cols));
            std::copy(points.begin(), points.end(), host.dataPtr());
            clouds.emplace_back(host);
            Frame frame;
            frame.getImpl().setDeviceCloud(clouds.back());
            frames.push_back(frame);
        }
        std::vector<Parallel::ArrayView<Point, 2>> views;
        for (DeviceCloud& cloud : clouds)
            views.emplace_back(cloud.getImpl().cloud);
        // On all threads and on one: bands fall elsewhere, the bytes must not move.
        for (const int team : {threads, 1}) {
            omp_set_num_threads(team);
            const Parallel::Array<Point, 2> fused = HDR::Detail::combinePointClouds(views);
            std::vector<std::uint32_t> colours;
            std::uint64_t geometrySet = 0;
            for (std::uint64_t i = 0; i < fused.size(); ++i) {
                const Point& p = fused.data()[i];
                colours.push_back(p.rgba);
                geometrySet += p.x != 0.0f || p.y != 0.0f || p.z != 0.0f || p.contrast != 0.0f;
            }
            EXPECT_EQ(geometrySet, 0u) << "the fusion alone keeps the initial coordinates and contrast";
            EXPECT_EQ(digest(colours.data(), colours.size() * 4), c.colours)
                << c.rows << " x " << c.cols << ", " << team << " threads";
            const PointCloud combined = HDR::Detail::combineFrames({frames.begin(), frames.end()}).getPointCloud();
            EXPECT_EQ(digest(combined.dataPtr(), combined.size() * sizeof(Point)), c.combined)
                << c.rows << " x " << c.cols << ", " << team << " threads";
        }
        omp_set_num_threads(threads);
    }
}

} // namespace
} // namespace Talvo
