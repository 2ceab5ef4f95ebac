#pragma once

#include <TalvoAPI/CameraDriver.h>

#include <string>

namespace Talvo {

// One load of a driver plug-in library. The library itself is never unloaded, so the code and
// the objects it made stay valid until the process ends.
class Plugin {
public:
    // Loads "lib" + libraryName + ".so" (next to the camera API, else by the loader's search),
    // then calls its initializeDriver. RuntimeException "Could not load ..." when it cannot be
    // loaded, "could not resolve ..." when initializeDriver or releaseDriver is missing;
    // an exception of initializeDriver propagates.
    explicit Plugin(std::string libraryName);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // Calls the load's releaseDriver; a failure there is logged.
    ~Plugin();

    // The address of the named export; RuntimeException "could not resolve " + name when missing.
    void* resolve(const std::string& symbolName) const;

private:
    std::string name;
    void* handle = nullptr;
    ReleaseDriverFunction releaseDriver = nullptr;
};

} // namespace Talvo
