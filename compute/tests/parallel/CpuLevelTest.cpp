#include <TalvoParallel/Array.h>
#include <TalvoParallel/CpuLevel.h>
#include <TalvoParallel/KernelLevel.h>
#include <TalvoParallel/ParallelForEach.h>

#include "LevelKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace Talvo::Parallel {

void PrintTo(CpuLevel level, std::ostream* os) { *os << cpuLevelName(level); }

namespace {

AcceleratorView defaultView() { return Accelerator().getDefaultView(); }

struct Choice {
    const char* requested;
    CpuLevel supported;
    CpuLevel expected;
};

// The variable picks a level at or below the supported one; unset or empty leaves the
// supported one.
TEST(CpuLevel, TheVariableOnlyLowersTheLevel)
{
    const Choice choices[] = {
        {nullptr, CpuLevel::V4, CpuLevel::V4},
        {"", CpuLevel::V3, CpuLevel::V3},
        {"baseline", CpuLevel::V4, CpuLevel::Baseline},
        {"v3", CpuLevel::V4, CpuLevel::V3},
        {"v4", CpuLevel::V4, CpuLevel::V4},
        {"v4", CpuLevel::V3, CpuLevel::V3},
        {"v3", CpuLevel::Baseline, CpuLevel::Baseline},
    };
    for (const Choice& c : choices) {
        const std::string shown = c.requested ? c.requested : "(unset)";
        EXPECT_EQ(Detail::chooseCpuLevel(c.requested, c.supported), c.expected)
            << shown << " on a " << cpuLevelName(c.supported) << " processor";
    }
}

TEST(CpuLevel, AnUnknownNameIsAnErrorNamingTheAcceptedOnes)
{
    for (const char* requested : {"V3", "avx2", "v5", " v3", "x86-64-v3"}) {
        try {
            Detail::chooseCpuLevel(requested, CpuLevel::V4);
            ADD_FAILURE() << requested << " was accepted";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(std::string(error.what()),
                std::string("TALVO_CPU_LEVEL names no processor level: \"") + requested
                    + "\" (expected \"baseline\", \"v3\" or \"v4\")");
        }
    }
}

TEST(CpuLevel, NamesReadBack)
{
    for (const CpuLevel level : {CpuLevel::Baseline, CpuLevel::V3, CpuLevel::V4}) {
        EXPECT_EQ(parseCpuLevel(cpuLevelName(level)), level);
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// g++'s run-time library knows the levels by name: it must see the same processor.
TEST(CpuLevel, TheProcessorsLevelIsTheOneTheCompilerSees)
{
    const CpuLevel expected = __builtin_cpu_supports("x86-64-v4") ? CpuLevel::V4
        : __builtin_cpu_supports("x86-64-v3")                     ? CpuLevel::V3
                                                                  : CpuLevel::Baseline;
    EXPECT_EQ(supportedCpuLevel(), expected);
}
#endif

TEST(CpuLevel, ASetLevelIsClampedAndRestored)
{
    const CpuLevel before = activeCpuLevel();
    {
        const ScopedCpuLevel scoped(CpuLevel::V4);
        EXPECT_EQ(scoped.level(), supportedCpuLevel());
        EXPECT_EQ(activeCpuLevel(), supportedCpuLevel());
        const ScopedCpuLevel lower(CpuLevel::Baseline);
        EXPECT_EQ(activeCpuLevel(), CpuLevel::Baseline);
    }
    EXPECT_EQ(activeCpuLevel(), before);
}

class AtLevel : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override
    {
        if (supportedCpuLevel() < GetParam()) {
            GTEST_SKIP() << "the processor does not run " << cpuLevelName(GetParam());
        }
    }
};

// Operands that sit where instruction sets differ if anything does: signed zeros, subnormals,
// infinities, a NaN, halves, the ends of the float and int ranges; every pair of them, then
// random values of every magnitude. One NaN only: which of two different NaN operands an
// operation passes on is up to the compiler, which may swap the operands of a sum or a product.
struct Operands {
    std::vector<float> x, y, z;
    std::vector<std::uint8_t> bytes;
};

Operands operands()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> special{0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -2.5f, 3.0f, 1e-40f, -1e-40f,
        std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), inf,
        -inf, nan, 2147483520.0f, -2147483648.0f, 8388607.5f, 0.1f};
    Operands o;
    for (const float a : special) {
        for (const float b : special) {
            o.x.push_back(a);
            o.y.push_back(b);
        }
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-40, 40);
    while (o.x.size() < 20000) {
        o.x.push_back(std::ldexp(mantissa(random), exponent(random)));
        o.y.push_back(std::ldexp(mantissa(random), exponent(random)));
    }
    for (std::size_t i = 0; i < o.x.size(); ++i) {
        o.z.push_back(std::ldexp(mantissa(random), exponent(random)));
        o.bytes.push_back(static_cast<std::uint8_t>(random()));
    }
    return o;
}

