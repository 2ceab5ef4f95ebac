#pragma once

// Files whose kernels are whole passes are compiled once per processor level, each copy in a
// translation unit of its own, so that the levels compile in parallel and no object holds three
// copies of every pass. Such a file, Kernels.cpp, starts with
//
//     #ifndef TALVO_KERNEL_LEVEL
//     #define TALVO_KERNEL_LEVEL Baseline
//     #endif
//
// before any include; KernelsV3.cpp and KernelsV4.cpp define V3 and V4, include this header and,
// where TALVO_KERNEL_LEVEL_COPIES is 1, Kernels.cpp. Its code
// after the includes lies between TALVO_KERNEL_CODE_BEGIN and TALVO_KERNEL_CODE_END, which
// compile it for the level, and defines nothing with external linkage there but the entry points
// of its level (templates on CpuLevel, instantiated for that level alone): an inline function or
// a template of a header, built for a higher level, could otherwise replace the baseline copy
// that the linker keeps. The baseline copy's caller picks the copy with atActiveLevel.

#include <TalvoParallel/CpuLevel.h>

namespace Talvo::Parallel {

namespace Detail {
// The level of a dispatch in a file that carries every level's copy of its kernels (chosen at
// each dispatch).
inline constexpr int kEveryLevel = -1;
} // namespace Detail

#if defined(TALVO_KERNEL_LEVEL)
#define TALVO_PARALLEL_UNIT_LEVEL int(::Talvo::Parallel::CpuLevel::TALVO_KERNEL_LEVEL)
#else
#define TALVO_PARALLEL_UNIT_LEVEL ::Talvo::Parallel::Detail::kEveryLevel
#endif

#if defined(__x86_64__)
// Sets of instruction-set extensions rather than architectures: g++ inlines a callee built for
// the baseline into a caller with more extensions, not into one for another architecture.
#define TALVO_PARALLEL_ISA_V3 "avx,avx2,bmi,bmi2,cx16,f16c,fma,lzcnt,movbe,popcnt,sahf,sse3,ssse3,sse4.1,sse4.2,xsave"
#define TALVO_PARALLEL_ISA_V4 TALVO_PARALLEL_ISA_V3 ",avx512f,avx512bw,avx512cd,avx512dq,avx512vl"
#endif

#define TALVO_PARALLEL_PRAGMA(text) _Pragma(#text)
#define TALVO_PARALLEL_TARGET_PRAGMA(isa) TALVO_PARALLEL_PRAGMA(GCC target(isa))

// Whether a file's copies for the levels above the baseline are compiled. clang (the fuzz build)
// has no target pragma, so there they would be baseline code again: it compiles the baseline copy
// alone and runs it at every level. So does a build with TALVO_KERNEL_BASELINE_ONLY (the thread
// checker's), whose findings do not depend on the instruction set. A level's file includes its
// kernel file only where this is 1.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TALVO_KERNEL_BASELINE_ONLY)
#define TALVO_KERNEL_LEVEL_COPIES 1
#else
#define TALVO_KERNEL_LEVEL_COPIES 0
#endif

// The code of a file compiled once per level, compiled for its level.
#if defined(TALVO_KERNEL_LEVEL) && TALVO_KERNEL_LEVEL_COPIES
// The entry points' closures hold the file's own types of its unnamed namespace, which g++ warns
// of; each exists in one translation unit only, as its name carries the level.
#define TALVO_KERNEL_CODE_PUSH                                                                                       \
    _Pragma("GCC push_options") _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wsubobject-linkage\"")
#define TALVO_KERNEL_CODE_BEGIN_V3 TALVO_KERNEL_CODE_PUSH TALVO_PARALLEL_TARGET_PRAGMA(TALVO_PARALLEL_ISA_V3)
#define TALVO_KERNEL_CODE_BEGIN_V4 TALVO_KERNEL_CODE_PUSH TALVO_PARALLEL_TARGET_PRAGMA(TALVO_PARALLEL_ISA_V4)
#define TALVO_KERNEL_CODE_BEGIN_Baseline TALVO_KERNEL_CODE_PUSH
#define TALVO_KERNEL_CODE_END _Pragma("GCC diagnostic pop") _Pragma("GCC pop_options")
#else
#define TALVO_KERNEL_CODE_BEGIN_V3
#define TALVO_KERNEL_CODE_BEGIN_V4
#define TALVO_KERNEL_CODE_BEGIN_Baseline
#define TALVO_KERNEL_CODE_END
#endif
#define TALVO_KERNEL_CODE_BEGIN_OF(level) TALVO_KERNEL_CODE_BEGIN_##level
#define TALVO_KERNEL_CODE_BEGIN_AT(level) TALVO_KERNEL_CODE_BEGIN_OF(level)
#define TALVO_KERNEL_CODE_BEGIN TALVO_KERNEL_CODE_BEGIN_AT(TALVO_KERNEL_LEVEL)

// A helper of a per-level file's passes that must take in the level's instruction set where
// it is called: a header's inline function is built for the baseline unless inlined.
#define TALVO_KERNEL_INLINE [[gnu::always_inline]] inline

// Returns f.template operator()<level>() for the active level (activeCpuLevel): the one choice
// between the copies of a file compiled once per level.
template <typename F> decltype(auto) atActiveLevel(F&& f)
{
#if TALVO_KERNEL_LEVEL_COPIES
    switch (activeCpuLevel()) {
    case CpuLevel::V4:
        return f.template operator()<CpuLevel::V4>();
    case CpuLevel::V3:
        return f.template operator()<CpuLevel::V3>();
    case CpuLevel::Baseline:
        break;
    }
#endif
    return f.template operator()<CpuLevel::Baseline>();
}

} // namespace Talvo::Parallel
