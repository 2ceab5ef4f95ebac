// Counts the decoded pixels that lie a whole stripe period off the rendered truth, with the spike
// removal on (the engine's search distance and threshold) and off, per camera size, code type,
// direction and noise, on the device and, for the normalized code, on the host decoder. It also
// counts the calibrated points of a noisy sphere that the outlier filter keeps although they lie
// far off the surface, and how many of them lie at the silhouette.
//
// Usage: TalvoSpikeSlipTable [rows x cols ...], for example TalvoSpikeSlipTable 240x384.

#include "decoding/HostDecoding.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Talvo;
using Testing::RenderedCapture;

// What the camera engine sets for every capture.
constexpr std::uint16_t kEngineWindow = 6;
constexpr float kEngineThreshold = 0.6f;
constexpr float kOutlierThreshold = 5.0f;

struct Size {
    int rows;
    int cols;
};

struct Case {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
};

// The order matters to reportSilhouettes, which takes the vertical diamond case by its index 4 and
// prints that name as fixed text. An entry put in before it would make the second table measure
// another code under the old label.
const Case kCases[] = {
    {"Normalized vertical", GrayCodeType::Normalized, PatternDirection::Vertical},
    {"Normalized bidirectional", GrayCodeType::Normalized, PatternDirection::Bidirectional},
    {"Inverse vertical", GrayCodeType::Inverse, PatternDirection::Vertical},
    {"LGGC vertical", GrayCodeType::LGGC, PatternDirection::Vertical},
    {"Diamond vertical", GrayCodeType::DiamondCorrected, PatternDirection::Vertical},
    {"Diamond bidirectional", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional},
};

// Centre and radius in the rig's millimetres. The same values are rendered and then used as the
// reference surface in reportSilhouettes. The 560 mm in the heading that main prints is fixed text
// and has to follow a change here.
const Testing::Sphere kSphere{{10.0, 0.0, 560.0}, 120.0};

// Window and threshold are set even with the removal off, so the two configurations compared in a
// row differ in one flag only.
GcpsConfiguration configurationOf(const Case& c, bool spikes)
{
    GcpsConfiguration configuration = Testing::cameraConfiguration(c.type, c.direction);
    configuration.setSpikeWindow(kEngineWindow);
    configuration.setSpikeThreshold(kEngineThreshold);
    configuration.setSpikeRemovalEnabled(spikes);
    return configuration;
}

// A capture is rendered with the spike removal off and then decoded with both settings, so the off
// and on counts come from identical pixels.
Testing::CaptureOptions optionsOf(const Case& c, bool noisy)
{
    Testing::CaptureOptions options;
    options.configuration = configurationOf(c, false);
    options.sensor = Testing::Sensor::BayerBGGR;
    if (noisy) {
        options.noise = 2.0;
        options.blur = 0.8;
    }
    return options;
}

// A measurement of the rig's size with the rig's calibration.
struct Setup {
    Setup(const Testing::SyntheticRig& rig, const GcpsConfiguration& configuration)
    {
        rig.writeYaml(folder.file("calib_data.yml"));
        measurement.setCalibrationFile(folder.file("calib_data.yml"));
        measurement.setConfiguration(configuration);
        measurement.initialize(std::uint64_t(rig.camera.height), std::uint64_t(rig.camera.width));
        cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(cloud);
    }

    // Takes the configuration anew at each call, so one initialized measurement serves both spike
    // settings. With raw true the callers read x and y of the result as stripe codes, with raw
    // false as calibrated coordinates. ImageSet takes the columns before the rows, and its buffer
    // must hold at least the bytes of capture.pixels.
    PointCloud decode(const RenderedCapture& capture, const GcpsConfiguration& configuration, bool raw)
    {
        measurement.setConfiguration(configuration);
        ImageSet set(capture.count, capture.cols, capture.rows, ImageType::RAW);
        std::memcpy(set.data.get(), capture.pixels.data(), capture.pixels.size());
        measurement.processImages(set, raw);
        return cloud.copyToCPU();
    }

    // Members are destroyed in reverse order, so the cloud and the measurement are gone before the
    // folder with their calibration file is.
    Testing::TemporaryFolder folder;
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud;
};

// The comparison is negated so that NaN, for which every comparison is false, counts as off.
// Against a truth of 12.0, a decoded 12.3 passes, while 12.5, 13.0 and NaN count.
bool periodOff(float decoded, float truth) { return !(std::fabs(decoded - truth) < 0.5f); }

