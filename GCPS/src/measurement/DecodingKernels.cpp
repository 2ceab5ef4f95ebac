// The decoding stages of the compute-device measurement. Every kernel is a noexcept callable
// over an index that reads device memory through plain pointers, so that g++ vectorises the
// dispatch loop; a stage's per-pixel steps run in one pass where its data allow.

#include "measurement/GcpsMeasurementAMP.h"

#include "GcpsText.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/ParallelForEach.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Talvo {
namespace {

static_assert(std::endian::native == std::endian::little, "kernels read packed bytes in memory order");

using Parallel::Extent;
using Parallel::Index;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = kPi + kPi;
constexpr float kInverseTwoPi = 0.15915494f;
constexpr int kMaximumSteps = 32;

// Two-argument arctangent in (-pi, pi] without a library call, so that it vectorises: the
// ratio of the smaller to the larger magnitude is reduced to |t| <= tan(pi / 8) and evaluated
// with a minimax polynomial (error below 2e-7 radians).
inline float arcTangent2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float large = std::max(ax, ay), small = std::min(ax, ay);
    const float a = large > 0.0f ? small / large : 0.0f;
    const bool reduce = a > 0.41421356f;
    const float t = reduce ? (a - 1.0f) / (a + 1.0f) : a;
    const float z = t * t;
    float r
        = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
    r += reduce ? 0.78539816f : 0.0f;
    r = ay > ax ? 1.5707963f - r : r;
    r = x < 0.0f ? kPi - r : r;
    return y < 0.0f ? -r : r;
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

// Phase (radians) and contrast of the pixel whose first phase image value is at `q`, the
// following ones `plane` bytes apart. Steps is a compile-time count where it is known, so the
// loops unroll.
template <int FixedSteps>
inline void phaseAt(const PhaseSteps& p, const std::uint8_t* q, std::int64_t plane, float& phase, float& contrast)
{
    const int n = FixedSteps > 0 ? FixedSteps : p.steps;
    if (n < 1) {
        phase = 0.0f;
        contrast = 0.0f;
        return;
    }
    float sum = 0.0f, x = 0.0f, y = 0.0f, brightest = 0.0f;
    float values[kMaximumSteps];
    for (int k = 0; k < n; ++k) {
        const float v = float(q[k * plane]);
        values[k] = v;
        sum += v;
        x += v * p.cosine[std::size_t(k)];
        y -= v * p.sine[std::size_t(k)];
        brightest = std::max(brightest, v);
    }
    if (n == 4) {
        phase = arcTangent2(values[3] - values[1], values[0] - values[2]);
    } else {
        const float phi = arcTangent2(y, x);
        phase = phi < 0.0f ? phi + kTwoPi : phi;
    }
    const float mean = sum / float(n);
    float squares = 0.0f;
    for (int k = 0; k < n; ++k)
        squares += (values[k] - mean) * (values[k] - mean);
    const float s = std::sqrt(squares / float(n - 1));
    contrast = p.saturationMarked && brightest >= p.upperLimit ? -s : s;
}

inline std::uint32_t packColour(const std::uint8_t* rgb)
{
    return 0xff000000u | (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | std::uint32_t(rgb[2]);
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
    int stripeSet;
    PhaseSteps steps;
    GrayCodeToBinaryLUT table;
};

// Gray word, phase, contrast, coordinate and colour of every pixel of one direction.
template <int FixedBits, int FixedSteps>
void runDirection(const Parallel::AcceleratorView& view, int rows, const DirectionPass& d)
{
    Parallel::parallelForEach(view, Extent<2>(rows, d.cols), [d](Index<2> i) noexcept {
        const int bits = FixedBits > 0 ? FixedBits : d.bits;
        const std::int64_t pixel = std::int64_t(i[0]) * d.cols + i[1];
        const std::uint8_t* px = d.images + pixel;
        int word = 0;
        if (d.grayImages >= bits) {
            if (d.inverse) {
                for (int b = 0; b < bits; ++b)
                    word |= int(px[b * d.plane] > px[(b + bits) * d.plane]) << (bits - 1 - b);
            } else {
                const float threshold = d.diamond ? (float(d.minimum[pixel]) + float(d.maximum[pixel])) * 0.5f
                                                  : (float(px[0]) + float(px[d.secondReference])) * 0.5f;
                for (int b = 0; b < bits; ++b)
                    word |= int(float(px[(d.codeOffset + b) * d.plane]) > threshold) << (bits - 1 - b);
            }
        }
        float phase, contrast;
        phaseAt<FixedSteps>(d.steps, px + d.grayImages * d.plane, d.plane, phase, contrast);
        d.code[pixel] = word;
        d.phase[pixel] = phase;
        Point& p = d.points[pixel];
        const float value = phase * kInverseTwoPi + d.table[std::size_t(word & 255)];
        if (d.stripeSet == 0)
            p.x = value;
        else
            p.y = value;
        p.z = float(i[0]);
        p.contrast = contrast;
        p.rgba = packColour(d.colour + 3 * pixel);
    });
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

// Minimum and maximum over `count` images of one pixel, `plane` bytes apart; a count known at
// compile time unrolls the loop, so that the dispatch loop vectorises.
template <int FixedCount>
inline void extremesAt(const std::uint8_t* q, std::int64_t plane, int count, std::uint8_t& lo, std::uint8_t& hi)
{
    const int n = FixedCount > 0 ? FixedCount : count;
    lo = 255;
    hi = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint8_t v = q[k * plane];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

template <int FixedCount>
void runMinMax(const Parallel::AcceleratorView& view, int rows, std::int32_t width, const std::uint8_t* images,
    std::int64_t plane, int count, std::uint8_t* low, std::uint8_t* high)
{
    // The start values 255 and 0 and the loop over the images in one pass.
    Parallel::parallelForEach(view, Extent<2>(rows, width), [=](Index<2> i) noexcept {
        const std::int64_t pixel = std::int64_t(i[0]) * width + i[1];
        extremesAt<FixedCount>(images + pixel, plane, count, low[pixel], high[pixel]);
    });
}

} // namespace

void GcpsMeasurementAMP::computeMinMax(int first, int count)
{
    const std::uint8_t* const images = PackedBytes(*imageSetOnDevice->data).bytes() + std::int64_t(first) * rows * cols;
    const std::int64_t plane = std::int64_t(rows) * cols;
    std::uint8_t* const low = PackedBytes(*minImage->data).bytes();
    std::uint8_t* const high = PackedBytes(*maxImage->data).bytes();
    const std::int32_t width = std::int32_t(cols);
    // The diamond code has 6 Gray-code images, the error-correcting code 7.
    if (count == 6)
        runMinMax<6>(view, int(rows), width, images, plane, count, low, high);
    else if (count == 7)
        runMinMax<7>(view, int(rows), width, images, plane, count, low, high);
    else
        runMinMax<0>(view, int(rows), width, images, plane, count, low, high);
}

void GcpsMeasurementAMP::prepareColour(const GcpsConfiguration& configuration, ImageType type)
{
    auto start = std::chrono::steady_clock::now();
    double milliseconds = 0.0;
    const std::int64_t plane = std::int64_t(rows) * cols;
    if (configuration.grayCodeType() == GrayCodeType::DiamondCorrected) {
        if (type != ImageType::RAW)
            throw RuntimeException("DiamondCorrected patterns only implemented for ImageType::RAW");
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Special Bayer filtering for DiamondCorrected patterns");
        computeMinMax(0, configuration.numberOfGrayCodePatterns());
        bayerFilter.apply(*maxImage, *colorImage);
    } else if (type == ImageType::RAW) {
        Parallel::Detail::copyBytes(
            PackedBytes(*maxImage->data).bytes(), PackedBytes(*imageSetOnDevice->data).bytes(), std::uint64_t(plane));
        bayerFilter.apply(*maxImage, *colorImage);
    } else if (type == ImageType::GRAY) {
        const std::uint8_t* const first = PackedBytes(*imageSetOnDevice->data).bytes();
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

void GcpsMeasurementAMP::decodeDirection(const GcpsConfiguration& configuration, int first, int stripeSet)
{
    const GrayCodeType type = configuration.grayCodeType();
    DirectionPass d{};
    d.plane = std::int64_t(rows) * cols;
    d.images = PackedBytes(*imageSetOnDevice->data).bytes() + first * d.plane;
    d.cols = std::int32_t(cols);
    d.bits = configuration.grayCodeBits();
    d.grayImages = configuration.numberOfGrayCodePatterns();
    d.codeOffset = d.grayImages - d.bits;
    d.secondReference = d.grayImages >= 2 ? d.plane : 0;
    d.inverse = type == GrayCodeType::Inverse;
    d.diamond = type == GrayCodeType::DiamondCorrected;
    d.minimum = PackedBytes(*minImage->data).bytes();
    d.maximum = PackedBytes(*maxImage->data).bytes();
    d.colour = PackedBytes(*colorImage->data).bytes();
    d.code = codeImage->data();
    d.phase = phaseImage->data();
    d.points = deviceCloud.getImpl().cloud.data();
    d.stripeSet = stripeSet;
    d.steps = PhaseSteps::of(configuration);
    getGrayCodeToBinaryLUT(type, stripeSet, d.table);
    // Inverse pairs and code bits beyond the word are outside the data the camera sends.
    d.bits = std::min(d.bits, 8);
    const int r = int(rows);
    auto start = std::chrono::steady_clock::now();
    const auto charge = [&start](double& stage, const char* text) { chargeStage(start, stage, text); };
    if (d.bits == 6 && d.steps.steps == 5)
        runDirection<6, 5>(view, r, d);
    else if (d.bits == 6 && d.steps.steps == 4)
        runDirection<6, 4>(view, r, d);
    else
        runDirection<0, 0>(view, r, d);
    charge(stageTimes.decode, stripeSet == 0 ? "Vertical stripes decoded in %.3f seconds"
                                             : "Horizontal stripes decoded in %.3f seconds");
    if (configuration.spikeRemovalEnabled()) {
        removeSpikes(configuration, stripeSet);
        charge(stageTimes.spikes, "Spike removal performed in %.3f seconds");
    }
}

void GcpsMeasurementAMP::removeSpikes(const GcpsConfiguration& configuration, int stripeSet)
{
    GrayCodeToBinaryLUT table{};
    getGrayCodeToBinaryLUT(configuration.grayCodeType(), stripeSet, table);
    const bool alongRows = stripeSet == 0;
    // Lines are rows (vertical stripes) or columns; step is the distance of two neighbours.
    const std::int32_t lines = alongRows ? std::int32_t(rows) : std::int32_t(cols);
    const std::int32_t length = alongRows ? std::int32_t(cols) : std::int32_t(rows);
    const std::int64_t lineStep = alongRows ? std::int64_t(cols) : 1;
    const std::int64_t step = alongRows ? 1 : std::int64_t(cols);
    const std::int32_t window = configuration.spikeWindow();
    const float threshold = (configuration.spikeThreshold() + configuration.spikeThreshold()) * kPi;
    const std::int32_t* const code = codeImage->data();
    const float* const phase = phaseImage->data();
    float* const difference = spikeDifference->data();
    std::int32_t* const correction = spikeCorrection->data();
    Point* const points = deviceCloud.getImpl().cloud.data();
    // One work item per line clears its cells, finds the corrections and applies them: the
    // scan of a line is sequential, and no line reads another.
    Parallel::parallelForEach(view, Extent<1>(lines), [=](Index<1> line) noexcept {
        const std::int64_t start = line[0] * lineStep;
        const auto at = [&](std::int32_t y) { return start + y * step; };
        const auto period = [&](std::int32_t y) { return table[std::size_t(code[at(y)] & 255)]; };
        const auto wrapDown = [&](std::int32_t k) {
            const float down = -difference[at(k)];
            return threshold < down && down <= kTwoPi;
        };
        const auto wrapUp = [&](std::int32_t k) {
            const float up = difference[at(k)];
            return threshold < up && up <= kTwoPi;
        };
        const auto assign = [&](std::int32_t from, std::int32_t to, std::int32_t value) {
            for (std::int32_t j = from; j < to; ++j)
                correction[at(j)] = value;
        };
        difference[at(0)] = 0.0f;
        correction[at(0)] = 0;
        for (std::int32_t y = 1; y < length; ++y) {
            difference[at(y)] = phase[at(y)] - phase[at(y - 1)];
            correction[at(y)] = 0;
        }
        if (window < 1 || window >= length - window)
            return;
        for (std::int32_t y = window; y < length - window; ++y) {
            const int d = int(period(y) - period(y - 1));
            if (d == 1) {
                for (std::int32_t k = y + 1; k <= y + window; ++k)
                    if (wrapDown(k))
                        assign(y, k, -1);
                for (std::int32_t k = y - 1; k >= y - window; --k)
                    if (wrapDown(k))
                        assign(k, y, 1);
            } else if (d == -1) {
                for (std::int32_t k = y - 1; k >= y - window; --k)
                    if (wrapUp(k))
                        assign(k, y, -1);
                for (std::int32_t k = y + 1; k <= y + window; ++k)
                    if (wrapUp(k))
                        assign(y, k, 1);
            }
        }
        for (std::int32_t y = 0; y < length; ++y) {
            const std::int32_t c = correction[at(y)];
            if (c == 0)
                continue;
            Point& p = points[at(y)];
            if (alongRows)
                p.x += float(c);
            else
                p.y += float(c);
        }
    });
}

void GcpsMeasurementAMP::processLggc(const GcpsConfiguration& configuration, const ImageSet& imageSet, bool raw)
{
    const int g = configuration.numberOfGrayCodePatterns();
    auto start = std::chrono::steady_clock::now();
    const auto charge = [&start](double& stage, const char* text) { chargeStage(start, stage, text); };
    imageSetOnDevice->copyFrom(imageSet);
    charge(stageTimes.upload, nullptr);
    computeMinMax(0, g);
    bayerFilter.apply(*maxImage, *colorImage);
    charge(stageTimes.colour, "Colour image prepared in %.3f seconds");

    GrayCodeToBinaryLUT table{};
    getGrayCodeToBinaryLUT(GrayCodeType::LGGC, 0, table);
    const PhaseSteps steps = PhaseSteps::of(configuration);
    const std::int64_t plane = std::int64_t(rows) * cols;
    const std::uint8_t* const images = PackedBytes(*imageSetOnDevice->data).bytes();
    const std::uint8_t* const low = PackedBytes(*minImage->data).bytes();
    const std::uint8_t* const high = PackedBytes(*maxImage->data).bytes();
    const std::uint8_t* const colour = PackedBytes(*colorImage->data).bytes();
    std::int32_t* const code = codeImage->data();
    float* const phases = phaseImage->data();
    Point* const points = deviceCloud.getImpl().cloud.data();
    const std::int32_t width = std::int32_t(cols);
    const int bits = std::min(g, 8);
    // Normalised code word, decoding table, phase and half-period unwrapping in one pass.
    Parallel::parallelForEach(view, Extent<2>(int(rows), width), [=](Index<2> i) noexcept {
        const std::int64_t pixel = std::int64_t(i[0]) * width + i[1];
        const float lo = float(low[pixel]);
        const float half = (float(high[pixel]) - lo) * 0.5f;
        int word = 0;
        // (I - lo) / range < 0.5 without the division; a pixel with range 0 gets every bit.
        for (int k = 0; k < bits; ++k)
            word |= int(!(float(images[k * plane + pixel]) - lo < half)) << k;
        const int halfPeriod = int(table[std::size_t(word)]);
        float phase, contrast;
        phaseAt<0>(steps, images + g * plane + pixel, plane, phase, contrast);
        code[pixel] = halfPeriod;
        phases[pixel] = phase;
        const float f = phase / 6.2831855f;
        float x;
        if (halfPeriod & 1)
            x = f + float((halfPeriod + 1) / 2);
        else if (f > 0.5f)
            x = f + float(halfPeriod / 2);
        else
            x = f + float(halfPeriod / 2 + 1);
        Point& p = points[pixel];
        p.x = x;
        p.y = float(i[0]);
        p.z = float(i[1]);
        p.contrast = contrast;
        p.rgba = packColour(colour + 3 * pixel);
    });
    charge(stageTimes.decode, "LGGC stripes decoded in %.3f seconds");
    if (!raw) {
        calibrate(configuration);
        charge(stageTimes.calibration, "Calibration step completed in %.3f seconds");
    }
    view.wait();
}

} // namespace Talvo
