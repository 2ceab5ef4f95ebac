#pragma once

#include <TalvoParallel/RuntimeError.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace Talvo::Parallel {

// The instruction sets kernels are compiled for, lowest first: baseline x86-64, x86-64-v3 (AVX2,
// FMA, BMI) and x86-64-v4 (AVX-512 F, BW, CD, DQ, VL). Every level gives the same bytes: no
// kernel contracts a multiply and an add into one rounding.
enum class CpuLevel { Baseline, V3, V4 };

// The name TALVO_CPU_LEVEL takes for a level: "baseline", "v3" or "v4".
inline const char* cpuLevelName(CpuLevel level)
{
    switch (level) {
    case CpuLevel::V3:
        return "v3";
    case CpuLevel::V4:
        return "v4";
    case CpuLevel::Baseline:
        break;
    }
    return "baseline";
}

inline std::optional<CpuLevel> parseCpuLevel(std::string_view name)
{
    for (const CpuLevel level : {CpuLevel::Baseline, CpuLevel::V3, CpuLevel::V4}) {
        if (name == cpuLevelName(level)) {
            return level;
        }
    }
    return std::nullopt;
}

namespace Detail {

#if defined(__x86_64__)
// The highest level whose instructions the processor has and whose registers the operating
// system saves on a context switch (XCR0).
inline CpuLevel detectCpuLevel()
{
    const auto has = [](unsigned word, std::initializer_list<int> bits) {
        return std::all_of(bits.begin(), bits.end(), [word](int bit) { return (word >> bit) & 1u; });
    };
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {
        return CpuLevel::Baseline;
    }
    // SSE3, SSSE3, FMA, CMPXCHG16B, SSE4.1, SSE4.2, MOVBE, POPCNT, XSAVE, OSXSAVE, AVX, F16C.
    const bool v3Leaf1 = has(c, {0, 9, 12, 13, 19, 20, 22, 23, 26, 27, 28, 29});
    unsigned extended = 0;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) {
        extended = c;
    }
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        return CpuLevel::Baseline;
    }
    const unsigned leaf7 = b;
    // LAHF in 64-bit mode and LZCNT; BMI1, AVX2 and BMI2.
    if (!v3Leaf1 || !has(extended, {0, 5}) || !has(leaf7, {3, 5, 8})) {
        return CpuLevel::Baseline;
    }
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The SSE and AVX register state.
    if (!has(low, {1, 2})) {
        return CpuLevel::Baseline;
    }
    // AVX-512 F, DQ, CD, BW and VL, with the mask and upper ZMM register state.
    if (has(leaf7, {16, 17, 28, 30, 31}) && has(low, {5, 6, 7})) {
        return CpuLevel::V4;
    }
    return CpuLevel::V3;
}
#else
inline CpuLevel detectCpuLevel() { return CpuLevel::Baseline; }
#endif

inline constexpr const char* kCpuLevelVariable = "TALVO_CPU_LEVEL";

// The active level for a value of TALVO_CPU_LEVEL (null or empty: not set). The variable may
// only lower the level: one above what the processor supports gives the supported one.
inline CpuLevel chooseCpuLevel(const char* requested, CpuLevel supported)
{
    if (requested == nullptr || *requested == '\0') {
        return supported;
    }
    const std::optional<CpuLevel> level = parseCpuLevel(requested);
    if (!level) {
        throw RuntimeError(std::string(kCpuLevelVariable) + " names no processor level: \"" + requested
            + "\" (expected \"baseline\", \"v3\" or \"v4\")");
    }
    return std::min(*level, supported);
}

} // namespace Detail

// The highest level this processor and operating system run.
inline CpuLevel supportedCpuLevel()
{
    static const CpuLevel level = Detail::detectCpuLevel();
    return level;
}

namespace Detail {
// One level for the whole process, whichever library dispatches (see defaultQueue in
// Accelerator.h). The variable is read once, at the first dispatch.
__attribute__((visibility("default"))) inline std::atomic<CpuLevel>& activeCpuLevelSetting()
{
    static std::atomic<CpuLevel> level{chooseCpuLevel(std::getenv(kCpuLevelVariable), supportedCpuLevel())};
    return level;
}
} // namespace Detail

// The level kernels run at: the supported one, or a lower one named by TALVO_CPU_LEVEL. An
// unknown name throws RuntimeError at every dispatch.
inline CpuLevel activeCpuLevel() { return Detail::activeCpuLevelSetting().load(std::memory_order_relaxed); }

// Makes kernels dispatched from now on run at `wanted`, or at the supported level if that is
// lower; returns the level set. For tests and benchmarks that compare levels.
inline CpuLevel setActiveCpuLevel(CpuLevel wanted)
{
    const CpuLevel level = std::min(wanted, supportedCpuLevel());
    Detail::activeCpuLevelSetting().store(level, std::memory_order_relaxed);
    return level;
}

// Runs the kernels of a scope at a level (clamped like setActiveCpuLevel), then restores the
// one before.
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(CpuLevel wanted) : previous_(activeCpuLevel()), level_(setActiveCpuLevel(wanted)) {}
    ~ScopedCpuLevel() { setActiveCpuLevel(previous_); }
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

    // The level set, which is lower than the one asked for where the processor lacks it.
    CpuLevel level() const { return level_; }

private:
    CpuLevel previous_;
    CpuLevel level_;
};

} // namespace Talvo::Parallel
