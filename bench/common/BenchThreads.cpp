/*
 * Settles once per process how many threads the benchmarks use: the environment variable if it is
 * set, else the CPU affinity.
 */
#include "TalvoBench/BenchThreads.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Talvo::Bench {

namespace {

int affinityCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    // More cores than the set holds, or no answer: what the system reports.
    const unsigned reported = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, so the result is kept at 1 or
    // more.
    return reported > 0 ? int(reported) : 1;
}

} // namespace

int benchThreads()
{
    static const int threads = [] {
        const char* text = std::getenv("TALVO_BENCH_THREADS");
        if (text == nullptr || *text == '\0')
            return affinityCores();
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text, &end, 10);
        // strtol stops at the first character it can't use, so "8x" leaves end at the x and is
        // refused; a number too large for long sets errno.
        if (errno != 0 || *end != '\0' || value < 1 || value > 4096) {
            std::fprintf(stderr, "TALVO_BENCH_THREADS must be a whole number from 1 to 4096, not '%s'\n", text);
            std::exit(2);
        }
        return int(value);
    }();
    return threads;
}

} // namespace Talvo::Bench
