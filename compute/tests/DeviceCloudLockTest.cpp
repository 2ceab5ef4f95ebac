/*
 * Checks that the lock belongs to the shared cloud and not to a handle, and that copying to the
 * host cooperates with writers. The parameterised test tries each way of taking the lock while a
 * LockHolder thread holds it, releases it or is absent. The later tests cover unlocking a free
 * lock, cloning a locked cloud, and copyToCPU against a writer. Timing is steered by flags,
 * futures and the sleeping state of a thread, so that the threads meet in the intended order.
 */
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/ParallelForEach.h>
#include <TalvoTesting/ThreadState.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace Talvo {
namespace {

using namespace std::chrono_literals;

// A NeverReleases holder keeps the lock for the whole attempt and lets go only when its LockHolder
// is destroyed.
enum class Holder { None, ReleasesSoon, NeverReleases };
enum class Attempt { Lock, TryLock, TryLockFor };

// The timeout matters to TryLockFor alone; expected says whether the attempt gets the lock.
struct LockCase {
    const char* name;
    Holder holder;
    Attempt attempt;
    std::chrono::milliseconds timeout;
    bool expected;
};

void PrintTo(const LockCase& value, std::ostream* os) { *os << value.name; }

// Another thread holds the lock through its own copy of the handle until release() (or, for
// a releasing holder, until the constructing thread blocks).
class LockHolder {
public:
    // Returns only after the other thread has the lock, so an attempt made afterwards cannot come
    // first.
    LockHolder(DeviceCloud cloud, Holder kind)
    {
        std::promise<void> held;
        std::future<void> isHeld = held.get_future();
        // Read here, on the constructing thread, because inside the lambda the call would give the
        // holder's own id.
        const pid_t waiter = Testing::currentThreadId();
        thread = std::thread([cloud, kind, waiter, attempting = attempting, held = std::move(held),
                                 done = releaseSignal.get_future()]() mutable {
            cloud.lock();
            held.set_value();
            if (kind == Holder::ReleasesSoon) {
                // Released once the test's thread waits for the lock (or gave up on it).
                const auto bound = std::chrono::steady_clock::now() + 10s;
                // The flag must come first: the test's thread may also be asleep in isHeld.wait(),
                // and taking that sleep for a wait on the lock would release it too early. The
                // bound ends the loop if no attempt is ever announced.
                while (!attempting->load() && std::chrono::steady_clock::now() < bound)
                    std::this_thread::yield();
                // Releasing only after the other thread sleeps makes the attempt go through the
                // blocking path instead of finding a free lock.
                Testing::waitUntilAsleep(waiter, [&] { return std::chrono::steady_clock::now() > bound; });
            } else {
                done.wait();
            }
            cloud.unlock();
        });
        isHeld.wait();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder()
    {
        // Must precede the join, since a NeverReleases holder waits for this signal before it
        // unlocks and ends. A releasing holder does not look at it.
        releaseSignal.set_value();
        thread.join();
    }

    // Called right before the test's thread tries to take the lock.
    void aboutToAttempt() { attempting->store(true); }

private:
    // These members are initialised before the constructor body starts the thread, which copies
    // the flag's pointer and takes its future from the promise.
    std::shared_ptr<std::atomic<bool>> attempting = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> releaseSignal;
    std::thread thread;
};

class DeviceCloudLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(DeviceCloudLock, AttemptThroughAnotherCopy)
{
    const LockCase& c = GetParam();
    DeviceCloud cloud(PointCloud(2, 2));
    DeviceCloud other = cloud;
    std::optional<LockHolder> holder;
    if (c.holder != Holder::None)
        holder.emplace(cloud, c.holder);

