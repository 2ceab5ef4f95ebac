#include <TalvoParallel/Array.h>
#include <TalvoParallel/Atomic.h>
#include <TalvoParallel/ParallelForEach.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Talvo::Parallel {
namespace {

AcceleratorView defaultView() { return Accelerator().getDefaultView(); }

// Counts the calls per index (flattened row-major) and returns the counts.
template <int Rank> std::vector<std::uint32_t> visitCounts(const Extent<Rank>& extent)
{
    Array<std::uint32_t, 1> counts(static_cast<int>(extent.size()), defaultView());
    const ArrayView<std::uint32_t, 1> view(counts);
    parallelForEach(defaultView(), extent, [=](Index<Rank> index) {
        ASSERT_TRUE(extent.contains(index));
        std::uint64_t flat = 0;
        for (int d = 0; d < Rank; ++d) {
            flat = flat * static_cast<std::uint64_t>(extent[d]) + static_cast<std::uint64_t>(index[d]);
        }
        // xor with 1 twice would hide a double visit, so count with a wrapping increment instead.
        std::atomic_ref<std::uint32_t>(view(static_cast<int>(flat))).fetch_add(1, std::memory_order_relaxed);
    });
    std::vector<std::uint32_t> host(counts.size());
    copy(counts, host.begin());
    return host;
}

// The vectorised form (noexcept kernels): every element holds its own flat index afterwards.
template <int Rank> std::vector<std::uint32_t> flatIndices(const Extent<Rank>& extent)
{
    Array<std::uint32_t, 1> values(static_cast<int>(extent.size()), defaultView());
    const ArrayView<std::uint32_t, 1> view(values);
    parallelForEach(defaultView(), extent, [=](Index<Rank> index) noexcept {
        std::uint32_t flat = 0;
        for (int d = 0; d < Rank; ++d) {
            flat = flat * static_cast<std::uint32_t>(extent[d]) + static_cast<std::uint32_t>(index[d]);
        }
        view(static_cast<int>(flat)) = flat + 1;
    });
    std::vector<std::uint32_t> host(values.size());
    copy(values, host.begin());
    return host;
}

struct Shape {
    const char* name;
    int rank;
    int e0, e1, e2;
};

void PrintTo(const Shape& value, std::ostream* os) { *os << value.name; }

// Calls run with the shape's extent, of the shape's rank.
template <typename Run> std::vector<std::uint32_t> onExtent(const Shape& s, const Run& run)
{
    if (s.rank == 1) {
        return run(Extent<1>(s.e0));
    }
    if (s.rank == 2) {
        return run(Extent<2>(s.e0, s.e1));
    }
    return run(Extent<3>(s.e0, s.e1, s.e2));
}

class ParallelForEachShape : public ::testing::TestWithParam<Shape> {};

TEST_P(ParallelForEachShape, VisitsEveryIndexExactlyOnce)
{
    const std::vector<std::uint32_t> counts = onExtent(GetParam(), [](const auto& e) { return visitCounts(e); });
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ASSERT_EQ(counts[i], 1u) << "flat index " << i;
    }
}

TEST_P(ParallelForEachShape, NoexceptKernelsSeeEveryIndex)
{
    const std::vector<std::uint32_t> values = onExtent(GetParam(), [](const auto& e) { return flatIndices(e); });
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i], i + 1) << "flat index " << i;
    }
}

// Tiny shapes run on the caller's thread, the others are split among threads at arbitrary
// points of a line; skinny shapes have fewer lines than threads.
INSTANTIATE_TEST_SUITE_P(Shapes, ParallelForEachShape,
    ::testing::Values(Shape{"OneItem", 1, 1, 0, 0}, Shape{"Line", 1, 100003, 0, 0}, Shape{"Tiny2D", 2, 3, 5, 0},
        Shape{"OneRow", 2, 1, 4099, 0}, Shape{"OneColumn", 2, 4099, 1, 0}, Shape{"Grid", 2, 301, 257, 0},
        Shape{"Tiny3D", 3, 2, 2, 2}, Shape{"Cube", 3, 7, 33, 65}, Shape{"FlatCube", 3, 1, 3, 5001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelForEach, EmptyExtentsCallNothing)
{
    const auto never = [](auto) { FAIL() << "kernel called on an empty extent"; };
    parallelForEach(defaultView(), Extent<1>(0), never);
    parallelForEach(defaultView(), Extent<1>(-5), never);
    parallelForEach(defaultView(), Extent<2>(0, 100), never);
    parallelForEach(defaultView(), Extent<2>(100, 0), never);
    parallelForEach(defaultView(), Extent<3>(10, 10, -1), never);
}

TEST(ParallelForEach, AnExtentTooLargeToAddressIsRefused)
{
    EXPECT_THROW(parallelForEach(defaultView(), Extent<3>(1 << 30, 1 << 30, 1 << 30), [](Index<3>) {}), RuntimeError);
}

struct Failure {
    const char* name;
    int rows, cols;
};

void PrintTo(const Failure& value, std::ostream* os) { *os << value.name; }

class ParallelForEachFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ParallelForEachFailure, KernelExceptionReachesTheCaller)
{
    const Failure& f = GetParam();
    const Index<2> bad(f.rows / 2, f.cols / 2);
    try {
        parallelForEach(defaultView(), Extent<2>(f.rows, f.cols), [bad](Index<2> index) {
            if (index == bad) {
                throw std::out_of_range("bad pixel");
            }
        });
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "bad pixel");
    }
    // The layer stays usable after a failed dispatch.
    const std::vector<std::uint32_t> counts = visitCounts(Extent<2>(f.rows, f.cols));
    EXPECT_EQ(counts, std::vector<std::uint32_t>(counts.size(), 1u));
}

