/*
 * Renders the camera images of a projected Gray code and phase shift sequence, along with the
 * truth that a decoder is measured against. renderCapture places the scene's codes in the range of
 * the chosen code type; the final stage turns each code back into a Gray word and a phase and
 * derives a lit fraction per image. Reflectance and ambient light, saturation gain, blur, noise
 * and rounding to 8 bits then follow in that order. A stepped scene is rendered as one plane per
 * step and merged by column bands before it enters the same final stage.
 */
#include <TalvoTesting/SceneRenderer.h>

#include "CodeTables.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

namespace Talvo::Testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Each string lists a 2 x 2 tile row by row. bayerLayout supplies the index, so the order has to
// follow the Sensor values.
constexpr const char* kLayouts[] = {"GRBG", "RGGB", "BGGR", "GBRG"};

// How one stripe set of a pixel is coded: the Gray word and the phase, in periods.
struct PixelCode {
    int word = 0;
    // Lies in [0, 1), or in (-0.5, 0.5] for the four-step codes whose periods are centred on phase
    // 0.
    double fraction = 0.0;
    // False if no usable word stands for the period. Such a pixel is still rendered, but it does
    // not count as decodable.
    bool representable = true;
};

// Period index -> word, the inverse of the decoding table of a code type and stripe set.
class WordTable {
public:
    WordTable(GrayCodeType type, int set) : type(type)
    {
        GrayCodeToBinaryLUT lut{};
        getGrayCodeToBinaryLUT(type, set, lut);
        const int words = type == GrayCodeType::LGGC ? 128 : (type == GrayCodeType::DiamondCorrected ? 64 : 256);
        // -1 marks a period that no word decodes to; code() tests for it.
        wordOf.fill(-1);
        // The first word that stands for a value, except that an all-bright diamond word would
        // threshold to all zeros against its own minimum and maximum.
        for (int w = words - 1; w >= 0; --w) {
            if (type == GrayCodeType::DiamondCorrected && set == 0 && w == 63)
                continue;
            // Counting down lets the lowest word overwrite higher ones that decode to the same
            // period.
            wordOf[std::size_t(lut[std::size_t(w)])] = w;
        }
        if (type == GrayCodeType::DiamondCorrected && set == 0)
            wordOf[0] = 62; // one bit from the word of period 1
    }

    // Splits a code c, measured in periods, into the word and the phase that the images have to
    // show.
    PixelCode code(double c, int steps) const
    {
        PixelCode result;
        if (type == GrayCodeType::LGGC) {
            // Half-period index: odd inside a period, even around a phase wrap.
            const int k = int(std::floor(2.0 * c - 1.5));
            // Around the wrap at 4, c = 3.9 and c = 4.1 both have k = 6 while the fraction jumps
            // from 0.9 to 0.1, so the word stays steady where the phase is ambiguous. In
            // mid-period, c = 3.3 has k = 5.
            result.fraction = c - std::floor(c);
            // The all-dark word cannot be told from a pixel without light.
            result.representable = k >= 1 && k < 128;
            // The clamp only keeps the lookup inside the table; whether the code is representable
            // was decided from the unclamped k.
            result.word = wordOf[std::size_t(std::clamp(k, 0, 127))];
            return result;
        }
        // With four steps the decoded phase lies in (-pi, pi]: periods are centred on phase 0.
        const int n = steps == 4 ? int(std::ceil(c - 0.5)) : int(std::floor(c));
        // For c = 2.6, four steps give period 3 and fraction -0.4, while five steps give period 2
        // and fraction 0.6. The cosine is the same for both, but the word differs, so the choice
        // must match the decoder's.
        result.fraction = c - n;
        const int limit = type == GrayCodeType::DiamondCorrected ? 64 : 64;
        result.representable = n >= 0 && n < limit && wordOf[std::size_t(std::clamp(n, 0, 255))] >= 0;
        // A missing word becomes 0, so that litFraction still has bits to read.
        result.word = std::max(0, wordOf[std::size_t(std::clamp(n, 0, 255))]);
        return result;
    }

private:
    GrayCodeType type;
    std::array<int, 256> wordOf{};
};

int bit(int word, int k) { return (word >> k) & 1; }

// Lit fraction of image `k` of one direction's block for a pixel coded `code`.
double litFraction(const GcpsConfiguration& configuration, int k, const PixelCode& code)
{
    const int bits = configuration.grayCodeBits();
    const int g = configuration.numberOfGrayCodePatterns();
    const int steps = configuration.phaseShiftSteps();
    // Within a block the phase images follow the Gray code images.
    if (k >= g) {
        const int step = k - g;
        // A raised cosine between 0 and 1. With four steps, a fraction of 0.25 gives 0.5, 0, 0.5
        // and 1.
        return 0.5 * (1.0 + std::cos(2.0 * kPi * code.fraction + 2.0 * kPi * step / steps));
    }
    switch (configuration.grayCodeType()) {
    case GrayCodeType::Normalized:
        // Normalized sequences start with a fully lit and a dark reference image, so the bits
        // begin at image 2, the highest first.
        if (k < 2)
            return k == 0 ? 1.0 : 0.0;
        return bit(code.word, bits - 1 - (k - 2));
    case GrayCodeType::Inverse:
        // All bits come first, then their complements in the same order: with six bits, image 6 is
        // the negative of image 0.
        return k < bits ? bit(code.word, bits - 1 - k) : 1 - bit(code.word, bits - 1 - (k - bits));
    case GrayCodeType::LGGC:
        // Lowest bit first, unlike the other types.
        return bit(code.word, k);
    default:
        return bit(code.word, bits - 1 - k);
    }
}

