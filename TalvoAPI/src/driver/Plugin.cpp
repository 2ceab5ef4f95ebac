#include "driver/Plugin.h"

#include "ApiLog.h"

#include <TalvoCommon/Exception.h>

#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <exception>

namespace Talvo {

namespace {

// The folder of the camera API library.
std::filesystem::path apiFolder()
{
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&apiFolder), &self) == 0 || !self.dli_fname)
        return {};
    return std::filesystem::path(self.dli_fname).parent_path();
}

// Next to the camera API first, then by the loader's search path. The folder is named
// explicitly because the loader sees the RUNPATH of whoever calls dlopen, which is not always
// this library (a sanitizer's interceptor, for one).
void* openLibrary(const std::string& fileName)
{
    std::error_code error;
    const std::filesystem::path besideApi = apiFolder() / fileName;
    const bool beside = !besideApi.parent_path().empty() && std::filesystem::is_regular_file(besideApi, error);
    errno = 0;
    return ::dlopen(beside ? besideApi.c_str() : fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace

Plugin::Plugin(std::string libraryName) : name(std::move(libraryName))
{
    TALVO_API_LOG_DEBUG("Loading dynamic library: \"" + name + "\"");
    handle = openLibrary("lib" + name + ".so");
    if (!handle) {
        const int code = errno;
        const char* reason = ::dlerror();
        throw RuntimeException("Could not load " + name + ", error code " + std::to_string(code) + ": "
            + (reason ? reason : "unknown reason"));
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
