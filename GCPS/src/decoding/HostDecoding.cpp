/*
 * Turns one set of camera images of stripe and fringe patterns into an organised point cloud on
 * the host. checkInputs runs first, since decode reads all images at the first one's size without
 * comparing them itself. decode reduces the images to 8-bit rows, takes a Gray word per pixel from
 * the stripe images and a phase from the fringes behind them, and joins the two in z. Words stay
 * in Gray code until the shared lookup table turns them into stripe periods. Spike correction
 * comes last: it is worked out from the word and phase maps, then added to z.
 */
#include "decoding/HostDecoding.h"

#include "GcpsText.h"
#include "SpikeSteps.h"

#include <TalvoCommon/Exception.h>
#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/ParallelForEach.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace Talvo::HostDecoding {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Inverts the Gray code by walking the binary values: b = 5 (101) has the word 101 ^ 010 = 111, so
// entry 7 holds 5. The mapping is one to one on 8 bits, so the 256 passes fill the whole table.
std::array<std::uint8_t, 256> makeGrayToBinary()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b ^ (b >> 1)] = std::uint8_t(b);
    return table;
}

// The code bit that code image j of `bits` sets, or -1 when it lies above the 8-bit word.
int codeBit(int bits, int j)
{
    // The first image carries the highest bit. With 8 images j = 0 gives bit 7; with 10 images j =
    // 0 and 1 would give bits 9 and 8 and are dropped, and j = 2 gives bit 7.
    const int bit = bits - 1 - j;
    return bit < 8 ? bit : -1;
}

// Thresholds a pixel against its own white and black references, so that uneven reflectance does
// not shift the decision. The stripe images start at index 2, behind those references.
void decodeNormalized(int bits, const std::vector<cv::Mat>& images, cv::Mat& code)
{
    const cv::Mat& white = images[0];
    const cv::Mat& black = images[1];
    for (int r = 0; r < code.rows; ++r) {
        const std::uint8_t* w = white.ptr<std::uint8_t>(r);
        const std::uint8_t* b = black.ptr<std::uint8_t>(r);
        std::uint8_t* out = code.ptr<std::uint8_t>(r);
        for (int c = 0; c < code.cols; ++c) {
            // White 200 and black 51 give 125.5, cut to 125: a stripe pixel of 126 sets its bit,
            // one of 125 does not.
            const int threshold = int((int(w[c]) + int(b[c])) * 0.5);
            unsigned word = 0;
            for (int j = 0; j < bits; ++j) {
                const int bit = codeBit(bits, j);
                if (bit >= 0 && images[std::size_t(2 + j)].ptr<std::uint8_t>(r)[c] > threshold)
                    word |= 1u << bit;
            }
            out[c] = std::uint8_t(word);
        }
    }
}

// Code image j is compared with its inverse `bits` places later, as the compute device does.
void decodeInverse(int bits, const std::vector<cv::Mat>& images, cv::Mat& code)
{
    const Parallel::AcceleratorView view = Parallel::Accelerator().getDefaultView();
    // Each index writes one row of the code map and no other, so the parallel calls need no lock.
    Parallel::parallelForEach(view, Parallel::Extent<1>(code.rows), [&](Parallel::Index<1> index) {
        const int r = index[0];
        std::uint8_t* out = code.ptr<std::uint8_t>(r);
        for (int j = 0; j < bits; ++j) {
            const int bit = codeBit(bits, j);
            if (bit < 0)
                continue;
            const std::uint8_t* image = images[std::size_t(j)].ptr<std::uint8_t>(r);
            const std::uint8_t* inverse = images[std::size_t(bits + j)].ptr<std::uint8_t>(r);
            // Bits are set but not cleared here, so the row must start at 0. Equal brightness in
            // both images leaves the bit 0.
            for (int c = 0; c < code.cols; ++c)
                out[c] |= std::uint8_t(image[c] > inverse[c]) << bit;
        }
    });
}

} // namespace

// The table is built on the first call; the language makes that initialisation thread-safe, so
// parallel callers may share the reference.
const std::array<std::uint8_t, 256>& grayToBinary()
{
    static const std::array<std::uint8_t, 256> table = makeGrayToBinary();
    return table;
}

// An 8-bit image shares its pixels with the result, so writing to the view would change the
// caller's image; any other depth is converted into a new matrix.
cv::Mat eightBitView(const cv::Mat& image)
{
    if (image.depth() != CV_8U) {
        cv::Mat converted;
        // Without a scale factor, values are rounded and clamped, not rescaled: a 16-bit 300
        // becomes 255.
        image.convertTo(converted, CV_MAKETYPE(CV_8U, image.channels()));
        return converted.reshape(1);
    }
    return image.channels() == 1 ? image : image.reshape(1);
}