    if (holder)
        holder->aboutToAttempt();
    const auto start = std::chrono::steady_clock::now();
    bool taken = true;
    switch (c.attempt) {
    case Attempt::Lock:
        other.lock();
        break;
    case Attempt::TryLock:
        taken = other.tryLock();
        break;
    case Attempt::TryLockFor:
        taken = other.tryLockFor(c.timeout);
        break;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(taken, c.expected);
    // Zero and negative timeouts have no waiting time to check. For 20 ms, a refusal after 5 ms
    // would fail here.
    if (!taken && c.attempt == Attempt::TryLockFor && c.timeout > 0ms) {
        EXPECT_GE(waited, c.timeout) << "gave up before the deadline";
    }
    if (taken) {
        // The lock is now held through the second handle, so the first must be refused. A
        // releasing holder has already let go, or the attempt would not have succeeded.
        EXPECT_FALSE(cloud.tryLock()) << "the lock is shared by every copy";
        cloud.unlock();
        EXPECT_TRUE(other.tryLock()) << "unlock through one copy frees it for all";
        other.unlock();
    }
}

// The odd timeouts test the deadline arithmetic: -5 ms lies in the past and must return at once,
// while milliseconds::max() added to the current time would overflow and must act as no limit. On
// a free lock even 0 ms succeeds.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceCloudLock,
    ::testing::Values(LockCase{"FreeLock", Holder::None, Attempt::Lock, 0ms, true},
        LockCase{"FreeTryLock", Holder::None, Attempt::TryLock, 0ms, true},
        LockCase{"FreeTryLockFor", Holder::None, Attempt::TryLockFor, 20ms, true},
        LockCase{"FreeTryLockForZero", Holder::None, Attempt::TryLockFor, 0ms, true},
        LockCase{"HeldTryLock", Holder::NeverReleases, Attempt::TryLock, 0ms, false},
        LockCase{"HeldTryLockFor", Holder::NeverReleases, Attempt::TryLockFor, 20ms, false},
        LockCase{"HeldTryLockForZero", Holder::NeverReleases, Attempt::TryLockFor, 0ms, false},
        LockCase{"HeldTryLockForNegative", Holder::NeverReleases, Attempt::TryLockFor, -5ms, false},
        LockCase{"ReleasingLock", Holder::ReleasesSoon, Attempt::Lock, 0ms, true},
        LockCase{"ReleasingTryLockFor", Holder::ReleasesSoon, Attempt::TryLockFor, 10000ms, true},
        LockCase{"ReleasingTryLockForever", Holder::ReleasesSoon, Attempt::TryLockFor, std::chrono::milliseconds::max(),
            true},
        LockCase{"FreeTryLockForever", Holder::None, Attempt::TryLockFor, std::chrono::milliseconds::max(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceCloudLock, UnlockOfAFreeLockLeavesItFree)
{
    DeviceCloud cloud(PointCloud(1, 1));
    // Unlocking only sets the flag to zero, with no check that it was held. It must not store up a
    // second permit, which the two tryLock calls below would reveal.
    cloud.unlock();
    EXPECT_TRUE(cloud.tryLock());
    EXPECT_FALSE(cloud.tryLock()) << "not recursive";
    cloud.unlock();
}

TEST(DeviceCloudLock, CloneOfALockedCloudNeitherWaitsNorCopiesTheLock)
{
    DeviceCloud cloud(PointCloud(2, 2));
    cloud.lock();
    // Runs on the thread that holds the lock, so a clone that tried to take it would hang here.
    DeviceCloud clone = cloud.clone();
    EXPECT_TRUE(clone.tryLock());
    clone.unlock();
    EXPECT_FALSE(cloud.tryLock());
    cloud.unlock();
}

// A writer rewrites the whole cloud under the lock, one value per pass, while a reader copies
// it out: every copy must show one pass only.
TEST(DeviceCloudLock, CopyToCPUNeverSeesAHalfWrittenCloud)
{
    // 1.3 MB: copies are shared among threads, as for a camera frame.
    constexpr int rows = 256;
    constexpr int cols = 256;
    DeviceCloud cloud(PointCloud(rows, cols));
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};

    std::thread writer([writerCloud = cloud, &stop, &passes]() mutable {
        DeviceCloudImpl& impl = writerCloud.getImpl();
        // The view refers to the array's points, so the copy captured by the kernel writes into
        // the cloud itself.
        const Parallel::ArrayView<Point, 2> points(impl.cloud);
        // Passes start at 1, so that 0 can mean that no pass has finished yet.
        for (std::uint32_t pass = 1; !stop.load(); ++pass) {
            writerCloud.lock();
            Parallel::parallelForEach(
                impl.cloud.getAcceleratorView(), impl.cloud.getExtent(), [=](Parallel::Index<2> i) {
                    Point& p = points[i];
                    p.x = p.y = p.z = p.contrast = float(pass);
                    p.rgba = pass;
                });
            writerCloud.markModified();
            writerCloud.unlock();
            // Published after the unlock: once the reader sees a non-zero count, the cloud holds
            // at least one complete pass.
            passes.store(int(pass));
            // The lock is not fair: give the reader a chance between passes.
            std::this_thread::yield();
        }
    });

    // Copies start only once the writer runs, so they overlap its passes.
    while (passes.load() == 0)
        std::this_thread::yield();
    int torn = 0;
    std::uint32_t lastPass = 0;
    for (int copy = 0; copy < 40; ++copy) {
        const PointCloud host = cloud.copyToCPU();
        // The first point names the pass that all the others must show. If it holds 5, a point
        // with 6 means that the copy mixed two passes.
        const std::uint32_t pass = host(0, 0).rgba;
        for (std::size_t i = 0; i < host.size(); ++i) {
            const Point& p = host(i);
            if (p.rgba != pass || p.x != float(pass) || p.contrast != float(pass)) {
                ++torn;
                break;
            }
        }
        // Equal is allowed, because the reader may get the lock twice between two passes. The
        // check does not return from the test, which would destroy a thread that was never joined
        // and end the process.
        EXPECT_GE(pass, lastPass) << "a copy went back in time";
        lastPass = pass;
    }
    // The writer loops until it sees this, so a join before it would never return.
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn, 0) << "copies mixed points of different passes";
    EXPECT_GT(passes.load(), 1) << "the writer did not overlap the copies";
}

// While copyToCPU makes and maps the host cloud, a writer takes the lock at once: the copy
// holds it only to copy, and so copies what that writer left.
TEST(DeviceCloudLock, CopyToCPUMakesTheHostCloudWithoutTheLock)
{
    DeviceCloud cloud(PointCloud(1200, 1920));
    bool written = false;
    const std::function<void()> seam = [&written, writer = cloud]() mutable {
        // The seam runs on the thread that is inside copyToCPU. If the lock were held there,
        // lock() would hang, whereas tryLock leaves written false and the test fails properly.
        if (!writer.tryLock())
            return;
        DeviceCloudImpl& impl = writer.getImpl();
        const Parallel::ArrayView<Point, 2> points(impl.cloud);
        Parallel::parallelForEach(impl.cloud.getAcceleratorView(), impl.cloud.getExtent(),
            [=](Parallel::Index<2> i) noexcept { points[i].rgba = 7u; });
        writer.markModified();
        writer.unlock();
        written = true;
    };
    // Declared after the seam, so that the seam is unset before it goes.
    struct SeamReset {
        // Also runs when the assertion below leaves the test early; otherwise later copies would
        // call a function that no longer exists.
        ~SeamReset() { Detail::setCopyToCPUSeam(nullptr); }
    } reset;
    Detail::setCopyToCPUSeam(&seam);
    const PointCloud host = cloud.copyToCPU();
    ASSERT_TRUE(written) << "the lock was held while the host cloud was made";
    std::size_t stale = 0;
    // Each comparison adds 0 or 1. The writer finished before the copy took the lock, so not one
    // old point may remain.
    for (std::size_t i = 0; i < host.size(); ++i)
        stale += host(i).rgba != 7u;
    EXPECT_EQ(stale, 0u);
    // Shows that copyToCPU gave the lock back.
    EXPECT_TRUE(cloud.tryLock());
    cloud.unlock();
}

} // namespace
} // namespace Talvo
