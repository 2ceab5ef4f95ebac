#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoCommonCompute/DeviceCloudPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace Talvo {
namespace {

// A pool over small clouds that counts what it had to allocate.
struct CountingPool {
    explicit CountingPool(std::size_t capacity) : pool(capacity) {}

    DeviceCloudPool::Lease take(std::uint64_t rows = 2, std::uint64_t cols = 3)
    {
        return pool.take(rows, cols, [&] {
            ++allocated;
            return DeviceCloud(PointCloud(std::size_t(rows), std::size_t(cols)));
        });
    }

    DeviceCloudPool pool;
    std::atomic<int> allocated{0};
};

const DeviceCloudImpl* identity(const DeviceCloud& cloud) { return &cloud.getImpl(); }

TEST(DeviceCloudPool, ACloudNoClientHoldsIsReusedAndAHeldOneNever)
{
    CountingPool counting(4);
    std::optional<DeviceCloudPool::Lease> first = counting.take();
    const DeviceCloudImpl* cloud = identity(first->handle);
    EXPECT_EQ(identity(first->target), cloud) << "the producer writes what the client gets";
    EXPECT_EQ(first->handle.rows(), 2u);
    EXPECT_EQ(first->handle.cols(), 3u);

    // Held by a copy of the handle: the next lease gets another cloud.
    std::optional<DeviceCloud> clientCopy = first->handle;
    const DeviceCloud producerKeeps = first->target;
    first.reset();
    const DeviceCloudPool::Lease second = counting.take();
    EXPECT_NE(identity(second.handle), cloud);
    EXPECT_EQ(counting.allocated, 2);

    // The last copy gone (the producer's target does not count): the cloud comes back.
    clientCopy.reset();
    const DeviceCloudPool::Lease third = counting.take();
    EXPECT_EQ(identity(third.handle), cloud);
    EXPECT_EQ(identity(producerKeeps), cloud);
    EXPECT_EQ(counting.allocated, 2);
}

TEST(DeviceCloudPool, KeepsNoMoreThanItsCapacityAndOnlyCloudsOfTheSizeAsked)
{
    CountingPool counting(2);
    {
        // Beyond the capacity a lease still gets a cloud, one that is not kept.
        std::vector<DeviceCloudPool::Lease> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(counting.take());
        std::set<const DeviceCloudImpl*> distinct;
        for (const auto& lease : held)
            distinct.insert(identity(lease.handle));
        EXPECT_EQ(distinct.size(), 3u);
        EXPECT_EQ(counting.allocated, 3);
    }
    {
        std::vector<DeviceCloudPool::Lease> again;
        for (int i = 0; i < 3; ++i)
            again.push_back(counting.take());
        EXPECT_EQ(counting.allocated, 4) << "two kept clouds reused, one made";
    }

    // Another size: a free cloud of the old size is not handed out, and is forgotten.
    const DeviceCloudPool::Lease wide = counting.take(2, 5);
    EXPECT_EQ(wide.handle.cols(), 5u);
    EXPECT_EQ(counting.allocated, 5);
    counting.take(2, 3);
    counting.take(2, 3);
    EXPECT_EQ(counting.allocated, 6) << "the clouds of 2 x 3 were dropped for the wide one";
}

TEST(DeviceCloudPool, ClearForgetsEveryCloudAndHeldOnesStayTheirHolders)
{
    CountingPool counting(4);
    DeviceCloud held = counting.take().handle;
    const DeviceCloudImpl* heldCloud = identity(held);
    counting.take();
    EXPECT_EQ(counting.allocated, 2);
    counting.pool.clear();
    const DeviceCloudPool::Lease after = counting.take();
    EXPECT_NE(identity(after.handle), heldCloud);
    EXPECT_EQ(counting.allocated, 3) << "the free cloud was forgotten";
    // The holder's cloud is whole and still its own.
    EXPECT_EQ(held.copyToCPU().size(), 6u);
    held = DeviceCloud();
    counting.take();
    EXPECT_EQ(counting.allocated, 4) << "a cloud taken before the clear is not pooled again";
}

// Leases from several threads at once: no two live handles ever share a cloud.
TEST(DeviceCloudPool, LeasesFromSeveralThreadsNeverShareAHeldCloud)
{
    CountingPool counting(3);
    std::mutex mutex;
    std::map<const DeviceCloudImpl*, int> holders;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::optional<DeviceCloud> handle = counting.take().handle;
                const DeviceCloudImpl* cloud = identity(*handle);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (holders[cloud]++ != 0)
                        ++shared;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    --holders[cloud];
                }
                handle.reset();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 0);
    EXPECT_LT(counting.allocated, 800) << "free clouds were reused";
}

} // namespace
} // namespace Talvo
