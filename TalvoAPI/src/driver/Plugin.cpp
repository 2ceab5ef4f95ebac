#include "driver/Plugin.h"

#include "ApiLog.h"

#include <TalvoCommon/Exception.h>

#include <dlfcn.h>

#include <cerrno>
#include <exception>

namespace Talvo {

Plugin::Plugin(std::string libraryName) : name(std::move(libraryName))
{
    TALVO_API_LOG_DEBUG("Loading dynamic library: \"" + name + "\"");
    errno = 0;
    // A bare file name: the loader looks in the camera API's RUNPATH ($ORIGIN), then its usual places.
    handle = ::dlopen(("lib" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const int code = errno;
        const char* reason = ::dlerror();
        throw RuntimeException("Could not load " + name + ", error code " + std::to_string(code) + ": " +
                               (reason ? reason : "unknown reason"));
    }
    // Both ends of the load are resolved before it is initialised, so a load that cannot be
    // released is never started.
    const auto initializeDriver = reinterpret_cast<InitializeDriverFunction>(resolve("initializeDriver"));
    releaseDriver = reinterpret_cast<ReleaseDriverFunction>(resolve("releaseDriver"));
    initializeDriver();
}

Plugin::~Plugin()
{
    try {
        releaseDriver();
    } catch (const std::exception& e) {
        try {
            TALVO_API_LOG_ERROR("Failed to release camera driver " + name + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            TALVO_API_LOG_ERROR("Failed to release camera driver " + name);
        } catch (...) {
        }
    }
}

void* Plugin::resolve(const std::string& symbolName) const
{
    ::dlerror();
    void* address = ::dlsym(handle, symbolName.c_str());
    if (!address || ::dlerror())
        throw RuntimeException("could not resolve " + symbolName);
    return address;
}

} // namespace Talvo
