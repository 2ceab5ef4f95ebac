#pragma once

#include <TalvoCommonCompute/DeviceCloud.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Talvo {

// Device clouds that a producer writes and then hands to clients, each reused only once no
// client holds it any more, so that a cloud handed out is never written again. A lease gives
// the producer the cloud to write and the handle to hand out; the cloud counts as held from
// the lease on for as long as any copy of that handle lives (frames, the viewer, a client's
// own copies). Any thread may take leases.
class DeviceCloudPool {
public:
    struct Lease {
        // What the producer writes into; keeping it does not hold the cloud.
        DeviceCloud target;
        // What clients get; every copy holds the cloud.
        DeviceCloud handle;
    };

    // Beyond `capacity` held clouds a lease gets a cloud of its own that is not kept.
    explicit DeviceCloudPool(std::size_t capacity) : capacity(capacity) {}

    // A free pooled cloud of the given size, else a new one from `allocate`.
    Lease take(std::uint64_t rows, std::uint64_t cols, const std::function<DeviceCloud()>& allocate)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Entry& entry : entries)
            if (entry.held.expired() && entry.cloud.rows() == rows && entry.cloud.cols() == cols)
                return lease(entry);
        std::erase_if(entries, [&](const Entry& entry) {
            return entry.held.expired() && (entry.cloud.rows() != rows || entry.cloud.cols() != cols);
        });
        Entry made{allocate(), {}};
        if (entries.size() >= capacity)
            return lease(made);
        entries.push_back(std::move(made));
        return lease(entries.back());
    }

    // Forgets every cloud; those still held live on with their holders.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }

private:
    struct Entry {
        DeviceCloud cloud;
        std::weak_ptr<void> held;
    };

    // The handle shares ownership with a token of its own, so the entry sees when the last copy
    // of the handle is gone; the points are the entry's.
    static Lease lease(Entry& entry)
    {
        auto token = std::make_shared<DeviceCloud>(entry.cloud);
        entry.held = token;
        DeviceCloudImpl& impl = token->getImpl();
        return Lease{entry.cloud, DeviceCloud(std::shared_ptr<DeviceCloudImpl>(std::move(token), &impl))};
    }

    std::mutex mutex;
    std::size_t capacity;
    std::vector<Entry> entries;
};

} // namespace Talvo
