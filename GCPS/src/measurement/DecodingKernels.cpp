// The decoding stages of the compute-device measurement. Every kernel is a noexcept callable
// over an index that reads device memory through plain pointers, so that g++ vectorises the
// dispatch loop; a stage's per-pixel steps run in one pass where its data allow.
//
// Compiled once per processor level (TalvoParallel/KernelLevel.h): this is the baseline copy,
// which also holds the members that pick the active level's copy; DecodingKernelsV3.cpp and
// DecodingKernelsV4.cpp are the others.
#ifndef TALVO_KERNEL_LEVEL
#define TALVO_KERNEL_LEVEL Baseline
#define TALVO_KERNEL_BASELINE_COPY
#endif

#include "measurement/GcpsMeasurementAMP.h"

#include "GcpsText.h"
#include "ProjectorCameraCalibrationAMP.h"
#include "SpikeSteps.h"
#include "filters/PointTests.h"
#include "measurement/KernelMath.h"
#include "measurement/Streaming.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/KernelLevel.h>
#include <TalvoParallel/ParallelForEach.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

TALVO_KERNEL_CODE_BEGIN

namespace Talvo {
namespace {

static_assert(std::endian::native == std::endian::little, "kernels read packed bytes in memory order");

using Kernels::pick;
using Parallel::Extent;
using Parallel::Index;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = kPi + kPi;
constexpr float kInverseTwoPi = 0.15915494f;
constexpr int kMaximumSteps = 32;

// Two-argument arctangent in (-pi, pi] without a library call, so that it vectorises: the
// ratio of the smaller to the larger magnitude is reduced to |t| <= tan(pi / 8) and evaluated
// with a minimax polynomial (error below 2e-7 radians).
inline float arcTangent2(float y, float x) noexcept
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float large = std::max(ax, ay), small = std::min(ax, ay);
    const float a = pick(large > 0.0f, small / large, 0.0f);
    const bool reduce = a > 0.41421356f;
    const float t = pick(reduce, (a - 1.0f) / (a + 1.0f), a);
    const float z = t * t;
    float r
        = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
    r += pick(reduce, 0.78539816f, 0.0f);
    r = pick(ay > ax, 1.5707963f - r, r);
    r = pick(x < 0.0f, kPi - r, r);
    return pick(y < 0.0f, -r, r);
}

// The constants of the phase: N steps with their cosines and sines, the saturation limit.
struct PhaseSteps {
    int steps;
    std::array<float, kMaximumSteps> cosine;
    std::array<float, kMaximumSteps> sine;
    float upperLimit;
    bool saturationMarked;