// An empty rectangle switches its effect off. Point takes x first, hence the column before the
// row.
bool inside(const cv::Rect& rect, int row, int col) { return rect.area() > 0 && rect.contains(cv::Point(col, row)); }

} // namespace

// The result indexes kLayouts, so the Bayer sensors need the values 1 to 4 in that table's order.
int bayerLayout(Sensor sensor)
{
    if (sensor == Sensor::Grey)
        throw std::invalid_argument("A grey sensor has no Bayer layout");
    return int(sensor) - 1;
}

// Channels count as red, green, blue, like the components of sceneReflectance. In BGGR, row 1 and
// column 1 select the fourth letter, R, and so channel 0.
int bayerChannel(Sensor sensor, int row, int col)
{
    const char site = kLayouts[bayerLayout(sensor)][(row & 1) * 2 + (col & 1)];
    return site == 'R' ? 0 : (site == 'G' ? 1 : 2);
}

// The components stay within 0.55 to 0.95, 0.65 to 0.95 and 0.5 to 0.9, so no lit pixel loses its
// signal to a black surface.
cv::Vec3d sceneReflectance(int row, int col)
{
    return {0.75 + 0.2 * std::sin(col * 0.011), 0.8 + 0.15 * std::cos(row * 0.013),
        0.7 + 0.2 * std::sin((row + col) * 0.007)};
}

GcpsConfiguration cameraConfiguration(GrayCodeType type, PatternDirection direction)
{
    GcpsConfiguration configuration;
    configuration.setGrayCodeType(type);
    configuration.setDirection(direction);
    // Seven bits match the 128 words that WordTable expects for LGGC; six bits give 64 words.
    configuration.setGrayCodeBits(type == GrayCodeType::LGGC ? 7 : 6);
    configuration.setPhaseShiftSteps(type == GrayCodeType::Inverse ? 4 : 5);
    return configuration;
}

namespace {
// Declared ahead because both renderCapture overloads end in it.
RenderedCapture renderTruth(const SyntheticRig& rig, SceneCodes truth, const CaptureOptions& options);
}

RenderedCapture renderCapture(const SyntheticRig& rig, const Scene& scene, const CaptureOptions& options)
{
    const GrayCodeType type = options.configuration.grayCodeType();
    const bool bidirectional = options.configuration.direction() == PatternDirection::Bidirectional;
    const CodeDescription vertical = getCodeDescription(type, 0);
    const CodeDescription horizontal = getCodeDescription(type, 1);
    return renderTruth(rig,
        renderCodes(rig, scene, {vertical.startCode, vertical.endCode}, {horizontal.startCode, horizontal.endCode},
            bidirectional),
        options);
}

// Column c belongs to step c * count / cols: with 160 columns and 4 steps, column 79 falls in step
// 1 and column 80 in step 2. Every plane is rendered on its own, so steps do not hide one another.
// The count must be at least 1, or the merged truth has no pixels for renderTruth to index.
RenderedCapture renderCapture(const SyntheticRig& rig, const Steps& steps, const CaptureOptions& options)
{
    const GrayCodeType type = options.configuration.grayCodeType();
    const bool bidirectional = options.configuration.direction() == PatternDirection::Bidirectional;
    const CodeDescription vertical = getCodeDescription(type, 0);
    const CodeDescription horizontal = getCodeDescription(type, 1);
    SceneCodes merged;
    const int cols = rig.camera.width;
    for (int k = 0; k < steps.count; ++k) {
        const Plane plane{steps.base.normal, steps.base.distance + k * steps.rise};
        SceneCodes band = renderCodes(rig, plane, {vertical.startCode, vertical.endCode},
            {horizontal.startCode, horizontal.endCode}, bidirectional);
        if (k == 0) {
            // The first band supplies the sizes and arrays. Its count covers the whole plane, so
            // it restarts at zero and grows with the pixels actually taken.
            merged = band;
            merged.visibleCount = 0;
        }
        for (int r = 0; r < band.rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                if (c * steps.count / cols != k)
                    continue;
                const std::size_t i = std::size_t(r) * cols + c;
                merged.codes(i) = band.codes(i);
                merged.points[i] = band.points[i];
                merged.projectorPixels[i] = band.projectorPixels[i];
                merged.visible[i] = band.visible[i];
                merged.visibleCount += band.visible[i];
            }
        }
    }
    return renderTruth(rig, merged, options);
}