// Returns the raw Gray word of each pixel, not its stripe period: callers still have to look it up
// in grayToBinary.
cv::Mat decodeGrayCode(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images)
{
    if (images.empty())
        throw LogicException("Attempted to process an empty image set.");
    const std::uint16_t groupSize = configuration.numberOfGrayCodePatterns();
    if (images.size() < groupSize)
        throw LogicException(Gcps::format("Not enough gray code patterns in image set (need %d patterns", groupSize));
    if (configuration.grayCodeType() == GrayCodeType::LGGC)
        throw RuntimeException("CPU processing not implemented for GrayCodeType::LGGC");
    if (configuration.grayCodeType() == GrayCodeType::DiamondCorrected)
        throw RuntimeException("CPU processing not implemented for GrayCodeType::DiamondCorrected");

    // The zero fill matters: decodeInverse only ORs bits in.
    cv::Mat code(images[0].rows, images[0].cols, CV_8UC1, cv::Scalar(0));
    const int bits = configuration.grayCodeBits();
    if (configuration.grayCodeType() == GrayCodeType::Normalized)
        decodeNormalized(bits, images, code);
    else if (configuration.grayCodeType() == GrayCodeType::Inverse)
        decodeInverse(bits, images, code);
    // A Basic group has no reference images to threshold against: its codes stay 0.
    return code;
}

// Fits a sinusoid to the N fringe samples of each pixel. For samples A + B cos(phase + 2 pi k / N)
// with N of at least 3, the sums become s = N / 2 * B sin(phase) and q = N / 2 * B cos(phase): the
// background A cancels, and atan2 gives the phase whatever the amplitude.
PhaseMaps computePhase(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images)
{
    const std::size_t count = configuration.numberOfPatterns();
    if (images.size() != count)
        throw RuntimeException(
            Gcps::format("Not enough patterns in image set (had %d, expected %d)", images.size(), count));

    const int rows = images[0].rows;
    const int cols = images[0].cols;
    PhaseMaps maps{cv::Mat(rows, cols, CV_64FC1, cv::Scalar(0.0)), cv::Mat(rows, cols, CV_64FC1, cv::Scalar(0.0))};
    // The fringes are addressed by their offset behind the Gray-code group, so the order of the
    // set is part of the contract.
    const std::size_t first = configuration.numberOfGrayCodePatterns();
    const int steps = configuration.phaseShiftSteps();
    if (steps == 0)
        return maps;

    const auto n = static_cast<std::size_t>(steps);
    std::vector<double> sines(n), cosines(n);
    for (std::size_t k = 0; k < n; ++k) {
        sines[k] = std::sin(kTwoPi * double(k) / steps);
        cosines[k] = std::cos(kTwoPi * double(k) / steps);
    }
    if (steps == 4) {
        // atan2(I3 - I1, I0 - I2) exactly: the quarter-turn weights are 0 and +-1.
        sines = {0.0, 1.0, 0.0, -1.0};
        cosines = {1.0, 0.0, -1.0, 0.0};
    }
    const int upperLimit = configuration.intensityUpperLimit();
    const auto width = static_cast<std::size_t>(cols);
    // Sums over the phase images, one row at a time and image after image, so that the inner
    // loops run along contiguous pixels.
    std::vector<double> sum(width), squares(width), s(width), q(width);
    std::vector<std::uint8_t> saturated(width);
    for (int r = 0; r < rows; ++r) {
        // The buffers are reused from row to row and would carry the previous row's sums without
        // this reset.
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(squares.begin(), squares.end(), 0.0);
        std::fill(s.begin(), s.end(), 0.0);
        std::fill(q.begin(), q.end(), 0.0);
        std::fill(saturated.begin(), saturated.end(), std::uint8_t(0));
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* line = images[first + k].ptr<std::uint8_t>(r);
            const double sine = sines[k];
            const double cosine = cosines[k];
            for (std::size_t c = 0; c < width; ++c) {
                const double value = line[c];
                sum[c] += value;
                squares[c] += value * value;
                s[c] -= value * sine;
                q[c] += value * cosine;
                // A single sample at the limit marks the pixel for the whole sequence, since a
                // clipped sample distorts the fit.
                saturated[c] |= std::uint8_t(line[c] >= upperLimit);
            }
        }
        double* phase = maps.phase.ptr<double>(r);
        double* modulation = maps.modulation.ptr<double>(r);
        // Samples 100, 50, 100, 150 give s = 150 - 50 = 100 and q = 0, so the phase is pi / 2.
        // Their sum is 400 and their squares add to 45000, so the deviation is 45000 - 40000 =
        // 5000 and the modulation sqrt(5000 / 3), about 40.8.
        for (std::size_t c = 0; c < width; ++c) {
            // Sums of 8-bit values are exact, so this is the spread about the mean.
            const double deviation = squares[c] - sum[c] * sum[c] / steps;
            // One sample has no spread: its modulation is 0 rather than 0 / 0.
            const double spread = steps > 1 ? std::sqrt(std::max(deviation, 0.0) / (steps - 1)) : 0.0;
            // atan2 covers -pi to pi. Negative angles gain a full turn, -pi / 2 becoming 3 pi / 2,
            // so that the phase can serve as a positive fraction of a period.
            double angle = std::atan2(s[c], q[c]);
            if (angle < 0.0)
                angle += kTwoPi;
            phase[c] = angle;
            modulation[c] = saturated[c] ? -spread : spread;
        }
    }
    return maps;
}

