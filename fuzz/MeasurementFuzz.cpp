// The measurement's kernels and the HDR fusion on small image sets and settings taken from the
// input: the decode of every code type and direction, the spike removal, the reflection and
// saturation filters, the calibration (one temperature or an interpolated pair), the point
// filters of a capture, then the colour fusion of that cloud with others.
//
// Input: eight bytes of settings, eight of point filters and one of the fusion, read in this order
// below; the rest gives the pixels and the other clouds' colours. Rendered images (of a plane
// seen by the synthetic rig's 64 x 64 camera, cropped to the set's size) take the rest as
// triples of a two-byte pixel offset and its new value; otherwise the rest, repeated, is every
// pixel.
//
// What must hold whatever the input: no undefined behaviour, no read or write outside memory and
// no leak (the sanitizers watch those); the measurement initialises for every size up to the
// rig's; the fusion refuses exactly the sets of fewer than two clouds or of two sizes.

#include "FuzzLogging.h"

#include "GcpsConfiguration.h"
#include "filters/PointFilters.h"
#include "hdr/HdrFusion.h"
#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/Array.h>
#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/SyntheticRig.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

using namespace Talvo;

// The rig's camera; the sets are cropped from its images.
constexpr int kSize = 64;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float unit() { return float(byte()) / 255.0f; }
    const std::uint8_t* rest() const { return data + std::min(at, size); }
    std::size_t restSize() const { return size - std::min(at, size); }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// The calibration file of a measurement being initialised, removed when the process ends.