namespace {
RenderedCapture renderTruth(const SyntheticRig& rig, SceneCodes truth, const CaptureOptions& options)
{
    const GcpsConfiguration& configuration = options.configuration;
    const GrayCodeType type = configuration.grayCodeType();
    const bool bidirectional = configuration.direction() == PatternDirection::Bidirectional;
    const int steps = configuration.phaseShiftSteps();
    const CodeDescription vertical = getCodeDescription(type, 0);

    RenderedCapture capture;
    capture.rows = rig.camera.height;
    capture.cols = rig.camera.width;
    capture.truth = std::move(truth);
    const int rows = capture.rows, cols = capture.cols;
    const std::size_t pixels = std::size_t(rows) * cols;
    const int block = configuration.numberOfGrayCodePatterns() + steps;
    capture.count = configuration.numberOfPatterns();
    capture.pixels.resize(pixels * std::size_t(capture.count));
    capture.colour.resize(pixels);
    capture.decodable.assign(pixels, 0);

    // The codes of every pixel, per stripe set.
    const WordTable words[2] = {WordTable(type, 0), WordTable(type, bidirectional ? 1 : 0)};
    std::vector<PixelCode> codes[2];
    codes[0].resize(pixels);
    codes[1].resize(bidirectional ? pixels : 0);
    std::vector<double> reflectance(pixels);
    std::vector<std::uint8_t> lit(pixels);
    // Must equal the span in renderCodes, because the reflected codes below repeat its scaling.
    const double columnSpan = rig.projector.width - 0.5;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const std::size_t i = std::size_t(r) * cols + c;
            const cv::Vec3d rho = sceneReflectance(r, c);
            for (int ch = 0; ch < 3; ++ch)
                capture.colour[i][ch] = cv::saturate_cast<std::uint8_t>(rho[ch] * (options.ambient + options.gain));
            // A grey sensor weighs all three channels as luma; a Bayer sensor sees just the
            // channel of its site.
            reflectance[i] = options.sensor == Sensor::Grey ? 0.299 * rho[0] + 0.587 * rho[1] + 0.114 * rho[2]
                                                            : rho[bayerChannel(options.sensor, r, c)];
            // Pixels without projector light keep lit at 0 and receive ambient light alone.
            if (!capture.truth.visible[i])
                continue;
            lit[i] = 1;
            const Point& truth = capture.truth.codes(i);
            double cv = truth.x;
            const bool reflected = inside(options.reflection, r, c);
            if (reflected) {
                // A reflected pixel shows the code of a column further along, held at the last
                // coded one. The truth keeps the direct column, which is why such pixels are left
                // out of decodable.
                const double u = std::min(columnSpan, capture.truth.projectorPixels[i][0] + options.reflectionShift);
                cv = vertical.startCode + (double(vertical.endCode) - vertical.startCode) * u / columnSpan;
            }
            codes[0][i] = words[0].code(cv, steps);
            bool representable = codes[0][i].representable;
            if (bidirectional) {
                codes[1][i] = words[1].code(truth.y, steps);
                representable = representable && codes[1][i].representable;
            }
            capture.decodable[i] = representable && !reflected && !inside(options.saturated, r, c);
            capture.decodableCount += capture.decodable[i];
        }
    }

    std::mt19937 random(options.seed);
    // The distribution requires a positive deviation; the 1.0 is never drawn from, since noise is
    // added only when it is enabled.
    std::normal_distribution<double> noise(0.0, options.noise > 0.0 ? options.noise : 1.0);
    cv::Mat light(rows, cols, CV_64F);
    for (int k = 0; k < capture.count; ++k) {
        // The vertical block comes first, the horizontal one second. With one direction codes[1]
        // is empty, so the count must then stay within one block.
        const int set = k < block ? 0 : 1;
        const int inBlock = k - set * block;
        for (int r = 0; r < rows; ++r) {
            double* line = light.ptr<double>(r);
            for (int c = 0; c < cols; ++c) {
                const std::size_t i = std::size_t(r) * cols + c;
                const double fraction = lit[i] ? litFraction(configuration, inBlock, codes[set][i]) : 0.0;
                double value = reflectance[i] * (options.ambient + options.gain * fraction);
                // Applied before the blur, so the excess light spreads into neighbouring pixels;
                // clipping waits for the conversion to 8 bits.
                if (inside(options.saturated, r, c))
                    value *= options.saturationGain;
                line[c] = value;
            }
        }
        // Blurring before the noise keeps the noise independent from pixel to pixel. The empty
        // size lets OpenCV derive the kernel from the deviation.
        if (options.blur > 0.0)
            cv::GaussianBlur(light, light, cv::Size(), options.blur, options.blur, cv::BORDER_REPLICATE);
        std::uint8_t* out = capture.pixels.data() + std::size_t(k) * pixels;
        for (int r = 0; r < rows; ++r) {
            const double* line = light.ptr<double>(r);
            for (int c = 0; c < cols; ++c) {
                double value = line[c];
                if (options.noise > 0.0)
                    value += noise(random);
                out[std::size_t(r) * cols + c] = cv::saturate_cast<std::uint8_t>(std::lround(value));
            }
        }
    }
    return capture;
}
} // namespace

} // namespace Talvo::Testing