// Returns the whole periods, -1, 0 or 1, to add to each pixel's code. Code and phase are only
// read, so correcting one step does not change what the next one sees.
cv::Mat spikeCorrection(const GcpsConfiguration& configuration, const cv::Mat& code, const cv::Mat& phase)
{
    // Lines must run across the stripes, where the period changes: down the image for horizontal
    // stripes, along the rows for vertical ones, and the other way round when transposed.
    const bool alongColumns = (configuration.direction() == PatternDirection::Horizontal && !configuration.transposed())
        || (configuration.direction() == PatternDirection::Vertical && configuration.transposed());
    Gcps::log(
        Gcps::Debug, __FILE__, __LINE__, alongColumns ? "Removing horizontal spikes" : "Removing vertical spikes");

    const int rows = code.rows;
    const int cols = code.cols;
    cv::Mat correction(rows, cols, CV_64FC1, cv::Scalar(0.0));
    const int window = configuration.spikeWindow();
    // The setting is a fraction of a full turn: 0.5 doubles to 1 and gives pi, so that only jumps
    // above half a turn count as wraps.
    const float doubled = configuration.spikeThreshold() + configuration.spikeThreshold();
    const double threshold = double(doubled) * std::numbers::pi;
    const auto& table = grayToBinary();

    // One line along the axis at a time; lines do not interact.
    const int lines = alongColumns ? cols : rows;
    const int length = alongColumns ? rows : cols;
    const auto n = static_cast<std::size_t>(length);
    std::vector<int> period(n);
    std::vector<int> codeStep(n);
    std::vector<double> phaseStep(n);
    std::vector<double> line(n);
    const auto wraps = [threshold](double jump) { return jump > threshold && jump <= kTwoPi; };
    for (int l = 0; l < lines; ++l) {
        // cv::Point takes x first, so (l, i) is column l, row i.
        const auto at = [&](int i) { return alongColumns ? cv::Point(l, i) : cv::Point(i, l); };
        period[0] = table[code.at<std::uint8_t>(at(0))];
        // Position 0 has no predecessor. Its step of 0 makes the loop below skip it, so even with
        // a window of 0 the period before it is not read.
        codeStep[0] = 0;
        phaseStep[0] = 0.0;
        for (int i = 1; i < length; ++i) {
            period[std::size_t(i)] = table[code.at<std::uint8_t>(at(i))];
            // Narrowing to 8 bits makes the difference cyclic over 256 periods: going from 255 to
            // 0 gives -255, which becomes 1 and counts as a step up.
            codeStep[std::size_t(i)] = std::int8_t(period[std::size_t(i)] - period[std::size_t(i - 1)]);
            phaseStep[std::size_t(i)] = phase.at<double>(at(i)) - phase.at<double>(at(i - 1));
        }
        std::fill(line.begin(), line.end(), 0.0);
        const auto periodAt = [&](std::int32_t k) { return period[std::size_t(k)]; };
        // Assigns instead of adding, so that where two steps reach the same pixel the later value
        // stands and no pixel moves by more than one period.
        const auto move = [&](std::int32_t from, std::int32_t to, int value) {
            for (std::int32_t j = from; j < to; ++j)
                line[std::size_t(j)] = value;
        };
        // The corrections around every step of one period (see Spikes::correctStep).
        for (int p = window; p <= length - window - 1; ++p) {
            const int step = codeStep[std::size_t(p)];
            if (step != 1 && step != -1)
                continue;
            const auto turn = [&](std::int32_t k) {
                // The sign makes the wrap that belongs to the step positive: at a step up, a phase
                // falling from 6.1 to 0.2 gives 5.9, a wrap for a threshold of pi.
                const double jump = -step * phaseStep[std::size_t(k)];
                return wraps(jump) ? 1 : wraps(-jump) ? -1 : 0;
            };
            // If the period goes from 3 to 4 at position 10 but the phase wraps only at 12,
            // positions 10 and 11 get -1, and a z of 4.98 there becomes 3.98.
            Spikes::correctStep(p, step, window, periodAt, turn, move);
        }
        for (int i = 0; i < length; ++i)
            correction.at<double>(at(i)) = line[std::size_t(i)];
    }
    return correction;
}