    static PhaseSteps of(const GcpsConfiguration& configuration)
    {
        PhaseSteps p{};
        p.steps = std::min<int>(configuration.phaseShiftSteps(), kMaximumSteps);
        for (int k = 0; k < p.steps; ++k) {
            const float theta = float(2 * k) * kPi / float(p.steps);
            p.cosine[std::size_t(k)] = std::cos(theta);
            p.sine[std::size_t(k)] = std::sin(theta);
        }
        p.upperLimit = float(configuration.intensityUpperLimit());
        p.saturationMarked = configuration.saturationFilterEnabled();
        return p;
    }
};

// Pixels of one block of a row: the block's arrays stay in the caches closest to the core, and
// every per-pixel step is a vector loop over the block.
constexpr int kBlock = 512;
// A block of a row is calibrated as one block of the triangulation.
static_assert(kBlock == Kernels::kRowBlock);

// phaseBlock for a number of steps known at compile time: one vector loop over the pixels, each
// pixel's values and sums in registers, with the sums of phaseBlock in the same order. The images
// and the outputs do not overlap; without saying so, g++ checks that at run time against the
// whole span of the images and may fall back to its scalar loop.
template <int Steps, bool WithContrast>
inline void phaseBlockOf(const PhaseSteps& p, const std::uint8_t* __restrict q, std::int64_t plane, int n,
    float* __restrict phase, float* __restrict contrast) noexcept
{
    float c[Steps], s[Steps];
    for (int k = 0; k < Steps; ++k) {
        c[k] = p.cosine[std::size_t(k)];
        s[k] = p.sine[std::size_t(k)];
    }
    const bool marked = p.saturationMarked;
    const float limit = p.upperLimit;
    for (int j = 0; j < n; ++j) {
        float v[Steps];
        for (int k = 0; k < Steps; ++k)
            v[k] = float(q[k * plane + j]);
        float sum = 0.0f, x = 0.0f, y = 0.0f, brightest = 0.0f;
        for (int k = 0; k < Steps; ++k) {
            sum += v[k];
            x += v[k] * c[k];
            y -= v[k] * s[k];
            brightest = std::max(brightest, v[k]);
        }
        if constexpr (Steps == 4) {
            phase[j] = arcTangent2(v[3] - v[1], v[0] - v[2]);
        } else {
            const float phi = arcTangent2(y, x);
            phase[j] = pick(phi < 0.0f, phi + kTwoPi, phi);
        }
        if constexpr (WithContrast) {
            const float mean = sum / float(Steps);
            float squares = 0.0f;
            for (int k = 0; k < Steps; ++k) {
                const float d = v[k] - mean;
                squares += d * d;
            }
            const float deviation = std::sqrt(squares / float(Steps - 1));
            contrast[j] = pick(marked && brightest >= limit, -deviation, deviation);
        }
    }
}

// Phase (radians) and contrast of the n <= kBlock pixels of a row whose first phase image values
// start at `q`, the following images `plane` bytes apart. The loops run over the images outside
// and the pixels inside, so that they vectorise for any number of steps; every pixel's sums are
// taken in the order of the images. Without `WithContrast` only the phases are computed. Four
// and five steps, the usual numbers, run as phaseBlockOf.
template <bool WithContrast = true>
inline void phaseBlock(
    const PhaseSteps& p, const std::uint8_t* q, std::int64_t plane, int n, float* phase, float* contrast) noexcept
{
    const int steps = p.steps;
    switch (steps) {
    case 4:
        return phaseBlockOf<4, WithContrast>(p, q, plane, n, phase, contrast);
    case 5:
        return phaseBlockOf<5, WithContrast>(p, q, plane, n, phase, contrast);
    default:
        break;
    }
    if (steps < 1) {
        for (int j = 0; j < n; ++j) {
            phase[j] = 0.0f;
            contrast[j] = 0.0f;
        }
        return;
    }
    float sum[kBlock], x[kBlock], y[kBlock], brightest[kBlock];
    for (int j = 0; j < n; ++j) {
        sum[j] = 0.0f;
        x[j] = 0.0f;
        y[j] = 0.0f;
        brightest[j] = 0.0f;
    }
    for (int k = 0; k < steps; ++k) {
        const std::uint8_t* const image = q + k * plane;
        const float c = p.cosine[std::size_t(k)], s = p.sine[std::size_t(k)];
        for (int j = 0; j < n; ++j) {
            const float v = float(image[j]);
            sum[j] += v;
            x[j] += v * c;
            y[j] -= v * s;
            brightest[j] = std::max(brightest[j], v);
        }
    }
    if (steps == 4) {
        for (int j = 0; j < n; ++j)
            phase[j]
                = arcTangent2(float(q[3 * plane + j]) - float(q[plane + j]), float(q[j]) - float(q[2 * plane + j]));
    } else {
        for (int j = 0; j < n; ++j) {
            const float phi = arcTangent2(y[j], x[j]);
            phase[j] = pick(phi < 0.0f, phi + kTwoPi, phi);
        }
    }
    if constexpr (!WithContrast)
        return;
    // The sample deviation around the mean, with the same sums.
    float* const mean = sum;
    float* const squares = x;
    for (int j = 0; j < n; ++j) {
        mean[j] = sum[j] / float(steps);
        squares[j] = 0.0f;
    }
    for (int k = 0; k < steps; ++k) {
        const std::uint8_t* const image = q + k * plane;
        for (int j = 0; j < n; ++j) {
            const float d = float(image[j]) - mean[j];
            squares[j] += d * d;
        }
    }
    const bool marked = p.saturationMarked;
    const float limit = p.upperLimit;
    for (int j = 0; j < n; ++j) {
        const float s = std::sqrt(squares[j] / float(steps - 1));
        contrast[j] = pick(marked && brightest[j] >= limit, -s, s);
    }
}

inline std::uint32_t packColour(const std::uint8_t* rgb)
{
    return 0xff000000u | (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | std::uint32_t(rgb[2]);
}

// The packed colours of pixels [0, n) from their bytes: sixteen pixels' 48 bytes are reordered
// into their four words by byte shuffles.
inline void packColours(const std::uint8_t* rgb, int n, std::uint32_t* rgba) noexcept
{
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    const Bytes alpha = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        Bytes v0, v1, v2;
        std::memcpy(&v0, rgb + 3 * j, sizeof v0);
        std::memcpy(&v1, rgb + 3 * j + 16, sizeof v1);
        std::memcpy(&v2, rgb + 3 * j + 32, sizeof v2);
        const Bytes out0 = __builtin_shufflevector(v0, v0, 2, 1, 0, 0, 5, 4, 3, 0, 8, 7, 6, 0, 11, 10, 9, 0) | alpha;
        const Bytes out1
            = __builtin_shufflevector(v0, v1, 14, 13, 12, 0, 17, 16, 15, 0, 20, 19, 18, 0, 23, 22, 21, 0) | alpha;
        const Bytes out2
            = __builtin_shufflevector(v1, v2, 10, 9, 8, 0, 13, 12, 11, 0, 16, 15, 14, 0, 19, 18, 17, 0) | alpha;
        const Bytes out3
            = __builtin_shufflevector(v2, v2, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0, 15, 14, 13, 0) | alpha;
        std::memcpy(rgba + j, &out0, sizeof out0);
        std::memcpy(rgba + j + 4, &out1, sizeof out1);
        std::memcpy(rgba + j + 8, &out2, sizeof out2);
        std::memcpy(rgba + j + 12, &out3, sizeof out3);
    }
    for (; j < n; ++j)
        rgba[j] = packColour(rgb + 3 * j);
}

// What the per-direction kernel reads and writes.
struct DirectionPass {
    const std::uint8_t* images; // first image of the direction
    std::int64_t plane; // bytes of one image
    std::int32_t cols;
    std::int32_t bits;
    std::int32_t codeOffset; // position of the first code image in the Gray-code group
    std::int32_t grayImages;
    std::int64_t secondReference; // offset of the second threshold image
    bool inverse;
    bool diamond;
    const std::uint8_t* minimum;
    const std::uint8_t* maximum;
    const std::uint8_t* colour;
    std::int32_t* code;
    float* phase;
    Point* points;
    PhaseSteps steps;
    GrayCodeToBinaryLUT table;
};

// Gray words of n <= kBlock pixels of a row, `pixel` the first of them. The words (at most 8 bits)
// gather in bytes, the first bit shifted in first and so ending highest. A threshold comparison
// I > (a + b) * 0.5 is taken as I > (a + b) / 2 rounded down: for integers both hold together
// (2 I > s exactly when I > floor(s / 2)), and the float form is exact, so both give the same bits.
inline void grayWordBlock(const DirectionPass& d, std::int64_t pixel, int n, std::int32_t* word) noexcept
{
    const int bits = d.bits;
    std::uint8_t w[kBlock];
    for (int j = 0; j < n; ++j)
        w[j] = 0;
    const std::uint8_t* const px = d.images + pixel;
    if (d.grayImages < bits) {
        // No code images: every word is 0.
    } else if (d.inverse) {
        for (int b = 0; b < bits; ++b) {
            const std::uint8_t* const first = px + b * d.plane;
            const std::uint8_t* const partner = px + (b + bits) * d.plane;
            for (int j = 0; j < n; ++j)
                w[j] = std::uint8_t((w[j] << 1) | std::uint8_t(first[j] > partner[j]));
        }
    } else {
        std::uint8_t half[kBlock];
        const std::uint8_t* const low = d.diamond ? d.minimum + pixel : px;
        const std::uint8_t* const high = d.diamond ? d.maximum + pixel : px + d.secondReference;
        for (int j = 0; j < n; ++j)
            half[j] = std::uint8_t((low[j] + high[j]) >> 1);
        for (int b = 0; b < bits; ++b) {
            const std::uint8_t* const image = px + (d.codeOffset + b) * d.plane;
            for (int j = 0; j < n; ++j)
                w[j] = std::uint8_t((w[j] << 1) | std::uint8_t(image[j] > half[j]));
        }
    }
    for (int j = 0; j < n; ++j)
        word[j] = std::int32_t(w[j]);
}

// Gray word, phase, contrast, coordinate and colour of every pixel of row r of one direction.
// A direction that a later one follows writes only its coordinate: the later direction writes
// the other fields over it.
template <int StripeSet, bool AllFields> void decodeRow(const DirectionPass& d, int r) noexcept
{
    for (int c0 = 0; c0 < d.cols; c0 += kBlock) {
        const int n = std::min(kBlock, d.cols - c0);
        const std::int64_t pixel = std::int64_t(r) * d.cols + c0;
        std::int32_t* const word = d.code + pixel;
        float* const phase = d.phase + pixel;
        float contrast[kBlock], value[kBlock];
        grayWordBlock(d, pixel, n, word);
        phaseBlock<AllFields>(d.steps, d.images + d.grayImages * d.plane + pixel, d.plane, n, phase, contrast);
        for (int j = 0; j < n; ++j)
            value[j] = phase[j] * kInverseTwoPi + d.table[std::size_t(word[j] & 255)];
        Point* const p = d.points + pixel;
        if constexpr (!AllFields) {
            for (int j = 0; j < n; ++j) {
                if constexpr (StripeSet == 0)
                    p[j].x = value[j];
                else
                    p[j].y = value[j];
            }
            continue;
        }
        std::uint32_t colour[kBlock];
        const std::uint8_t* const rgb = d.colour + 3 * pixel;
        for (int j = 0; j < n; ++j)
            colour[j] = packColour(rgb + 3 * j);
        const float z = float(r);
        for (int j = 0; j < n; ++j) {
            if constexpr (StripeSet == 0)
                p[j].x = value[j];
            else
                p[j].y = value[j];
            p[j].z = z;
            p[j].contrast = contrast[j];
            p[j].rgba = colour[j];
        }
    }
}

// Adds the milliseconds since `start` to a stage's time, restarts the clock and logs the stage's
// duration at debug level with `text` (a "%.3f" for the seconds) unless it is null.
void chargeStage(std::chrono::steady_clock::time_point& start, double& stage, const char* text)
{
    const auto now = std::chrono::steady_clock::now();
    const double milliseconds = std::chrono::duration<double, std::milli>(now - start).count();
    stage += milliseconds;
    start = now;
    if (text)
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, Gcps::format(text, milliseconds / 1000.0));
}