// Every result of the kernels below, as bytes.
std::vector<std::uint8_t> kernelResults(const Operands& o)
{
    const int n = static_cast<int>(o.x.size());
    const Array<float, 1> x(Extent<1>(n), o.x.begin(), o.x.end(), defaultView());
    const Array<float, 1> y(Extent<1>(n), o.y.begin(), o.y.end(), defaultView());
    const Array<float, 1> z(Extent<1>(n), o.z.begin(), o.z.end(), defaultView());
    const Array<std::uint8_t, 2> bytes(Extent<2>(n / 100, 100), o.bytes.begin(), o.bytes.end(), defaultView());
    constexpr int outputs = 8;
    Array<float, 2> out(Extent<2>(outputs, n), defaultView());
    Array<std::int32_t, 1> codes(Extent<1>(n), defaultView());
    Array<std::uint8_t, 2> levels(Extent<2>(n / 100, 100), defaultView());
    const ArrayView<const float, 1> xv(x), yv(y), zv(z);
    const ArrayView<const std::uint8_t, 2> bv(bytes);
    const ArrayView<float, 2> ov(out);
    const ArrayView<std::int32_t, 1> cv(codes);
    const ArrayView<std::uint8_t, 2> lv(levels);

    // Division, square root, floor, multiply-add, min and max with NaNs, conversions both ways.
    parallelForEach(defaultView(), x.getExtent(), [=](Index<1> index) noexcept {
        const int i = index[0];
        const float a = xv(i), b = yv(i), c = zv(i);
        const float q = a / b;
        const float f = std::floor(q);
        ov(0, i) = f;
        ov(1, i) = std::sqrt(std::fabs(a)) - std::sqrt(b);
        ov(2, i) = a * b + c;
        ov(3, i) = std::min(a, b);
        ov(4, i) = std::max(a, c);
        ov(5, i) = (a - std::floor(a * 0.125f) * 8.0f) / 8.0f;
        const std::int32_t code = std::fabs(f) < 1e9f ? static_cast<std::int32_t>(f) : -1;
        cv(i) = code;
        ov(6, i) = static_cast<float>(code) * 0.25f + static_cast<float>(static_cast<std::uint32_t>(code) >> 7);
        ov(7, i) = std::ceil(c * 1000.0f) + std::trunc(b * 3.0f);
    });
    // Bytes to floats and back, on an image, as a kernel that may throw (a plain loop).
    parallelForEach(defaultView(), bytes.getExtent(), [=](Index<2> index) {
        const float v = static_cast<float>(bv[index]);
        const float lo = static_cast<float>(bv(index[0], 0));
        const float hi = static_cast<float>(bv(index[0], 99));
        const float t = (v - lo) / (hi - lo);
        const float clamped = std::min(255.0f, std::max(0.0f, t * 255.0f));
        lv[index] = static_cast<std::uint8_t>(clamped + 0.5f);
    });

    std::vector<std::uint8_t> all(out.size() * sizeof(float) + codes.size() * sizeof(std::int32_t) + levels.size());
    std::uint8_t* at = all.data();
    std::memcpy(at, out.data(), out.size() * sizeof(float));
    at += out.size() * sizeof(float);
    std::memcpy(at, codes.data(), codes.size() * sizeof(std::int32_t));
    at += codes.size() * sizeof(std::int32_t);
    std::memcpy(at, levels.data(), levels.size());
    return all;
}