// Decodable pixels whose device coordinate (x, and y when bidirectional) is a period off, and
// of them those whose vertical coordinate is.
struct Slips {
    std::size_t pixels = 0;
    std::size_t vertical = 0;
};

// Both clouds are indexed alike, so the decoded cloud must have the capture's size and pixel
// order.
Slips deviceSlips(const RenderedCapture& capture, const PointCloud& decoded, bool bidirectional)
{
    Slips off;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (!capture.decodable[i])
            continue;
        const Point& truth = capture.truth.codes(i);
        const bool vertical = periodOff(decoded(i).x, truth.x);
        off.vertical += vertical;
        // A pixel with both coordinates off counts once. With x right and y off it adds to pixels
        // but not to vertical, so vertical never exceeds pixels. For one-directional patterns y is
        // not looked at.
        off.pixels += vertical || (bidirectional && periodOff(decoded(i).y, truth.y));
    }
    return off;
}

// The same for the host decoder, whose z holds the code.
Slips hostSlips(const RenderedCapture& capture, const GcpsConfiguration& configuration)
{
    // Each matrix wraps the capture's own pixels without a copy, so the capture must outlive them
    // and the decoder must not write to them. The cast is there because the constructor takes a
    // non-const pointer.
    std::vector<cv::Mat> images;
    for (int k = 0; k < capture.count; ++k)
        images.emplace_back(capture.rows, capture.cols, CV_8UC1, const_cast<std::uint8_t*>(capture.image(k)));
    // The decoder asks for a colour image as well; a black one will do, since only the codes are
    // compared.
    const cv::Mat colour(capture.rows, capture.cols, CV_8UC3, cv::Scalar::all(0));
    PointCloud cloud(std::uint32_t(capture.rows), std::uint32_t(capture.cols));
    HostDecoding::decode(configuration, images, colour, cloud);
    Slips off;
    for (std::size_t i = 0; i < cloud.size(); ++i)
        off.vertical += capture.decodable[i] && periodOff(cloud(i).z, capture.truth.codes(i).x);
    // Only the x code is compared, so both counts are the same. This is why main asks for a host
    // row for the vertical pattern and not for the bidirectional one.
    off.pixels = off.vertical;
    return off;
}

// The division is in floating point, so a whole of zero gives NaN, printed as such, instead of
// stopping the program.
double percent(std::size_t part, std::size_t whole) { return 100.0 * double(part) / double(whole); }

// For example, 37 slips among 20000 decodable pixels give "37 (0.185 %)", and a bidirectional case
// with 12 of them off in x appends ", x 12".
std::string cell(const Slips& slips, std::size_t decodable, bool bidirectional)
{
    char text[96];
    std::snprintf(text, sizeof text, "%zu (%.3f %%)", slips.pixels, percent(slips.pixels, decodable));
    std::string result = text;
    if (bidirectional) {
        std::snprintf(text, sizeof text, ", x %zu", slips.vertical);
        result += text;
    }
    return result;
}

void printRow(const char* decoder, const Size& size, const Case& c, bool noisy, std::size_t decodable, const Slips& off,
    const Slips& on)
{
    const bool bidirectional = c.direction == PatternDirection::Bidirectional;
    std::printf("| %d x %d | %s | %s | %s | %zu | %s | %s |\n", size.rows, size.cols, c.name,
        noisy ? "noise 2, blur 0.8" : "noise-free", decoder, decodable, cell(off, decodable, bidirectional).c_str(),
        cell(on, decodable, bidirectional).c_str());
    // Flushed so that each finished row shows at once, also through a pipe, while the larger sizes
    // are still being worked on.
    std::fflush(stdout);
}