// Minimum and maximum over `count` images of every pixel, `plane` bytes apart: one row per work
// item in blocks, the images outside and the block's bytes inside, so that the loops are byte
// vector loops over arrays that alias nothing.
void runMinMax(const Parallel::AcceleratorView& view, int rows, std::int32_t width, const std::uint8_t* images,
    std::int64_t plane, int count, std::uint8_t* low, std::uint8_t* high)
{
    Parallel::parallelForEach(view, Extent<1>(rows), [=](Index<1> row) {
        constexpr std::int32_t block = 256;
        for (std::int32_t c0 = 0; c0 < width; c0 += block) {
            const std::int32_t n = std::min(block, width - c0);
            const std::int64_t first = std::int64_t(row[0]) * width + c0;
            std::uint8_t lo[block], hi[block];
            for (std::int32_t j = 0; j < n; ++j) {
                lo[j] = 255;
                hi[j] = 0;
            }
            for (int k = 0; k < count; ++k) {
                const std::uint8_t* const image = images + k * plane + first;
                for (std::int32_t j = 0; j < n; ++j) {
                    const std::uint8_t v = image[j], a = lo[j], b = hi[j];
                    lo[j] = v < a ? v : a;
                    hi[j] = v > b ? v : b;
                }
            }
            std::memcpy(low + first, lo, std::size_t(n));
            std::memcpy(high + first, hi, std::size_t(n));
        }
    });
}

// The spike removal of one direction along its lines: rows (vertical stripes, x corrected) or
// columns (y corrected). One call scans one line: it sets its cells, finds the corrections and
// applies them; the scan of a line is sequential, and no line reads another. The scans take
// the phase steps from the phases.
struct SpikeLines {
    const std::int32_t* code;
    const float* phase;
    std::int32_t* correction;
    Point* points;
    bool alongRows;
    std::int32_t lines;
    std::int32_t length;
    std::int64_t lineStep; // distance of two lines
    std::int64_t step; // distance of two neighbours on a line
    // The first row the arrays hold where the lines are columns: a band of rows decoded apart
    // starts further down. Lines that are rows start at 0.
    std::int32_t origin;
    std::int32_t window;
    float threshold;
    GrayCodeToBinaryLUT table;

    static SpikeLines of(const GcpsConfiguration& configuration, int stripeSet, std::int32_t rows, std::int32_t cols)
    {
        SpikeLines s{};
        getGrayCodeToBinaryLUT(configuration.grayCodeType(), stripeSet, s.table);
        s.alongRows = stripeSet == 0;
        s.lines = s.alongRows ? rows : cols;
        s.length = s.alongRows ? cols : rows;
        s.lineStep = s.alongRows ? std::int64_t(cols) : 1;
        s.step = s.alongRows ? 1 : std::int64_t(cols);
        s.window = configuration.spikeWindow();
        s.threshold = (configuration.spikeThreshold() + configuration.spikeThreshold()) * kPi;
        return s;
    }

    std::int64_t at(std::int32_t line, std::int32_t y) const noexcept { return line * lineStep + (y - origin) * step; }

    // The corrections around position y of a line (see Spikes::correctStep) that fall on
    // positions [from, to); positions are visited in increasing y. The phase steps are taken from
    // the phases, as clear stores them, so that a scan reads nothing another band writes.
    void scan(std::int32_t line, std::int32_t y, std::int32_t from, std::int32_t to) const noexcept
    {
        const auto period = [&](std::int32_t k) { return table[std::size_t(code[at(line, k)] & 255)]; };
        const int d = int(period(y) - period(y - 1));
        if (d != 1 && d != -1)
            return;
        const auto turn = [&](std::int32_t k) {
            const float stepAt = k == 0 ? 0.0f : phase[at(line, k)] - phase[at(line, k - 1)];
            const float jump = d == 1 ? -stepAt : stepAt;
            return threshold < jump && jump <= kTwoPi ? 1 : threshold < -jump && -jump <= kTwoPi ? -1 : 0;
        };
        const auto move = [&](std::int32_t first, std::int32_t last, std::int32_t value) {
            for (std::int32_t j = std::max(first, from); j < std::min(last, to); ++j)
                correction[at(line, j)] = value;
        };
        Spikes::correctStep(y, d, window, period, turn, move);
    }

    void apply(std::int32_t line, std::int32_t y) const noexcept
    {
        const std::int32_t c = correction[at(line, y)];
        if (c == 0)
            return;
        Point& p = points[at(line, y)];
        if (alongRows)
            p.x += float(c);
        else
            p.y += float(c);
    }

    bool scanned() const noexcept { return window >= 1 && window < length - window; }

    // Positions [from, to) of lines [first, end), final: cleared, scanned and corrected. A scan
    // at y sets corrections from y - window to y + window - 1, so the scans from from - window to
    // to + window - 1 are all that set these positions; they run here in increasing y, as over
    // the whole line, each setting only these positions, so that bands of one line can run
    // apart. Lines side by side, position after position: lines that are columns are read row
    // by row.
    void run(std::int32_t first, std::int32_t end, std::int32_t from, std::int32_t to) const noexcept
    {
        correct(first, end, from, to);
        applyAll(first, end, from, to);
    }

    // The corrections of positions [from, to) of lines [first, end), as run sets them, without
    // adding them to the points.
    void correct(std::int32_t first, std::int32_t end, std::int32_t from, std::int32_t to) const noexcept
    {
        clearAll(first, end, from, to);
        if (!scanned())
            return;
        const std::int32_t low = std::max(window, from - window);
        const std::int32_t high = std::min(length - window, to + window);
        // Only where the code word changes can the period step: a vector loop finds those
        // positions, and only they are scanned.
        constexpr std::int32_t kChunk = 256;
        std::uint8_t changed[kChunk];
        const auto differs = [](std::int32_t a, std::int32_t b) { return std::uint8_t(((a ^ b) & 255) != 0); };
        if (alongRows) {
            for (std::int32_t line = first; line < end; ++line) {
                const std::int32_t* const c = code + line * lineStep;
                for (std::int32_t y0 = low; y0 < high; y0 += kChunk) {
                    const std::int32_t n = std::min(kChunk, high - y0);
                    for (std::int32_t j = 0; j < n; ++j)
                        changed[j] = differs(c[y0 + j], c[y0 + j - 1]);
                    forEachChanged(changed, n, [&](std::int32_t j) { scan(line, y0 + j, from, to); });
                }
            }
        } else {
            for (std::int32_t y = low; y < high; ++y) {
                const std::int32_t* const c = code + (y - origin) * step;
                const std::int32_t* const above = c - step;
                for (std::int32_t l0 = first; l0 < end; l0 += kChunk) {
                    const std::int32_t n = std::min(kChunk, end - l0);
                    for (std::int32_t j = 0; j < n; ++j)
                        changed[j] = differs(c[l0 + j], above[l0 + j]);
                    forEachChanged(changed, n, [&](std::int32_t j) { scan(l0 + j, y, from, to); });
                }
            }
        }
    }

    // Calls visit(j) for every j < n with changed[j] set, in increasing j: eight flags at a
    // time, since few positions change. changed holds 0 or 1 and is kChunk long.
    template <class Visit>
    static void forEachChanged(std::uint8_t* changed, std::int32_t n, const Visit& visit) noexcept
    {
        for (std::int32_t j = n; j < (n + 7) / 8 * 8; ++j)
            changed[j] = 0;
        for (std::int32_t j0 = 0; j0 < n; j0 += 8) {
            std::uint64_t flags;
            std::memcpy(&flags, changed + j0, sizeof flags);
            for (; flags != 0; flags &= flags - 1)
                visit(j0 + std::countr_zero(flags) / 8);
        }
    }

