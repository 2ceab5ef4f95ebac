// Prints a digest of the whole cloud of every code type and direction of the measurement bench's
// scene, raw, calibrated, and calibrated and filtered, so that a change to the kernels can be
// checked for unchanged bytes at every processor level (run it with TALVO_CPU_LEVEL set).
// Given a case and a count, it decodes that case's capture so many times instead, calibrated
// unless the count is negative, for a profiler.

#include "measurement/GcpsMeasurementAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoBench/SceneMeasurement.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/SceneRenderer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

using namespace Talvo;
using Testing::Sensor;

struct Case {
    const char* name;
    GrayCodeType type;
    PatternDirection direction;
};

const Case kCases[] = {
    {"Basic/vertical", GrayCodeType::Basic, PatternDirection::Vertical},
    {"Basic/bidirectional", GrayCodeType::Basic, PatternDirection::Bidirectional},
    {"Normalized/vertical", GrayCodeType::Normalized, PatternDirection::Vertical},
    {"Normalized/bidirectional", GrayCodeType::Normalized, PatternDirection::Bidirectional},
    {"Inverse/vertical", GrayCodeType::Inverse, PatternDirection::Vertical},
    {"Inverse/bidirectional", GrayCodeType::Inverse, PatternDirection::Bidirectional},
    {"Diamond/vertical", GrayCodeType::DiamondCorrected, PatternDirection::Vertical},
    {"Diamond/bidirectional", GrayCodeType::DiamondCorrected, PatternDirection::Bidirectional},
    {"LGGC/vertical", GrayCodeType::LGGC, PatternDirection::Vertical},
};

// FNV-1a over the bytes of the cloud.
std::uint64_t digest(const DeviceCloud& cloud)
{
    const auto& points = cloud.getImpl().cloud;
    const auto* bytes = reinterpret_cast<const unsigned char*>(points.data());
    const std::size_t size = std::size_t(points.getExtent().size()) * sizeof(Point);
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    // The measurement logs its stages; nobody reads them here.
    const auto logger = Log::GlobalLogger::enableFallbackLogger();
    const int rows = argc > 2 ? std::atoi(argv[1]) : 1200;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 1920;
    const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(rows, cols);
    const Testing::Plane& plane = Bench::tiltedPlane();
    const auto options = [](const Case& c) {
        Testing::CaptureOptions o;
        o.configuration = Testing::cameraConfiguration(c.type, c.direction);
        o.sensor = Sensor::BayerBGGR;
        return o;
    };
    if (argc > 4) {
        const Case& c = kCases[std::size_t(std::atoi(argv[3])) % std::size(kCases)];
        const int count = std::atoi(argv[4]);
        Bench::SceneMeasurement f(rig, plane, options(c));
        for (int i = 0; i < std::abs(count); ++i)
            f.measurement.processImages(*f.set, count < 0);
        std::printf("%s decoded %d times\n", c.name, std::abs(count));
        return 0;
    }
    for (const Case& c : kCases) {
        Bench::SceneMeasurement f(rig, plane, options(c));
        f.measurement.processImages(*f.set, true);
        const std::uint64_t raw = digest(f.cloud);
        f.measurement.processImages(*f.set, false);
        const std::uint64_t calibrated = digest(f.cloud);
        // As the engine filters: in the decode's last pass where it can.
        f.measurement.processImages(*f.set, false, &Bench::kEngineFilters);
        const std::uint64_t filtered = digest(f.cloud);
        std::printf("%-26s raw %016llx calibrated %016llx filtered %016llx\n", c.name, (unsigned long long)raw,
            (unsigned long long)calibrated, (unsigned long long)filtered);
    }
    return 0;
}
