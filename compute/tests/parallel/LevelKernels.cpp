// The baseline copy; LevelKernelsV3.cpp and LevelKernelsV4.cpp are the others.
#ifndef TALVO_KERNEL_LEVEL
#define TALVO_KERNEL_LEVEL Baseline
#endif

#include "LevelKernels.h"

#include <TalvoParallel/Array.h>
#include <TalvoParallel/KernelLevel.h>
#include <TalvoParallel/ParallelForEach.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TALVO_KERNEL_CODE_BEGIN

namespace Talvo::Parallel::Testing {

namespace {
// The level's own instructions: an intrinsic of a level above the code's does not compile, so
// each copy builds only where its code is compiled for its level.
template <CpuLevel Level> int compiledFor() noexcept
{
#if TALVO_KERNEL_LEVEL_COPIES
    if constexpr (Level == CpuLevel::V4) {
        const __m512i two = _mm512_set1_epi32(2);
        return __builtin_popcount(unsigned(_mm512_cmpeq_epi32_mask(two, two))) / 8;
    } else if constexpr (Level == CpuLevel::V3) {
        return _mm_cvtsi128_si32(_mm256_castsi256_si128(_mm256_add_epi32(_mm256_set1_epi32(0), _mm256_set1_epi32(1))));
    }
#endif
    return 0;
}
} // namespace

template <CpuLevel Level> LevelReport levelReport(int items)
{
    Array<int, 1> seen(Extent<1>(items), Accelerator().getDefaultView());
    const ArrayView<int, 1> view(seen);
    parallelForEach(
        seen.getAcceleratorView(), seen.getExtent(), [=](Index<1> i) noexcept { view[i] = compiledFor<Level>(); });
    return {compiledFor<Level>(), std::vector<int>(seen.data(), seen.data() + items)};
}

template LevelReport levelReport<CpuLevel::TALVO_KERNEL_LEVEL>(int);

} // namespace Talvo::Parallel::Testing

TALVO_KERNEL_CODE_END