    // The corrections of positions [from, to) of lines [first, end) added to the points, in runs
    // of adjacent cells along the memory: a run without a correction is passed over whole.
    void applyAll(std::int32_t first, std::int32_t end, std::int32_t from, std::int32_t to) const noexcept
    {
        const auto runs = [](const std::int32_t* cells, std::int32_t count, const auto& one) {
            constexpr std::int32_t run = 16;
            for (std::int32_t i0 = 0; i0 < count; i0 += run) {
                const std::int32_t n = count - i0 < run ? count - i0 : run;
                std::int32_t any = 0;
                for (std::int32_t i = 0; i < n; ++i)
                    any |= cells[i0 + i];
                if (any != 0)
                    for (std::int32_t i = i0; i < i0 + n; ++i)
                        one(i);
            }
        };
        if (alongRows) {
            for (std::int32_t line = first; line < end; ++line)
                runs(correction + at(line, from), to - from, [&](std::int32_t i) { apply(line, from + i); });
            return;
        }
        for (std::int32_t y = from; y < to; ++y)
            runs(correction + at(first, y), end - first, [&](std::int32_t i) { apply(first + i, y); });
    }

    // Positions [from, to) of lines [first, end): their corrections cleared, in unit-stride loops
    // along a row or across the lines of an image row.
    void clearAll(std::int32_t first, std::int32_t end, std::int32_t from, std::int32_t to) const noexcept
    {
        if (alongRows) {
            for (std::int32_t line = first; line < end; ++line) {
                std::int32_t* const corr = correction + line * lineStep;
                for (std::int32_t y = from; y < to; ++y)
                    corr[y] = 0;
            }
            return;
        }
        for (std::int32_t y = from; y < to; ++y) {
            std::int32_t* const corr = correction + (y - origin) * step;
            for (std::int32_t line = first; line < end; ++line)
                corr[line] = 0;
        }
    }
};

// Four points written whole from their fields, [0, 4) of each array: the five fields of the
// four are interleaved in vector registers and stored as five full vectors, with Past streamed
// past the caches to a 16-byte aligned p.
template <bool Past>
inline void storeFourPoints(
    Point* p, const float* x, const float* y, const float* z, const float* contrast, const std::uint32_t* rgba) noexcept
{
    using Four = float __attribute__((vector_size(16)));
    static_assert(sizeof(Point) == 5 * sizeof(float) && offsetof(Point, rgba) == 4 * sizeof(float));
    Four xs, ys, zs, cs, rs;
    std::memcpy(&xs, x, sizeof xs);
    std::memcpy(&ys, y, sizeof ys);
    std::memcpy(&zs, z, sizeof zs);
    std::memcpy(&cs, contrast, sizeof cs);
    std::memcpy(&rs, rgba, sizeof rs);
    const Four xy01 = __builtin_shufflevector(xs, ys, 0, 4, 1, 5); // x0 y0 x1 y1
    const Four zc01 = __builtin_shufflevector(zs, cs, 0, 4, 1, 5); // z0 c0 z1 c1
    const Four xy23 = __builtin_shufflevector(xs, ys, 2, 6, 3, 7); // x2 y2 x3 y3
    const Four zc23 = __builtin_shufflevector(zs, cs, 2, 6, 3, 7); // z2 c2 z3 c3
    const Four cr12 = __builtin_shufflevector(cs, rs, 1, 5, 2, 6); // c1 r1 c2 r2
    const Four rxy1 = __builtin_shufflevector(rs, xy01, 0, 0, 6, 7); // r0 r0 x1 y1
    const Four zcr2 = __builtin_shufflevector(zc23, cr12, 0, 1, 7, 7); // z2 c2 r2 r2
    const Four yzc3 = __builtin_shufflevector(xy23, zc23, 3, 6, 7, 7); // y3 z3 c3 c3
    const Four out0 = __builtin_shufflevector(xy01, zc01, 0, 1, 4, 5); // x0 y0 z0 c0
    const Four out1 = __builtin_shufflevector(rxy1, zc01, 0, 2, 3, 6); // r0 x1 y1 z1
    const Four out2 = __builtin_shufflevector(cr12, xy23, 0, 1, 4, 5); // c1 r1 x2 y2
    const Four out3 = __builtin_shufflevector(zcr2, xy23, 0, 1, 2, 6); // z2 c2 r2 x3
    const Four out4 = __builtin_shufflevector(yzc3, rs, 0, 1, 2, 7); // y3 z3 c3 r3
    // Straight from the registers: vectors staged in memory and copied as one block would be
    // read back wider than they were written, which stalls the load.
    auto* const bytes = reinterpret_cast<unsigned char*>(p);
    if constexpr (Past) {
        Kernels::stream16(bytes, &out0);
        Kernels::stream16(bytes + 16, &out1);
        Kernels::stream16(bytes + 32, &out2);
        Kernels::stream16(bytes + 48, &out3);
        Kernels::stream16(bytes + 64, &out4);
    } else {
        std::memcpy(bytes, &out0, sizeof out0);
        std::memcpy(bytes + 16, &out1, sizeof out1);
        std::memcpy(bytes + 32, &out2, sizeof out2);
        std::memcpy(bytes + 48, &out3, sizeof out3);
        std::memcpy(bytes + 64, &out4, sizeof out4);
    }
}

// Points [0, n) written whole from their fields; with `past` streamed past the caches where p
// is aligned for it, to be followed by Kernels::streamed() before the dispatch ends.
inline void storePoints(Point* p, int n, const float* x, const float* y, const float* z, const float* contrast,
    const std::uint32_t* rgba, bool past = false) noexcept
{
    int j = 0;
    if (past && reinterpret_cast<std::uintptr_t>(p) % 16 == 0)
        for (; j + 4 <= n; j += 4)
            storeFourPoints<true>(p + j, x + j, y + j, z + j, contrast + j, rgba + j);
    for (; j + 4 <= n; j += 4)
        storeFourPoints<false>(p + j, x + j, y + j, z + j, contrast + j, rgba + j);
    for (; j < n; ++j) {
        p[j].x = x[j];
        p[j].y = y[j];
        p[j].z = z[j];
        p[j].contrast = contrast[j];
        p[j].rgba = rgba[j];
    }
}

// A row's codes, phases, decoded coordinates and contrasts between its decode and its points,
// and its spike corrections, per thread, kept from row to row and from dispatch to dispatch:
// they stay in the cache and cost no traffic to memory.
struct RowBuffers {
    std::int32_t* code;
    float* phase;
    float* coordinate;
    float* contrast;
    std::int32_t* correction;

    static RowBuffers of(int cols)
    {
        thread_local std::vector<float> floats;
        thread_local std::vector<std::int32_t> integers;
        const std::size_t size = std::size_t(cols);
        if (floats.size() < 3 * size) {
            floats.resize(3 * size);
            integers.resize(2 * size);
        }
        return {integers.data(), floats.data(), floats.data() + size, floats.data() + 2 * size, integers.data() + size};
    }
};

// A row's points held by the pass that computed them until the point filters have seen the row
// below it: the fields of the filters and the packed colours, cols + 1 elements each.
struct HeldRow {
    Filters::RowOfPoints fields;
    std::uint32_t* rgba;
};