// Calibrated points of the noisy sphere that the outlier filter keeps farther than 5 mm off the
// surface; those within 3 pixels of a pixel the sphere does not light count as at the silhouette.
void reportSilhouettes(const Size& size)
{
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(size.rows, size.cols);
    const Case diamond = kCases[4];
    const RenderedCapture capture = Testing::renderCapture(rig, kSphere, optionsOf(diamond, true));
    Setup setup(rig, configurationOf(diamond, true));
    for (const bool spikes : {false, true}) {
        // The returned copy is dropped because it was taken before the outlier filter. The filter
        // runs on the measurement after the decoding, so the cloud is copied again below. Decoding
        // anew in each pass also replaces the points the previous pass had filtered.
        setup.decode(capture, configurationOf(diamond, spikes), false);
        setup.measurement.applyOutlierFilter(kOutlierThreshold);
        const PointCloud points = setup.cloud.copyToCPU();
        std::size_t valid = 0, far = 0, silhouette = 0;
        for (int r = 0; r < capture.rows; ++r) {
            for (int c = 0; c < capture.cols; ++c) {
                const std::size_t i = std::size_t(r) * capture.cols + c;
                const Point& p = points(i);
                // Points without a finite z are left out of valid too, so the printed percentage
                // is a share of the points that were kept.
                if (!capture.truth.visible[i] || !std::isfinite(p.z))
                    continue;
                ++valid;
                // Signed distance to the surface, positive outside the sphere. A point at (10, 0,
                // 433) is 127 from the centre, so d is 7 and it counts as far; at z 437 d is 3 and
                // it is skipped. The limit of 5 below is separate from kOutlierThreshold and does
                // not follow it.
                const double d = cv::norm(cv::Vec3d(p.x, p.y, p.z) - kSphere.centre) - kSphere.radius;
                if (std::fabs(d) <= 5.0)
                    continue;
                ++far;
                bool edge = false;
                // Searches the 7 x 7 pixels around the point; the test of edge in both loop
                // conditions ends the search at the first hit.
                for (int dr = -3; dr <= 3 && !edge; ++dr)
                    for (int dc = -3; dc <= 3 && !edge; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        // The image border counts as silhouette: in column 1, dc = -2 gives column
                        // -1 and sets edge. The bounds come first so that the mask is never read
                        // outside the image.
                        edge = rr < 0 || cc < 0 || rr >= capture.rows || cc >= capture.cols
                            || !capture.truth.visible[std::size_t(rr) * capture.cols + cc];
                    }
                silhouette += edge;
            }
        }
        std::printf("| %d x %d | Diamond vertical, sphere, noise 2, blur 0.8 | spike removal %s | %zu valid after "
                    "the outlier filter | %zu (%.4f %%) more than 5 mm off | %zu of them at the silhouette |\n",
            size.rows, size.cols, spikes ? "on" : "off", valid, far, percent(far, valid), silhouette);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const auto logger = Log::GlobalLogger::enableFallbackLogger();
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        Size s{};
        // Both numbers must be read and be at least 8, so "240" alone is refused. All arguments
        // are checked before anything is rendered.
        if (std::sscanf(argv[i], "%dx%d", &s.rows, &s.cols) != 2 || s.rows < 8 || s.cols < 8) {
            std::fprintf(stderr, "Usage: %s [rows x cols, for example 240x384 ...]\n", argv[0]);
            return 1;
        }
        sizes.push_back(s);
    }
    if (sizes.empty())
        sizes = {{240, 384}, {600, 960}, {1200, 1920}};

    std::printf("Pixels a whole period off, sphere at 560 mm, raw BGGR, spike search distance %d, threshold %.1f\n",
        int(kEngineWindow), double(kEngineThreshold));
    std::printf("(bidirectional: pixels with x or y off, then those with x off)\n");
    std::printf("| size | code | images | decoder | decodable | spike removal off | spike removal on |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Size& size : sizes) {
        const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(size.rows, size.cols);
        for (const Case& c : kCases) {
            const bool bidirectional = c.direction == PatternDirection::Bidirectional;
            // One setup per case is enough for both noise levels and both spike settings, as
            // decode changes the configuration itself.
            Setup setup(rig, configurationOf(c, false));
            for (const bool noisy : {false, true}) {
                const RenderedCapture capture = Testing::renderCapture(rig, kSphere, optionsOf(c, noisy));
                const Slips off
                    = deviceSlips(capture, setup.decode(capture, configurationOf(c, false), true), bidirectional);
                const Slips on
                    = deviceSlips(capture, setup.decode(capture, configurationOf(c, true), true), bidirectional);
                printRow("device", size, c, noisy, capture.decodableCount, off, on);
                if (c.type == GrayCodeType::Normalized && !bidirectional)
                    printRow("host", size, c, noisy, capture.decodableCount,
                        hostSlips(capture, configurationOf(c, false)), hostSlips(capture, configurationOf(c, true)));
            }
        }
    }
    std::printf("\nCalibrated points after the outlier filter (threshold %.1f mm)\n", double(kOutlierThreshold));
    // A loop of its own, so that these rows do not land in the middle of the table above.
    for (const Size& size : sizes)
        reportSilhouettes(size);
    return 0;
}
