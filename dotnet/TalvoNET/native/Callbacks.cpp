#include "Callbacks.h"

#include "Handles.h"

#include <TalvoCommon/GlobalLogger.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Talvo::NET {

namespace {

// Calls into managed code are allowed until the runtime begins to shut down; shutdown waits
// for the calls under way.
struct ManagedGate {
    std::mutex mutex;
    std::condition_variable idle;
    bool open = true;
    std::int64_t running = 0;
};

ManagedGate& gate()
{
    static ManagedGate* instance = new ManagedGate;
    return *instance;
}

class GateEntry {
public:
    GateEntry()
    {
        ManagedGate& g = gate();
        const std::lock_guard lock(g.mutex);
        entered = g.open;
        if (entered)
            ++g.running;
    }
    ~GateEntry()
    {
        if (!entered)
            return;
        ManagedGate& g = gate();
        const std::lock_guard lock(g.mutex);
        if (--g.running == 0)
            g.idle.notify_all();
    }
    GateEntry(const GateEntry&) = delete;
    GateEntry& operator=(const GateEntry&) = delete;

    explicit operator bool() const { return entered; }

private:
    bool entered = false;
};

struct DelegateRoot {
    DelegateRoot(FrameThunk call, ReleaseThunk release, void* root) : call(call), release(release), root(root) {}
    DelegateRoot(const DelegateRoot&) = delete;
    DelegateRoot& operator=(const DelegateRoot&) = delete;

    FrameThunk call;
    ReleaseThunk release;
    void* root;

    ~DelegateRoot()
    {
        const GateEntry entry;
        if (entry && release)
            release(root);
    }
};

} // namespace

FrameCallback makeFrameCallback(FrameThunk call, ReleaseThunk release, void* delegateRoot)
{
    if (!call) {
        if (release)
            release(delegateRoot);
        return [](Frame) {};
    }
    auto root = std::make_shared<DelegateRoot>(call, release, delegateRoot);
    return [root](Frame frame) {
        const GateEntry entry;
        if (!entry)
            return;
        Handle* handle = makeHandle(std::move(frame));
        // The managed thunk takes the handle over and catches whatever the delegate throws.
        root->call(root->root, handle);
    };
}

} // namespace Talvo::NET

extern "C" {

// No call reaches managed code after this returns; calls under way have finished.
__attribute__((visibility("default"))) void talvo_net_shutdown() noexcept
{
    auto& g = Talvo::NET::gate();
    std::unique_lock lock(g.mutex);
    g.open = false;
    g.idle.wait(lock, [&] { return g.running == 0; });
}

// A record of the managed side (a delegate that failed) in the application's log, at warning
// level; dropped when there is no logger.
__attribute__((visibility("default"))) void talvo_net_log_warning(const char* text) noexcept
{
    try {
        if (auto* logger = Talvo::Log::Detail::tryGetLogger())
            logger->addMessage(Talvo::Log::Level::Warning, __FILE__, __LINE__, text ? text : "");
    } catch (...) {
    }
}

} // extern "C"
