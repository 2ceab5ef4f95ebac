// Costs of the typed trees on the paths the camera API takes: a frame copies its settings
// and state, the state thread compares states once a second, the bridge to the dynamic
// tree reads and writes every leaf by path, and settings files go through YAML.

#include <TalvoCommon/CameraState.h>
#include <TalvoCommon/Settings.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Talvo;

namespace {

// Every leaf path of Settings, its own and those of its internal settings.
const std::vector<std::string>& settingsPaths()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        const std::string text = Settings().toString() + "\n" + SettingsInternal().toString();
        // Leaf paths from the documents: keys with a value, prefixed by their containers.
        std::vector<std::string> stack;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const std::size_t depth = line.find_first_not_of(' ') / 2;
            const std::size_t colon = line.find(':');
            stack.resize(depth);
            const std::string key = line.substr(depth * 2, colon - depth * 2);
            if (depth == 0)
                continue;
            if (colon + 1 == line.size()) {
                stack.push_back(key);
                continue;
            }
            std::string path;
            for (std::size_t i = 1; i < stack.size(); ++i)
                path += stack[i] + "/";
            all.push_back(path + key);
        }
        return all;
    }();
    return paths;
}

void copySettings(benchmark::State& state)
{
    const Settings settings;
    for (auto _ : state) {
        Settings copy = settings;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copySettings);

void compareStates(benchmark::State& state)
{
    const CameraState a, b;
    for (auto _ : state)
        benchmark::DoNotOptimize(a != b);
}
BENCHMARK(compareStates);

// The bridge to the dynamic tree: every leaf out by path and back in.
void everyLeafByPath(benchmark::State& state)
{
    Settings settings;
    const auto& paths = settingsPaths();
    for (auto _ : state) {
        for (const auto& path : paths)
            settings.set(path, settings.getString(path));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
    state.counters["leaves"] = static_cast<double>(paths.size());
}
BENCHMARK(everyLeafByPath);

void settingsToYaml(benchmark::State& state)
{
    const Settings settings;
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.toString());
}
BENCHMARK(settingsToYaml);

void settingsFromYaml(benchmark::State& state)
{
    const std::string text = Settings().toString();
    Settings settings;
    for (auto _ : state)
        settings.setFromString(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(settingsFromYaml);

} // namespace

BENCHMARK_MAIN();