INSTANTIATE_TEST_SUITE_P(Paths, ParallelForEachFailure,
    ::testing::Values(Failure{"OnCallersThread", 3, 3}, Failure{"OnWorkerThreads", 512, 512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelForEach, EveryThreadThrowingStillGivesOneException)
{
    EXPECT_THROW(parallelForEach(
                     defaultView(), Extent<1>(1 << 16), [](Index<1>) { throw std::runtime_error("each item fails"); }),
        std::runtime_error);
}

// The threads that ran a kernel over the extent.
std::set<std::thread::id> threadsOf(const Extent<2>& extent)
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallelForEach(defaultView(), extent, [&](Index<2>) {
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    return threads;
}

TEST(ParallelForEach, LargeExtentsRunOnSeveralThreads)
{
    if (omp_get_max_threads() < 2) {
        GTEST_SKIP() << "one thread only";
    }
    // Threads that start late find the work taken, so ask often enough to see a second one.
    std::size_t most = 0;
    for (int attempt = 0; attempt < 200 && most < 2; ++attempt) {
        most = std::max(most, threadsOf(Extent<2>(256, 256)).size());
    }
    EXPECT_GE(most, 2u);
}

// A few items that are each a large share of the work are still shared: the first waits for
// the second to start, which it never does while both run on one thread.
TEST(ParallelForEach, BandsRunOnSeveralThreads)
{
    if (omp_get_max_threads() < 2) {
        GTEST_SKIP() << "one thread only";
    }
    std::atomic<bool> secondStarted{false};
    bool overlapped = false;
    parallelForEachBand(defaultView(), 2, [&](Index<1> band) {
        if (band[0] == 1) {
            secondStarted = true;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!secondStarted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        overlapped = secondStarted;
    });
    EXPECT_TRUE(overlapped);
}

TEST(ParallelForEach, NoMoreThreadsThanAskedFor)
{
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2}) {
        omp_set_num_threads(threads);
        std::size_t most = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            most = std::max(most, threadsOf(Extent<2>(512, 512)).size());
        }
        EXPECT_LE(most, std::size_t(threads));
    }
    omp_set_num_threads(saved);
}

// A capturing thread and drawing threads dispatch at the same time, more of them than the
// device takes at once.
TEST(ParallelForEach, ThreadsMayDispatchAtTheSameTime)
{
    const auto fill = [](int value) {
        Array<int, 2> values(300, 200, Accelerator().createView());
        const ArrayView<int, 2> out(values);
        for (int pass = 0; pass < 20; ++pass) {
            parallelForEach(values.getAcceleratorView(), values.getExtent(),
                [=](Index<2> i) { out[i] = value + pass + i[0] - i[1]; });
        }
        std::vector<int> host(values.size());
        copy(values, host.begin());
        for (int r = 0; r < 300; ++r) {
            for (int c = 0; c < 200; ++c) {
                if (host[std::size_t(r * 200 + c)] != value + 19 + r - c) {
                    return false;
                }
            }
        }
        return true;
    };
    std::vector<std::future<bool>> others;
    for (int k = 1; k <= 11; ++k) {
        others.push_back(std::async(std::launch::async, fill, 1000 * k));
    }
    EXPECT_TRUE(fill(-1000));
    for (auto& other : others) {
        EXPECT_TRUE(other.get());
    }
}

// A forked child has none of its parent's threads; its dispatches still run and finish, and a
// child that never dispatches ends without waiting for the parent's workers.
TEST(ParallelForEachDeathTest, DispatchesInAForkedChild)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a threaded process";
#endif
    static_cast<void>(visitCounts(Extent<2>(256, 256)));
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::vector<std::uint32_t> counts = visitCounts(Extent<2>(256, 256));
            std::exit(counts == std::vector<std::uint32_t>(counts.size(), 1u) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
}

TEST(ParallelForEach, AKernelMayDispatchAgain)
{
    Array<int, 2> sums(64, 64, defaultView());
    const ArrayView<int, 2> out(sums);
    parallelForEach(defaultView(), Extent<1>(64), [=](Index<1> row) {
        parallelForEach(defaultView(), Extent<1>(64), [=](Index<1> col) { out(row[0], col[0]) = row[0] + col[0]; });
    });
    std::vector<int> host(sums.size());
    copy(sums, host.begin());
    std::vector<int> expected(64 * 64);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            expected[std::size_t(r * 64 + c)] = r + c;
    EXPECT_EQ(host, expected);
}

} // namespace
} // namespace Talvo::Parallel
