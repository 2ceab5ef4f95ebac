#pragma once

// A small file compiled once per processor level, as the decode and fusion files are, for the
// dispatch tests.

#include <TalvoParallel/CpuLevel.h>

#include <vector>

namespace Talvo::Parallel::Testing {

// The level of the copy that ran (0 baseline, 1 v3, 2 v4), computed with that level's own
// instructions by its code and by a kernel it dispatches, at each index.
struct LevelReport {
    int code = -1;
    std::vector<int> kernel;
};

template <CpuLevel> LevelReport levelReport(int items);
extern template LevelReport levelReport<CpuLevel::Baseline>(int);
extern template LevelReport levelReport<CpuLevel::V3>(int);
extern template LevelReport levelReport<CpuLevel::V4>(int);

} // namespace Talvo::Parallel::Testing
