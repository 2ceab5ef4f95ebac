#pragma once

// A small file compiled once per processor level, as the decode and fusion files are, for the
// dispatch tests.

#include <TalvoParallel/CpuLevel.h>

#include <vector>

namespace Talvo::Parallel::Testing {

// The instruction sets the code of a level's copy was compiled for: 0 baseline, 1 with AVX2, 2
// with AVX-512; as its own code sees it, and as a kernel it dispatches sees it at each index.
struct LevelReport {
    int code = -1;
    std::vector<int> kernel;
};

template <CpuLevel> LevelReport levelReport(int items);
extern template LevelReport levelReport<CpuLevel::Baseline>(int);
extern template LevelReport levelReport<CpuLevel::V3>(int);
extern template LevelReport levelReport<CpuLevel::V4>(int);

} // namespace Talvo::Parallel::Testing