struct CalibrationFile {
    std::string path
        = (std::filesystem::temp_directory_path() / ("talvo-fuzz-measurement-" + std::to_string(::getpid()) + ".yml"))
              .string();
    ~CalibrationFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& calibrationPath()
{
    static const CalibrationFile file;
    return file.path;
}

// A measurement initialised for one size with the rig's calibration for a camera of that size;
// initialising loads and prepares the calibration for the projector, which costs more than a
// decode of these sets, so it is kept.
struct Prepared {
    GcpsMeasurementAMP measurement;
    DeviceCloud cloud;
};

Prepared& prepared(int rows, int cols, bool multiTemperature, const GcpsConfiguration& configuration)
{
    static std::map<std::tuple<int, int, bool>, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[{rows, cols, multiTemperature}];
    if (!slot) {
        // A bounded number of kept measurements: the fuzzer's memory limit holds for the process.
        if (cache.size() > 8) {
            cache.clear();
            return prepared(rows, cols, multiTemperature, configuration);
        }
        slot = std::make_unique<Prepared>();
        GcpsMeasurementAMP& measurement = slot->measurement;
        if (multiTemperature) {
            const std::vector<Testing::SyntheticRig> rigs{Testing::SyntheticRig::atTemperature(20.0, rows, cols),
                Testing::SyntheticRig::atTemperature(30.0, rows, cols)};
            measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
            measurement.setCalibrationInfo(Testing::calibrationIndexText(rigs));
            measurement.setCalibrationFiles({rigs[0].yamlText(), rigs[1].yamlText()});
        } else {
            Testing::SyntheticRig::standard(rows, cols).writeYaml(calibrationPath());
            measurement.setCalibrationMethodName("ProjectorCamera");
            measurement.setCalibrationFile(calibrationPath());
        }
        measurement.setConfiguration(configuration);
        measurement.initialize(std::uint64_t(rows), std::uint64_t(cols));
        slot->cloud = measurement.allocateDeviceCloud();
        measurement.setDeviceCloud(slot->cloud);
    }
    return *slot;
}

// The rendered set of a code type, direction and sensor at the rig's full size.
const Testing::RenderedCapture& rendered(const GcpsConfiguration& configuration, bool bayer)
{
    static std::map<std::tuple<GrayCodeType, PatternDirection, bool>, Testing::RenderedCapture> cache;
    const auto key = std::make_tuple(configuration.grayCodeType(), configuration.direction(), bayer);
    auto found = cache.find(key);
    if (found == cache.end()) {
        Testing::CaptureOptions options;
        options.configuration = configuration;
        options.sensor = bayer ? Testing::Sensor::BayerBGGR : Testing::Sensor::Grey;
        options.noise = 2.0;
        const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
        found
            = cache.emplace(key, Testing::renderCapture(Testing::SyntheticRig::standard(kSize, kSize), plane, options))
                  .first;
    }
    return found->second;
}

std::shared_ptr<ImageSet> imageSetOf(
    Input& input, const GcpsConfiguration& configuration, int rows, int cols, bool bayer, bool render)
{
    const int count = configuration.numberOfPatterns();
    auto set = std::make_shared<ImageSet>(count, cols, rows, bayer ? ImageType::RAW : ImageType::GRAY);
    const std::size_t bytes = std::size_t(count) * rows * cols;
    std::uint8_t* const pixels = set->data.get();
    const std::uint8_t* rest = input.rest();
    const std::size_t restSize = input.restSize();
    if (render) {
        const Testing::RenderedCapture& capture = rendered(configuration, bayer);
        for (int k = 0; k < count; ++k)
            for (int r = 0; r < rows; ++r)
                std::memcpy(pixels + (std::size_t(k) * rows + r) * cols, capture.image(k) + std::size_t(r) * kSize,
                    std::size_t(cols));
        for (std::size_t i = 0; i + 2 < restSize; i += 3) {
            const std::size_t offset = std::size_t(rest[i] | rest[i + 1] << 8) % bytes;
            pixels[offset] = rest[i + 2];
        }
    } else {
        for (std::size_t i = 0; i < bytes; ++i)
            pixels[i] = restSize ? rest[i % restSize] : 0;
    }
    return set;
}

// The clouds to fuse: the measured one and others whose colours come from `colours`.
void fuse(std::uint8_t how, const std::uint8_t* colours, std::size_t size, DeviceCloud& measured)
{
    const int count = 1 + how % 4;
    auto& points = measured.getImpl().cloud;
    const auto extent = points.getExtent();
    const auto colourAt = [&](std::size_t i, int k) {
        return size ? colours[(i + std::size_t(k) * 7) % size] : std::uint8_t(k * 60 + i);
    };
    std::vector<Parallel::Array<Point, 2>> others;
    for (int k = 1; k < count; ++k) {
        std::vector<Point> copy(points.data(), points.data() + points.size());
        for (std::size_t i = 0; i < copy.size(); ++i)
            copy[i].setRgba(colourAt(4 * i, k), colourAt(4 * i + 1, k), colourAt(4 * i + 2, k), colourAt(4 * i + 3, k));
        // Now and then one of another size, which the fusion refuses.
        Parallel::Extent<2> cloudExtent = extent;
        if ((how & 0x80) && k == count - 1) {
            cloudExtent = Parallel::Extent<2>(extent[0], extent[1] + 1);
            copy.resize(copy.size() + std::size_t(extent[0]));
        }
        others.emplace_back(cloudExtent, copy.begin(), copy.end(), points.getAcceleratorView());
    }
    std::vector<Parallel::ArrayView<Point, 2>> views{Parallel::ArrayView<Point, 2>(points)};
    for (auto& other : others)
        views.emplace_back(other);
    const bool refused = count < 2 || (how & 0x80);
    try {
        if (how & 0x40) {
            const int cols = extent[1];
            // The finish writes every field but the colour and reads none.
            HDR::Detail::combinePointClouds(views, [cols](int row, Point* rowPoints) {
                for (int c = 0; c < cols; ++c) {
                    rowPoints[c].x = float(c);
                    rowPoints[c].y = float(row);
                    rowPoints[c].z = 1.0f;
                    rowPoints[c].contrast = 0.5f;
                }
            });
        } else {
            HDR::Detail::combinePointClouds(views);
        }
    } catch (const std::runtime_error& e) {
        if (!refused) {
            std::fprintf(stderr, "measurement: the fusion refused clouds of one size: %s\n", e.what());
            std::abort();
        }
        return;
    }
    if (refused) {
        std::fprintf(stderr, "measurement: the fusion took fewer than two clouds or clouds of two sizes\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::silenceLogging();
    Input input(data, size);

    // Settings: size, code type with direction and sensor, switches, spike removal, saturation.
    const int rows = 1 + input.byte() % kSize;
    const int cols = 1 + input.byte() % kSize;
    const std::uint8_t code = input.byte();
    const auto type = GrayCodeType(code % 5);
    const auto direction = PatternDirection(code / 5 % 3);
    const bool bayer = (code / 15) & 1;
    const std::uint8_t switches = input.byte();
    GcpsConfiguration configuration = Testing::cameraConfiguration(type, direction);
    configuration.setSpikeRemovalEnabled(switches & 0x01);
    configuration.setReflectionFilterEnabled(switches & 0x02);
    configuration.setSaturationFilterEnabled(switches & 0x04);
    configuration.setDecreasingPhase(switches & 0x08);
    const bool raw = switches & 0x10;
    const bool multiTemperature = switches & 0x20;
    const bool render = switches & 0x40;
    const bool filtersAfter = switches & 0x80;
    configuration.setSpikeWindow(std::uint16_t(1 + input.byte() % 8));
    configuration.setSpikeThreshold(input.unit() * 4.0f);
    configuration.setIntensityUpperLimit(std::uint16_t(input.byte()));
    const double temperature = 15.0 + input.byte() / 8.0;

    // The capture's point filters.
    Filters::PointFilterSettings filters;
    const std::uint8_t filterSwitches = input.byte();
    filters.outliers = filterSwitches & 1;
    filters.outlierThreshold = input.unit() * 20.0f;
    filters.top = input.byte() % 70;
    filters.bottom = input.byte() % 70;
    filters.left = input.byte() % 70;
    filters.right = input.byte() % 70;
    filters.depthAndContrast = filterSwitches & 2;
    filters.minZ = 300.0f + input.unit() * 300.0f;
    filters.maxZ = filters.minZ + input.unit() * 400.0f - 100.0f;
    filters.contrastThreshold = float(filterSwitches >> 2) - 8.0f;

    const std::uint8_t hdr = input.byte();
    Prepared* setup = nullptr;
    try {
        setup = &prepared(rows, cols, multiTemperature, configuration);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "measurement: could not initialise for %d x %d: %s\n", rows, cols, e.what());
        std::abort();
    }
    GcpsMeasurementAMP& measurement = setup->measurement;
    measurement.setConfiguration(configuration);
    measurement.setTemperature(temperature);
    measurement.setDeviceCloud(setup->cloud);
    const auto set = imageSetOf(input, configuration, rows, cols, bayer, render);
    try {
        measurement.processImages(*set, raw, (filterSwitches & 3) ? &filters : nullptr);
    } catch (const std::exception&) {
        // A calibration step that refuses (a temperature outside the set, say) says why; the
        // decode has run.
        return 0;
    }
    if (filtersAfter)
        measurement.applyPointFilters(filters.outliers, filters.outlierThreshold, filters.top, filters.bottom,
            filters.left, filters.right, filters.minZ, filters.maxZ, filters.contrastThreshold);
    fuse(hdr, input.rest(), input.restSize(), setup->cloud);
    return 0;
}