// Row r of vertical stripes decoded as the last direction: the row's codes and phases, its spike
// removal along the row when `s` is given, its calibration when `k` is given, and then every
// point of the row written once, whole, or left in `held` for the point filters; the row's work
// is done in its buffers, and the codes, phases and points are streamed out, since the row is
// not read again. The codes and phases are not written without `write`. `s` gives the spike
// removal's settings, not its arrays. The row's `across` where it is given, or else the y a
// point has before, is kept where it is not computed.
void lastVerticalRow(const DirectionPass& d, const SpikeLines* s, const Kernels::Triangulation* k, int r,
    const float* across = nullptr, const HeldRow* held = nullptr, bool write = true)
{
    const int cols = d.cols;
    const RowBuffers b = RowBuffers::of(cols);
    float* const contrast = held ? held->fields.contrast : b.contrast;
    const std::int64_t start = std::int64_t(r) * cols;
    for (int c0 = 0; c0 < cols; c0 += kBlock) {
        const int n = std::min(kBlock, cols - c0);
        const std::int64_t pixel = start + c0;
        std::int32_t* const word = b.code + c0;
        float* const phase = b.phase + c0;
        grayWordBlock(d, pixel, n, word);
        phaseBlock(d.steps, d.images + d.grayImages * d.plane + pixel, d.plane, n, phase, contrast + c0);
        float* const value = b.coordinate + c0;
        for (int j = 0; j < n; ++j)
            value[j] = phase[j] * kInverseTwoPi + d.table[std::size_t(word[j] & 255)];
    }
    if (s) {
        SpikeLines line = *s;
        line.code = b.code;
        line.phase = b.phase;
        line.correction = b.correction;
        line.correct(0, 1, 0, s->length);
        const std::int32_t* const correction = b.correction;
        for (int j = 0; j < cols; ++j) {
            const std::int32_t c = correction[j];
            b.coordinate[j] = pick(c != 0, b.coordinate[j] + float(c), b.coordinate[j]);
        }
    }
    Point* const points = d.points + start;
    const std::uint8_t* const rgb = d.colour + 3 * start;
    const float row = float(r);
    for (int c0 = 0; c0 < cols; c0 += kBlock) {
        const int n = std::min(kBlock, cols - c0);
        Point* const p = points + c0;
        float xs[kBlock], ys[kBlock], zs[kBlock];
        std::uint32_t colours[kBlock];
        float* const x = held ? held->fields.x + c0 : xs;
        float* const y = held ? held->fields.y + c0 : ys;
        float* const z = held ? held->fields.z + c0 : zs;
        std::uint32_t* const colour = held ? held->rgba + c0 : colours;
        if (across)
            std::memcpy(y, across + c0, std::size_t(n) * sizeof(float));
        else
            for (int j = 0; j < n; ++j)
                y[j] = p[j].y;
        if (k) {
            Kernels::triangulateBlock(*k, r, c0, n, b.coordinate + c0, y, x, y, z);
        } else {
            for (int j = 0; j < n; ++j) {
                x[j] = b.coordinate[c0 + j];
                z[j] = row;
            }
        }
        packColours(rgb + 3 * c0, n, colour);
        if (!held)
            storePoints(p, n, x, y, z, contrast + c0, colour, true);
    }
    if (write) {
        Kernels::streamCopy(d.code + start, b.code, std::size_t(cols) * sizeof(std::int32_t));
        Kernels::streamCopy(d.phase + start, b.phase, std::size_t(cols) * sizeof(float));
    }
    Kernels::streamed();
}

// The rows [from, to) of a band of the last vertical pass with the point filters in it: each row
// is filtered once the row below it is known and then written whole. The band hands its rows
// over in order, and then the first row of the band below, computed once more for the filters
// of its last row and not written here.
class FilteredRows {
public:
    FilteredRows(Point* points, int cols, const Filters::PointTests& tests, int to)
        : points(points), cols(cols), tests(tests), to(to)
    {
        thread_local std::vector<float> floats;
        thread_local std::vector<std::uint32_t> colours;
        const std::size_t size = std::size_t(cols) + 1;
        // The element past a row's last point is read by the right-neighbour test, which the last
        // column ignores; it is always initialised memory.
        if (floats.size() < 8 * size) {
            floats.resize(8 * size);
            colours.resize(2 * size);
        }
        for (int i = 0; i < 2; ++i) {
            float* const f = floats.data() + std::size_t(4 * i) * size;
            rows[i] = {{f, f + size, f + 2 * size, f + 3 * size}, colours.data() + std::size_t(i) * size};
        }
    }

    // Where the next row goes.
    const HeldRow* next() const { return &rows[1 - heldAt]; }
    // Row r is in next(): the row held until now is filtered with it below and written.
    void arrived(int r)
    {
        if (heldRow >= 0)
            writeHeld(&rows[1 - heldAt].fields);
        heldRow = r;
        heldAt = 1 - heldAt;
    }
    // The band has handed over its rows; its last row is the cloud's when it is still held.
    void finish()
    {
        if (heldRow >= 0 && heldRow < to)
            writeHeld(nullptr);
        heldRow = -1;
    }
    // Whether row r is the band's to write.
    bool owns(int r) const { return r < to; }

private:
    void writeHeld(const Filters::RowOfPoints* below)
    {
        const HeldRow& row = rows[heldAt];
        Filters::filterRow(tests, heldRow, row.fields, below);
        const Filters::RowOfPoints& f = row.fields;
        storePoints(points + std::int64_t(heldRow) * cols, cols, f.x, f.y, f.z, f.contrast, row.rgba, true);
        Kernels::streamed();
    }

    Point* const points;
    const int cols;
    const Filters::PointTests& tests;
    const int to;
    HeldRow rows[2];
    int heldRow = -1;
    int heldAt = 1;
};

// Rows of a step of a bidirectional band: the step's horizontal codes and phases, with the rows
// around it that its column spike removal reads, stay in the cache.
constexpr std::int32_t kStepRows = 32;

// Bands of rows of a pass that shares a row or a few with its neighbours: two bands a thread,
// and no band shorter than a step.
std::int32_t bandCount(std::int32_t height)
{
    return std::max(1, std::min(2 * omp_get_max_threads(), height / kStepRows));
}

// The last pass over the rows of a cloud with the point filters in it, in bands of rows:
// row(r, held, write) computes row r into `held`, and its other outputs when `write`.
template <typename Row>
void filteredPass(const Parallel::AcceleratorView& view, Point* points, std::int32_t height, std::int32_t cols,
    const Filters::PointTests& tests, const Row& row)
{
    const std::int32_t bands = bandCount(height);
    Parallel::parallelForEachBand(view, bands, [points, height, cols, tests, row, bands](Index<1> band) {
        const std::int32_t from = std::int32_t(std::int64_t(height) * band[0] / bands);
        const std::int32_t to = std::int32_t(std::int64_t(height) * (band[0] + 1) / bands);
        FilteredRows filtered(points, cols, tests, to);
        for (std::int32_t r = from; r < std::min(to + 1, height); ++r) {
            row(r, filtered.next(), filtered.owns(r));
            filtered.arrived(r);
        }
        filtered.finish();
    });
}

// One step's horizontal codes, phases and spike corrections, per thread, kept from band to
// band, and one row of its horizontal coordinates.
struct BandBuffers {
    std::int32_t* code;
    float* phase;
    std::int32_t* correction;
    float* across;

    static BandBuffers of(std::size_t cells, int cols)
    {
        thread_local std::vector<float> floats;
        thread_local std::vector<std::int32_t> integers;
        if (floats.size() < cells + std::size_t(cols) || integers.size() < 2 * cells) {
            floats.resize(std::max(floats.size(), cells + std::size_t(cols)));
            integers.resize(std::max(integers.size(), 2 * cells));
        }
        return {integers.data(), floats.data(), integers.data() + cells, floats.data() + cells};
    }
};

