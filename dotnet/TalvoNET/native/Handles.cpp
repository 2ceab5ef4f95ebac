/*
 * Keeps one process-wide table of the native objects that managed code holds by address.
 * registerHandle enters an object, checkedHandle looks it up before use, and talvo_net_release
 * takes it out and deletes it. One mutex guards the table and the application reference, while the
 * release counters are atomic so they can be read without it.
 */
#include "Handles.h"

#include "Errors.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>


#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Talvo::NET {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Kind> live;
    // Weak, so the registry itself never keeps the application alive; only the handles do.
    std::weak_ptr<Application> application;
    std::atomic<std::int64_t> released{0};
    std::atomic<std::int64_t> unknownReleases{0};
};

// Never destroyed: finalisers may still release handles while static objects go at exit.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

} // namespace

Handle::Handle(Kind kind) : kind(kind) {}

Handle::~Handle() = default;

Handle* registerHandle(std::unique_ptr<Handle> handle)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // Stays empty when no application is set or the last one is gone.
    if (!handle->application)
        handle->application = r.application.lock();
    // Entered before ownership is given up: if emplace throws, the unique_ptr still frees the
    // object.
    r.live.emplace(handle.get(), handle->kind);
    return handle.release();
}

void setCurrentApplication(const std::shared_ptr<Application>& application)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.application = application;
}

// The lock covers only the lookup, so the caller must keep the handle from being released while it
// uses the reference.
Handle& checkedHandle(const void* address, Kind kind)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto found = r.live.find(address);
    // The kind must match too, because unbox casts to the concrete Boxed type on the strength of
    // it.
    if (found == r.live.end() || found->second != kind)
        throw ArgumentInvalidException("The address is not a live object of the .NET bindings", "handle");
    return *static_cast<Handle*>(const_cast<void*>(address));
}

char* copyString(const std::string& text)
{
    // Allocated with malloc to pair with the std::free in talvo_net_free; "abc" takes 4 bytes with
    // its terminator.
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

} // namespace Talvo::NET

using namespace Talvo::NET;

extern "C" {

// Releases the handle once; an address that is not live (released before, or never handed
// out) is counted and left alone.
TALVO_NET_API void talvo_net_release(void* address) noexcept
{
    Registry& r = registry();
    {
        // The entry goes first and the lock is dropped before the delete, since a destructor that
        // came back to the registry would deadlock on this mutex.
        const std::lock_guard lock(r.mutex);
        if (r.live.erase(address) == 0) {
            ++r.unknownReleases;
            return;
        }
    }
    ++r.released;
    try {
        delete static_cast<Handle*>(address);
    } catch (...) {
        // A destructor that throws has already ended the program; nothing to add here.
    }
}

TALVO_NET_API std::int64_t talvo_net_live_objects() noexcept
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    return std::int64_t(r.live.size());
}

TALVO_NET_API std::int64_t talvo_net_released_objects() noexcept { return registry().released.load(); }

TALVO_NET_API std::int64_t talvo_net_unknown_releases() noexcept { return registry().unknownReleases.load(); }

TALVO_NET_API void talvo_net_free(void* memory) noexcept { std::free(memory); }

} // extern "C"
