// The baseline copy; LevelKernelsV3.cpp and LevelKernelsV4.cpp are the others.
#ifndef TALVO_KERNEL_LEVEL
#define TALVO_KERNEL_LEVEL Baseline
#endif

#include "LevelKernels.h"

#include <TalvoParallel/Array.h>
#include <TalvoParallel/KernelLevel.h>
#include <TalvoParallel/ParallelForEach.h>

TALVO_KERNEL_CODE_BEGIN

namespace Talvo::Parallel::Testing {

namespace {
// Read where the code is compiled: the target pragma sets the instruction-set macros.
constexpr int compiledFor() noexcept
{
#if defined(__AVX512F__)
    return 2;
#elif defined(__AVX2__)
    return 1;
#else
    return 0;
#endif
}
} // namespace

template <CpuLevel> LevelReport levelReport(int items)
{
    Array<int, 1> seen(Extent<1>(items), Accelerator().getDefaultView());
    const ArrayView<int, 1> view(seen);
    parallelForEach(seen.getAcceleratorView(), seen.getExtent(), [=](Index<1> i) noexcept { view[i] = compiledFor(); });
    return {compiledFor(), std::vector<int>(seen.data(), seen.data() + items)};
}

template LevelReport levelReport<CpuLevel::TALVO_KERNEL_LEVEL>(int);

} // namespace Talvo::Parallel::Testing

TALVO_KERNEL_CODE_END