// Rows [from, to) of a bidirectional decode, both directions in one pass, in steps of rows: the
// horizontal codes and phases of a step (and of the rows around it that `columns`, the spike
// removal along the columns, reads) into the buffers, where the next step finds the rows it
// shares with this one; the corrections of the step; and then row after row the vertical
// direction as the last one (`rows` its spike removal), with each row's horizontal coordinates
// from the buffers. The horizontal codes and phases stay in the buffers: the vertical
// direction's take their place in the images. With `filters`, the points are filtered as they
// are written, and the band computes the first row below it once more for its last row's tests.
void bidirectionalBand(const DirectionPass& h, const DirectionPass& v, const SpikeLines* columns,
    const SpikeLines* rows, const Kernels::Triangulation* k, const Filters::PointTests* filters, std::int32_t height,
    std::int32_t from, std::int32_t to)
{
    const int cols = h.cols;
    // The scans that set a row read from 2 window + 1 rows above it to 2 window - 1 below.
    const std::int32_t above = columns && columns->scanned() ? 2 * columns->window + 1 : 0;
    const std::int32_t below = columns && columns->scanned() ? 2 * columns->window : 0;
    const std::size_t capacity = std::size_t(kStepRows + above + below) * std::size_t(cols);
    const BandBuffers b = BandBuffers::of(capacity, cols);
    const auto decode = [&](std::int32_t r, std::int64_t cell) {
        for (int c0 = 0; c0 < cols; c0 += kBlock) {
            const int n = std::min(kBlock, cols - c0);
            const std::int64_t pixel = std::int64_t(r) * cols + c0;
            float contrast[kBlock];
            grayWordBlock(h, pixel, n, b.code + cell + c0);
            phaseBlock<false>(
                h.steps, h.images + h.grayImages * h.plane + pixel, h.plane, n, b.phase + cell + c0, contrast);
        }
    };
    std::optional<FilteredRows> filtered;
    if (filters)
        filtered.emplace(v.points, cols, *filters, to);
    const std::int32_t last = filters ? std::min(to + 1, height) : to;
    // The buffers hold rows [first, end).
    std::int32_t first = from, end = from;
    for (std::int32_t f = from; f < last; f += kStepRows) {
        const std::int32_t t = std::min(f + kStepRows, last);
        const std::int32_t wantedFirst = std::max(0, f - above);
        const std::int32_t wantedEnd = std::min(height, t + below);
        std::int32_t kept = 0;
        if (wantedFirst >= first && wantedFirst < end) {
            kept = end - wantedFirst;
            const std::size_t offset = std::size_t(wantedFirst - first) * std::size_t(cols);
            const std::size_t count = std::size_t(kept) * std::size_t(cols);
            std::memmove(b.code, b.code + offset, count * sizeof(std::int32_t));
            std::memmove(b.phase, b.phase + offset, count * sizeof(float));
        }
        first = wantedFirst;
        end = wantedEnd;
        for (std::int32_t r = first + kept; r < end; ++r)
            decode(r, std::int64_t(r - first) * cols);
        if (columns) {
            SpikeLines s = *columns;
            s.code = b.code;
            s.phase = b.phase;
            s.correction = b.correction;
            s.origin = first;
            s.correct(0, cols, f, t);
        }
        for (std::int32_t r = f; r < t; ++r) {
            const std::int64_t cell = std::int64_t(r - first) * cols;
            const std::int32_t* const code = b.code + cell;
            const float* const phase = b.phase + cell;
            for (int j = 0; j < cols; ++j)
                b.across[j] = phase[j] * kInverseTwoPi + h.table[std::size_t(code[j] & 255)];
            if (columns) {
                const std::int32_t* const correction = b.correction + cell;
                for (int j = 0; j < cols; ++j) {
                    const std::int32_t c = correction[j];
                    b.across[j] = pick(c != 0, b.across[j] + float(c), b.across[j]);
                }
            }
            if (filtered) {
                lastVerticalRow(v, rows, k, r, b.across, filtered->next(), filtered->owns(r));
                filtered->arrived(r);
            } else {
                lastVerticalRow(v, rows, k, r, b.across);
            }
        }
    }
    if (filtered)
        filtered->finish();
}

// What the kernel of one direction, of stripe set `stripeSet` with its images from `images` on,
// reads and writes.
DirectionPass directionPassOf(const GcpsConfiguration& configuration, int stripeSet, const std::uint8_t* images,
    std::int64_t plane, std::int32_t cols, const std::uint8_t* minimum, const std::uint8_t* maximum,
    const std::uint8_t* colour, std::int32_t* code, float* phase, Point* points)
{
    const GrayCodeType type = configuration.grayCodeType();
    DirectionPass d{};
    d.plane = plane;
    d.images = images;
    d.cols = cols;
    d.bits = configuration.grayCodeBits();
    d.grayImages = configuration.numberOfGrayCodePatterns();
    d.codeOffset = d.grayImages - d.bits;
    d.secondReference = d.grayImages >= 2 ? d.plane : 0;
    d.inverse = type == GrayCodeType::Inverse;
    d.diamond = type == GrayCodeType::DiamondCorrected;
    d.minimum = minimum;
    d.maximum = maximum;
    d.colour = colour;
    d.code = code;
    d.phase = phase;
    d.points = points;
    d.steps = PhaseSteps::of(configuration);
    getGrayCodeToBinaryLUT(type, stripeSet, d.table);
    // Inverse pairs and code bits beyond the word are outside the data the camera sends.
    d.bits = std::min(d.bits, 8);
    return d;
}

} // namespace

template <Parallel::CpuLevel Level> void GcpsMeasurementAMP::computeMinMaxAt(int first, int count)
{
    const std::uint8_t* const images = imageSetOnDevice->pixels + std::int64_t(first) * rows * cols;
    const std::int64_t plane = std::int64_t(rows) * cols;
    std::uint8_t* const low = PackedBytes(*minImage->data).bytes();
    std::uint8_t* const high = PackedBytes(*maxImage->data).bytes();
    runMinMax(view, int(rows), std::int32_t(cols), images, plane, count, low, high);
}

template <Parallel::CpuLevel Level>
void GcpsMeasurementAMP::prepareColourAt(const GcpsConfiguration& configuration, ImageType type)
{
    auto start = std::chrono::steady_clock::now();
    double milliseconds = 0.0;
    if (configuration.grayCodeType() == GrayCodeType::DiamondCorrected) {
        if (type != ImageType::RAW)
            throw RuntimeException("DiamondCorrected patterns only implemented for ImageType::RAW");
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Special Bayer filtering for DiamondCorrected patterns");
        computeMinMaxAt<Level>(0, configuration.numberOfGrayCodePatterns());
        bayerFilter.apply(*maxImage, *colorImage);
    } else if (type == ImageType::RAW) {
        // The colour of the first image, read where it lies.
        bayerFilter.apply(imageSetOnDevice->pixels, *colorImage);
    } else if (type == ImageType::GRAY) {
        const std::uint8_t* const first = imageSetOnDevice->pixels;
        std::uint8_t* const colour = PackedBytes(*colorImage->data).bytes();
        const std::int32_t width = std::int32_t(cols);
        Parallel::parallelForEach(view, Extent<2>(int(rows), width), [=](Index<2> i) noexcept {
            const std::int64_t pixel = std::int64_t(i[0]) * width + i[1];
            const std::uint8_t v = first[pixel];
            colour[3 * pixel] = v;
            colour[3 * pixel + 1] = v;
            colour[3 * pixel + 2] = v;
        });
    }
    chargeStage(start, milliseconds, "Colour image prepared in %.3f seconds");
}