// GCPS::process calls this before it replaces its cloud, so input refused here leaves the last
// decoded cloud in place.
void checkInputs(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images, const cv::Mat& colorImage)
{
    const std::size_t count = configuration.numberOfPatterns();
    if (images.size() != count)
        throw RuntimeException(
            Gcps::format("Not enough patterns in image set (had %d, expected %d)", images.size(), count));
    if (colorImage.data == nullptr || colorImage.empty())
        throw RuntimeException("No RGB image has been set.");
    if (images.empty())
        throw LogicException("Attempted to process an empty image set.");
    // Every map is read at the first image's size, so no image may be smaller.
    const cv::Size size = images[0].size();
    for (std::size_t i = 1; i < images.size(); ++i) {
        if (images[i].size() != size)
            throw RuntimeException(Gcps::format("Image %d of the set has %d x %d pixels, image 0 has %d x %d", i,
                images[i].cols, images[i].rows, size.width, size.height));
    }
    if (colorImage.size() != size)
        throw RuntimeException(Gcps::format("The colour image has %d x %d pixels, the pattern images %d x %d",
            colorImage.cols, colorImage.rows, size.width, size.height));
}

// Fills a cloud that the caller has already allocated with the first image's rows and columns.
void decode(const GcpsConfiguration& configuration, const std::vector<cv::Mat>& images, const cv::Mat& colorImage,
    PointCloud& cloud)
{
    // Every map has the first image's size and pixel (r, c) is read from each view: a view of
    // several channels side by side is wider than the maps, and only its first columns are read.
    const int rows = images[0].rows;
    const int cols = images[0].cols;
    std::vector<cv::Mat> views;
    views.reserve(images.size());
    for (const cv::Mat& image : images)
        views.push_back(eightBitView(image)(cv::Rect(0, 0, cols, rows)));
    const PatternMode mode = configuration.patternMode();
    // A mode without one kind of pattern gets a zero map in its place, so the loops below and the
    // spike correction can read both maps in every mode.
    const cv::Mat code = mode != PatternMode::PhaseShiftOnly ? decodeGrayCode(configuration, views)
                                                             : cv::Mat(rows, cols, CV_8UC1, cv::Scalar(0));
    const PhaseMaps maps = mode != PatternMode::GrayCodeOnly
        ? computePhase(configuration, views)
        : PhaseMaps{cv::Mat(rows, cols, CV_64FC1, cv::Scalar(0.0)), cv::Mat(rows, cols, CV_64FC1, cv::Scalar(0.0))};

    const auto& table = grayToBinary();
    // Bytes per pixel, so an 8-bit image with a fourth channel is stepped over correctly and that
    // channel ignored.
    const std::size_t colorStep = colorImage.elemSize();
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* word = code.ptr<std::uint8_t>(r);
        const double* phase = maps.phase.ptr<double>(r);
        const double* modulation = maps.modulation.ptr<double>(r);
        const std::uint8_t* color = colorImage.ptr<std::uint8_t>(r);
        for (int c = 0; c < cols; ++c) {
            Point& point = cloud(std::size_t(r), std::size_t(c));
            point.x = float(c);
            point.y = float(r);
            // The colour image is BGR: its first byte is blue.
            const std::uint8_t* bgr = color + std::size_t(c) * colorStep;
            point.setRgb(bgr[2], bgr[1], bgr[0]);
            switch (mode) {
            case PatternMode::GrayCodeOnly:
                point.z = float(table[word[c]]);
                point.contrast = 0.0f;
                break;
            case PatternMode::GrayCodeAndPhaseShift:
                // Period 5 with phase pi gives 5.5.
                point.z = float(table[word[c]]) + float(phase[c] * (1.0 / kTwoPi));
                point.contrast = float(modulation[c]);
                break;
            case PatternMode::PhaseShiftOnly:
                // In this mode z is the phase in radians, not a fraction of a period.
                point.z = float(phase[c]);
                point.contrast = float(modulation[c]);
                break;
            }
        }
    }

    // Has to follow the loop above, which sets the z it adjusts. With phase images alone the code
    // map is all 0, so no step is found and nothing moves.
    if (configuration.spikeRemovalEnabled()) {
        const auto start = std::chrono::steady_clock::now();
        const cv::Mat correction = spikeCorrection(configuration, code, maps.phase);
        for (int r = 0; r < rows; ++r) {
            const double* line = correction.ptr<double>(r);
            for (int c = 0; c < cols; ++c) {
                Point& point = cloud(std::size_t(r), std::size_t(c));
                point.z = point.z + float(line[c]);
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        Gcps::log(
            Gcps::Debug, __FILE__, __LINE__, Gcps::format("Spike removal performed in %4.2f seconds", elapsed.count()));
    }
}

} // namespace Talvo::HostDecoding