TEST_P(AtLevel, KernelsGiveTheBaselinesBytes)
{
    const Operands o = operands();
    std::vector<std::uint8_t> baseline;
    {
        const ScopedCpuLevel scoped(CpuLevel::Baseline);
        baseline = kernelResults(o);
    }
    const ScopedCpuLevel scoped(GetParam());
    const std::vector<std::uint8_t> results = kernelResults(o);
    ASSERT_EQ(results.size(), baseline.size());
    const auto [differs, _] = std::mismatch(results.begin(), results.end(), baseline.begin());
    EXPECT_TRUE(differs == results.end()) << "first different byte at " << differs - results.begin();
}

// Unoptimised builds inline nothing, so every level runs the kernel's one out-of-line copy; a
// build of baseline kernels alone has one copy too.
#if defined(__x86_64__) && defined(__OPTIMIZE__) && !defined(TALVO_KERNEL_BASELINE_ONLY)
// The address of the instruction that runs it, wherever it is inlined.
[[gnu::always_inline]] inline std::uintptr_t here()
{
    std::uintptr_t address = 0;
    __asm__ volatile("lea 0(%%rip), %0" : "=r"(address));
    return address;
}

// The kernel's code at a level lies inside that level's chunk loop, and the levels run
// different code.
TEST(CpuLevelDispatch, EachLevelRunsItsOwnCode)
{
    Array<std::uintptr_t, 1> where(Extent<1>(1000), defaultView());
    const ArrayView<std::uintptr_t, 1> view(where);
    const auto kernel = [=](Index<1> i) { view[i] = here(); };
    using Kernel = std::remove_const_t<decltype(kernel)>;
    const auto start = [](auto function) { return reinterpret_cast<std::uintptr_t>(function); };
    const std::uintptr_t v3 = start(&Detail::runChunkV3<1, Kernel>);
    const std::uintptr_t v4 = start(&Detail::runChunkV4<1, Kernel>);
    // Which variant's code an address lies in: the nearest start at or below it, within
    // reach of the small kernel.
    const auto variantOf = [&](std::uintptr_t address) -> std::optional<CpuLevel> {
        std::optional<CpuLevel> found;
        std::uintptr_t nearest = 0;
        for (const auto& [level, begin] : {std::pair{CpuLevel::V3, v3}, std::pair{CpuLevel::V4, v4}}) {
            if (address >= begin && address - begin < 16384 && begin >= nearest) {
                found = level;
                nearest = begin;
            }
        }
        return found;
    };
    std::set<std::uintptr_t> seen;
    for (const CpuLevel level : {CpuLevel::Baseline, CpuLevel::V3, CpuLevel::V4}) {
        if (supportedCpuLevel() < level) {
            continue;
        }
        const ScopedCpuLevel scoped(level);
        parallelForEach(defaultView(), where.getExtent(), kernel);
        const std::set<std::uintptr_t> addresses(where.data(), where.data() + where.size());
        for (const std::uintptr_t address : addresses) {
            EXPECT_TRUE(seen.insert(address).second) << cpuLevelName(level) << " ran code of a lower level";
            if (level != CpuLevel::Baseline) {
                EXPECT_EQ(variantOf(address), level) << cpuLevelName(level);
            }
        }
    }
}
#endif

#if TALVO_KERNEL_LEVEL_COPIES
// A file compiled once per level runs the active level's copy, whose code and kernels are built
// for that level.
TEST(CpuLevelDispatch, AFileCompiledPerLevelRunsTheActiveLevelsCopy)
{
    constexpr int items = 1000;
    for (const CpuLevel level : {CpuLevel::Baseline, CpuLevel::V3, CpuLevel::V4}) {
        if (supportedCpuLevel() < level) {
            continue;
        }
        const ScopedCpuLevel scoped(level);
        const Testing::LevelReport report
            = atActiveLevel([]<CpuLevel L>() { return Testing::levelReport<L>(items); });
        EXPECT_EQ(report.code, int(level)) << cpuLevelName(level);
        EXPECT_EQ(std::count(report.kernel.begin(), report.kernel.end(), int(level)), items) << cpuLevelName(level);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Levels, AtLevel, ::testing::Values(CpuLevel::V3, CpuLevel::V4),
    [](const ::testing::TestParamInfo<CpuLevel>& info) { return std::string(cpuLevelName(info.param)); });

} // namespace
} // namespace Talvo::Parallel
