/*
 * Times reading a settings description from YAML text and merging a change of many settings into a
 * storage. The fixture files are loaded before the timed loops, so disk access is not in the
 * figures. For the merge, the storage gets the public description, then the expert one, then a
 * mask per pattern, and is updated once before timing starts. A third benchmark compiles the same
 * patterns as regular expressions, which gives a cost to set beside the merge.
 */
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/TSettingsStorage.h>
#include <TalvoCommon/TSettingsYamlReaderWriter.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Talvo;

namespace {

// Read in binary, so the length equals the file's size, which the read benchmark uses for its byte
// rate. A file that cannot be opened gives an empty string and no error here.
std::string fixture(const std::string& name)
{
    std::ifstream file(std::string(TALVO_SETTINGS_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TSettings readText(const std::string& text)
{
    std::istringstream in(text);
    return TSettingsYamlReaderWriter().read(in);
}

// The names are regular expressions matched to setting paths, and they overlap: Camera/Driver fits
// its own entry with 65 and also Camera.* with 4.
const std::vector<std::pair<std::string, int>> Patterns{{"BlueBalance", 4}, {"RedBalance", 4}, {"ExposureTime", 12},
    {"Iris", 16}, {"Brightness", 8}, {"Bidirectional", 40}, {"Filters.*", 32}, {"Camera/Driver", 65},
    {"Global/ProductRevision", 65}, {"Calibration/Method", 1}, {"Measurement/CalibrationFile", 1},
    {"Measurement/AdvancedPattern", 40}, {"Camera/ColorMode", 1}, {"Camera/BayerLayout", 1}, {"Camera/SaveImages", 32},
    {"Measurement.*", 40}, {"Camera.*", 4}, {"Projector.*", 8}};

// Every leaf of both descriptions; the number settings are not in them and arrive as text.
const std::vector<std::string> Leaves{"BlueBalance", "RedBalance", "ExposureTime", "Iris", "Brightness",
    "Bidirectional", "Filters/Contrast/Threshold", "Filters/Outlier/Enabled", "Filters/Outlier/Threshold",
    "Filters/Saturated/Enabled", "Filters/Reflection/Enabled", "Camera/Driver", "Camera/ColorMode",
    "Camera/BayerLayout", "Camera/SaveImages", "Camera/Group", "Camera/MeasurementFile", "Camera/BlackLevel",
    "Camera/Gain", "Camera/Gamma", "Camera/FrameRate", "Camera/PixelClock", "Camera/TriggerType",
    "Camera/TriggerPolarity", "Camera/SaveChildMeasurements", "Measurement/CalibrationFile",
    "Measurement/ApplyCalibration", "Measurement/AdvancedPattern", "Measurement/InversePatterns",
    "Measurement/InvalidateBottom", "Measurement/InvalidateLeft", "Measurement/InvalidateRight",
    "Measurement/InvalidateTop", "Measurement/MinZ", "Measurement/MaxZ", "Projector/ToggleRGB",
    "Projector/VirtualTemperature", "Projector/EnableTemperatureRegulator", "Projector/MaxLEDCurrents",
    "Projector/MaxTemperature", "Calibration/Method", "Global/ProductRevision", "Global/Validate",
    "Global/DebugMessages", "Lens/MaxIris"};

TSettings changeOfEveryLeaf(const std::string& text)
{
    TSettings source("");
    for (const auto& path : Leaves)
        source.addString(path, text, "");
    return source;
}

void BM_ReadExpertDescription(benchmark::State& state)
{
    const auto logger = Log::GlobalLogger::enableFallbackLogger();
    const std::string text = fixture("expert_settings.yml");
    for (auto _ : state)
        benchmark::DoNotOptimize(readText(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadExpertDescription);

// One merge that changes all 45 leaves, with the masks of the camera engine's 18 patterns.
void BM_MergeEveryLeafChanged(benchmark::State& state)
{
    const auto logger = Log::GlobalLogger::enableFallbackLogger();
    TSettingsStorage storage;
    storage.connectSettings(readText(fixture("public_settings.yml")));
    storage.initializeExpertSettings(readText(fixture("expert_settings.yml")));
    for (const auto& [pattern, mask] : Patterns)
        storage.defineSeverityForSetting(pattern, mask);
    const TSettings first = changeOfEveryLeaf("1");
    const TSettings second = changeOfEveryLeaf("2");
    // Puts "1" into the storage so that the first timed merge already changes values. The flag
    // starts false, so the merges bring "2", "1", "2" and so on; merging the same source twice in
    // a row would leave nothing to change.
    storage.updateSettings(first);
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(storage.updateSettings(flip ? first : second));
        flip = !flip;
    }
    // Counts leaves, not merges: 1000 iterations are 45000 items, so the rate is per changed leaf.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Leaves.size()));
}
BENCHMARK(BM_MergeEveryLeafChanged)->Unit(benchmark::kMicrosecond);

// What every changed leaf would cost on top if the patterns were compiled at each evaluation.
void BM_CompilePatternsOfOneLeaf(benchmark::State& state)
{
    // One iteration compiles all 18 patterns and counts as one item, the cost for a single leaf.
    // To compare it with the merge above, multiply by 45, which makes 810 compilations.
    for (auto _ : state) {
        for (const auto& [pattern, mask] : Patterns)
            benchmark::DoNotOptimize(std::regex(pattern, std::regex::ECMAScript));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CompilePatternsOfOneLeaf)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