template <Parallel::CpuLevel Level>
void GcpsMeasurementAMP::decodeDirectionAt(const GcpsConfiguration& configuration, int first, int stripeSet, bool last,
    const RowCalibration* byRow, const Filters::PointTests* filters)
{
    const std::int64_t plane = std::int64_t(rows) * cols;
    const DirectionPass d = directionPassOf(configuration, stripeSet, imageSetOnDevice->pixels + first * plane, plane,
        std::int32_t(cols), PackedBytes(*minImage->data).bytes(), PackedBytes(*maxImage->data).bytes(),
        PackedBytes(*colorImage->data).bytes(), codeImage->data(), phaseImage->data(),
        deviceCloud.getImpl().cloud.data());
    auto start = std::chrono::steady_clock::now();
    const auto charge = [&start](double& stage, const char* text) { chargeStage(start, stage, text); };
    const bool spikes = configuration.spikeRemovalEnabled();
    // Row kernels run their own vector loops; they are not declared noexcept, which would ask
    // for a vector loop over the rows.
    if (stripeSet == 0) {
        // Vertical stripes are scanned along the rows, so the spike removal of a row and its
        // calibration follow its decode while the row's codes, phases and points are still in
        // the cache.
        SpikeLines s{};
        if (spikes) {
            s = SpikeLines::of(configuration, 0, std::int32_t(rows), std::int32_t(cols));
            s.code = d.code;
            s.phase = d.phase;
            s.correction = spikeCorrection->data();
            s.points = d.points;
        }
        const std::optional<Kernels::Triangulation> k
            = byRow ? std::optional<Kernels::Triangulation>(byRow->kernel) : std::nullopt;
        // The only direction gives every point y = 0 where it computes no row, as a new cloud
        // has: a reused cloud would otherwise carry an earlier frame's y into this one.
        const std::vector<float> noRows(
            configuration.direction() == PatternDirection::Bidirectional ? 0 : std::size_t(cols), 0.0f);
        const float* const across = noRows.empty() ? nullptr : noRows.data();
        if (last && filters) {
            filteredPass(view, d.points, std::int32_t(rows), d.cols, *filters,
                [d, s, spikes, k, across](int r, const HeldRow* held, bool write) {
                    lastVerticalRow(d, spikes ? &s : nullptr, k ? &*k : nullptr, r, across, held, write);
                });
        } else if (last) {
            Parallel::parallelForEach(view, Extent<1>(int(rows)), [d, s, spikes, k, across](Index<1> r) {
                lastVerticalRow(d, spikes ? &s : nullptr, k ? &*k : nullptr, r[0], across);
            });
        } else {
            Parallel::parallelForEach(view, Extent<1>(int(rows)), [d, s, spikes, k](Index<1> r) {
                decodeRow<0, false>(d, r[0]);
                if (spikes)
                    s.run(r[0], r[0] + 1, 0, s.length);
                if (k)
                    Kernels::triangulateRow(*k, d.points + std::int64_t(r[0]) * d.cols, r[0], d.cols);
            });
        }
        // One stage, timed as the decode.
        charge(stageTimes.decode, "Vertical stripes decoded in %.3f seconds");
        return;
    }
    if (last)
        Parallel::parallelForEach(view, Extent<1>(int(rows)), [d](Index<1> r) { decodeRow<1, true>(d, r[0]); });
    else
        Parallel::parallelForEach(view, Extent<1>(int(rows)), [d](Index<1> r) { decodeRow<1, false>(d, r[0]); });
    charge(stageTimes.decode, "Horizontal stripes decoded in %.3f seconds");
    if (spikes) {
        removeSpikesAt<Level>(configuration, stripeSet);
        charge(stageTimes.spikes, "Spike removal performed in %.3f seconds");
    }
}

template <Parallel::CpuLevel Level>
void GcpsMeasurementAMP::decodeBothDirectionsAt(
    const GcpsConfiguration& configuration, int first, const RowCalibration* byRow, const Filters::PointTests* filters)
{
    const std::int64_t plane = std::int64_t(rows) * cols;
    const auto pass = [&](int from, int stripeSet) {
        return directionPassOf(configuration, stripeSet, imageSetOnDevice->pixels + from * plane, plane,
            std::int32_t(cols), PackedBytes(*minImage->data).bytes(), PackedBytes(*maxImage->data).bytes(),
            PackedBytes(*colorImage->data).bytes(), codeImage->data(), phaseImage->data(),
            deviceCloud.getImpl().cloud.data());
    };
    const DirectionPass h = pass(first, 1);
    const DirectionPass v = pass(0, 0);
    auto start = std::chrono::steady_clock::now();
    const bool spikes = configuration.spikeRemovalEnabled();
    SpikeLines columns{}, alongRows{};
    if (spikes) {
        columns = SpikeLines::of(configuration, 1, std::int32_t(rows), std::int32_t(cols));
        // Settings only: the row pass scans each row in its own buffers.
        alongRows = SpikeLines::of(configuration, 0, std::int32_t(rows), std::int32_t(cols));
    }
    const std::optional<Kernels::Triangulation> k
        = byRow ? std::optional<Kernels::Triangulation>(byRow->kernel) : std::nullopt;
    // A band decodes the rows its first step shares with the band above once more.
    const std::int32_t height = std::int32_t(rows);
    const std::int32_t bands = bandCount(height);
    const std::optional<Filters::PointTests> tests
        = filters ? std::optional<Filters::PointTests>(*filters) : std::nullopt;
    Parallel::parallelForEachBand(
        view, bands, [h, v, columns, alongRows, spikes, k, tests, height, bands](Index<1> band) {
            const std::int32_t from = std::int32_t(std::int64_t(height) * band[0] / bands);
            const std::int32_t to = std::int32_t(std::int64_t(height) * (band[0] + 1) / bands);
            bidirectionalBand(h, v, spikes ? &columns : nullptr, spikes ? &alongRows : nullptr, k ? &*k : nullptr,
                tests ? &*tests : nullptr, height, from, to);
        });
    // One stage with both spike removals, timed as the decode.
    chargeStage(start, stageTimes.decode, "Both stripe directions decoded in %.3f seconds");
}

template <Parallel::CpuLevel Level>
void GcpsMeasurementAMP::removeSpikesAt(const GcpsConfiguration& configuration, int stripeSet)
{
    SpikeLines s = SpikeLines::of(configuration, stripeSet, std::int32_t(rows), std::int32_t(cols));
    s.code = codeImage->data();
    s.phase = phaseImage->data();
    s.correction = spikeCorrection->data();
    s.points = deviceCloud.getImpl().cloud.data();
    if (s.alongRows) {
        Parallel::parallelForEach(
            view, Extent<1>(s.lines), [s](Index<1> line) { s.run(line[0], line[0] + 1, 0, s.length); });
        return;
    }
    // Columns go in bands of rows across the whole image, so that every step of a band reads
    // and writes whole rows.
    constexpr std::int32_t kBandRows = 32;
    const std::int32_t bands = (s.length + kBandRows - 1) / kBandRows;
    Parallel::parallelForEachBand(view, bands, [s](Index<1> band) {
        const std::int32_t from = band[0] * kBandRows;
        s.run(0, s.lines, from, std::min(from + kBandRows, s.length));
    });
}

