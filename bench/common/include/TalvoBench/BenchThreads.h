#pragma once

namespace Talvo::Bench {

// The threads a benchmark that runs on "all threads" uses: TALVO_BENCH_THREADS when it is set,
// otherwise the cores this process may run on (its CPU affinity, so `taskset` and container
// limits count). A value of TALVO_BENCH_THREADS that is not a whole number from 1 on ends the
// program with a message rather than running on some other count.
int benchThreads();

} // namespace Talvo::Bench