template <Parallel::CpuLevel Level>
bool GcpsMeasurementAMP::processLggcAt(const GcpsConfiguration& configuration, const ImageSet& imageSet,
    bool calibrated, const Filters::PointFilterSettings* filters)
{
    const int g = configuration.numberOfGrayCodePatterns();
    auto start = std::chrono::steady_clock::now();
    const auto charge = [&start](double& stage, const char* text) { chargeStage(start, stage, text); };
    const DeviceImageSet::Attached attached = imageSetOnDevice->attach(imageSet);
    charge(stageTimes.upload, nullptr);
    computeMinMaxAt<Level>(0, g);
    bayerFilter.apply(*maxImage, *colorImage);
    charge(stageTimes.colour, "Colour image prepared in %.3f seconds");

    GrayCodeToBinaryLUT table{};
    getGrayCodeToBinaryLUT(GrayCodeType::LGGC, 0, table);
    const PhaseSteps steps = PhaseSteps::of(configuration);
    const std::int64_t plane = std::int64_t(rows) * cols;
    const std::uint8_t* const images = imageSetOnDevice->pixels;
    const std::uint8_t* const low = PackedBytes(*minImage->data).bytes();
    const std::uint8_t* const high = PackedBytes(*maxImage->data).bytes();
    const std::uint8_t* const colour = PackedBytes(*colorImage->data).bytes();
    std::int32_t* const code = codeImage->data();
    float* const phases = phaseImage->data();
    Point* const points = deviceCloud.getImpl().cloud.data();
    const std::int32_t width = std::int32_t(cols);
    const int bits = std::min(g, 8);
    std::optional<RowCalibration> byRow;
    if (calibrated) {
        byRow = calibrationForRows(configuration);
        charge(stageTimes.calibration, nullptr);
    }
    stageTimes.fused = byRow.has_value();
    const std::optional<Kernels::Triangulation> k
        = byRow ? std::optional<Kernels::Triangulation>(byRow->kernel) : std::nullopt;
    const auto passStart = start;
    // Normalised code word, decoding table, phase and half-period unwrapping in one pass per row,
    // in blocks of vector loops, and the calibration of each block before its points are
    // written, once and whole, or held for the point filters; the block's half periods, phases
    // and points are streamed out.
    const auto lggcRow = [=](int r, const HeldRow* held, bool write) {
        for (int c0 = 0; c0 < width; c0 += kBlock) {
            const int n = std::min(kBlock, width - c0);
            const std::int64_t pixel = std::int64_t(r) * width + c0;
            float lo[kBlock], half[kBlock], contrasts[kBlock], xs[kBlock];
            std::int32_t word[kBlock];
            std::uint32_t colours[kBlock];
            float* const contrast = held ? held->fields.contrast + c0 : contrasts;
            float* const x = held ? held->fields.x + c0 : xs;
            std::uint32_t* const rgba = held ? held->rgba + c0 : colours;
            for (int j = 0; j < n; ++j) {
                lo[j] = float(low[pixel + j]);
                half[j] = (float(high[pixel + j]) - lo[j]) * 0.5f;
                word[j] = 0;
            }
            // (I - lo) / range < 0.5 without the division; a pixel with range 0 gets every bit.
            for (int k = 0; k < bits; ++k) {
                const std::uint8_t* const image = images + k * plane + pixel;
                for (int j = 0; j < n; ++j)
                    word[j] |= std::int32_t(!(float(image[j]) - lo[j] < half[j])) << k;
            }
            std::int32_t halfPeriod[kBlock];
            for (int j = 0; j < n; ++j)
                halfPeriod[j] = std::int32_t(table[std::size_t(word[j])]);
            float phase[kBlock];
            phaseBlock(steps, images + g * plane + pixel, plane, n, phase, contrast);
            for (int j = 0; j < n; ++j) {
                const int k = halfPeriod[j];
                const float f = phase[j] / 6.2831855f;
                const float odd = f + float((k + 1) / 2);
                const float before = f + float(k / 2);
                const float after = f + float(k / 2 + 1);
                x[j] = pick(k & 1, odd, pick(f > 0.5f, before, after));
            }
            packColours(colour + 3 * pixel, n, rgba);
            float ys[kBlock], zs[kBlock];
            float* const y = held ? held->fields.y + c0 : ys;
            float* const z = held ? held->fields.z + c0 : zs;
            for (int j = 0; j < n; ++j) {
                y[j] = float(r);
                z[j] = float(c0 + j);
            }
            if (k)
                Kernels::triangulateBlock(*k, r, c0, n, x, y, x, y, z);
            if (!held)
                storePoints(points + pixel, n, x, y, z, contrast, rgba, true);
            if (write) {
                Kernels::streamCopy(code + pixel, halfPeriod, std::size_t(n) * sizeof(std::int32_t));
                Kernels::streamCopy(phases + pixel, phase, std::size_t(n) * sizeof(float));
            }
        }
        Kernels::streamed();
    };
    const bool filtered = filters && k;
    if (filtered)
        filteredPass(view, points, std::int32_t(rows), width,
            Filters::PointTests::of(*filters, std::int64_t(rows), std::int64_t(cols)), lggcRow);
    else
        Parallel::parallelForEach(view, Extent<1>(int(rows)), [lggcRow](Index<1> r) { lggcRow(r[0], nullptr, true); });
    charge(stageTimes.decode, "LGGC stripes decoded in %.3f seconds");
    if (byRow) {
        byRow->calibration->finishRows(passStart);
    } else if (calibrated) {
        calibrate(configuration);
        charge(stageTimes.calibration, "Calibration step completed in %.3f seconds");
    }
    view.wait();
    return filtered;
}

static_assert(TALVO_PARALLEL_UNIT_LEVEL == int(Parallel::CpuLevel::TALVO_KERNEL_LEVEL),
    "TALVO_KERNEL_LEVEL must be defined before the first include");
TALVO_MEASUREMENT_PASSES(, Parallel::CpuLevel::TALVO_KERNEL_LEVEL)

} // namespace Talvo

TALVO_KERNEL_CODE_END

#ifdef TALVO_KERNEL_BASELINE_COPY
namespace Talvo {

void GcpsMeasurementAMP::prepareColour(const GcpsConfiguration& configuration, ImageType type)
{
    Parallel::atActiveLevel([&]<Parallel::CpuLevel L>() { prepareColourAt<L>(configuration, type); });
}

void GcpsMeasurementAMP::decodeDirection(const GcpsConfiguration& configuration, int first, int stripeSet, bool last,
    const RowCalibration* byRow, const Filters::PointTests* filters)
{
    Parallel::atActiveLevel([&]<Parallel::CpuLevel L>() {
        decodeDirectionAt<L>(configuration, first, stripeSet, last, byRow, filters);
    });
}

void GcpsMeasurementAMP::decodeBothDirections(
    const GcpsConfiguration& configuration, int first, const RowCalibration* byRow, const Filters::PointTests* filters)
{
    Parallel::atActiveLevel(
        [&]<Parallel::CpuLevel L>() { decodeBothDirectionsAt<L>(configuration, first, byRow, filters); });
}

bool GcpsMeasurementAMP::processLggc(const GcpsConfiguration& configuration, const ImageSet& imageSet, bool calibrated,
    const Filters::PointFilterSettings* filters)
{
    return Parallel::atActiveLevel(
        [&]<Parallel::CpuLevel L>() { return processLggcAt<L>(configuration, imageSet, calibrated, filters); });
}

} // namespace Talvo
#endif
