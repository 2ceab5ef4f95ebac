/*
 * Picks one camera SDK for the process from an environment variable and counts its users. The
 * first startSdk chooses and initialises it, later starts only raise the count, and the endSdk
 * that brings the count to zero terminates it. The pointer and the count share one mutex, which
 * startSdk, endSdk and selectedSdk each hold for their whole run.
 */
#include "SdkSelection.h"

#include <TalvoCommon/ClassicFormat.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace Talvo::Teli {
namespace {

std::mutex mutex;
CameraSdk* sdk = nullptr;
int users = 0;

void log(const std::string& text) { Log::GlobalLogger::get().addMessage(Log::Level::Debug, __FILE__, __LINE__, text); }

CameraSdk& chooseSdk()
{
    const char* value = std::getenv(sdkVariable);
    const std::string name = value ? value : "";
    if (name.empty() || name == "aravis")
        return aravisSdk();
    if (name == "simulated") {
        // Only a simulated SDK that is already part of the process: nothing is loaded for it.
        using Accessor = CameraSdk* (*)();
        if (auto accessor = reinterpret_cast<Accessor>(::dlsym(RTLD_DEFAULT, "talvoSimulatedCameraSdk")))
            if (CameraSdk* simulated = accessor())
                return *simulated;
        throw RuntimeException(
            std::string(sdkVariable) + " asks for the simulated camera SDK, which this program does not hold");
    }
    throw RuntimeException(
        std::string(sdkVariable) + " names no camera SDK: \"" + name + "\" (expected \"aravis\" or \"simulated\")");
}

} // namespace

CameraSdk& selectedSdk()
{
    std::lock_guard lock(mutex);
    if (!sdk)
        throw LogicException("The camera SDK is not initialized");
    return *sdk;
}

void startSdk()
{
    std::lock_guard lock(mutex);
    log("Initializing Toshiba Teli driver.");
    if (users == 0) {
        CameraSdk& chosen = chooseSdk();
        const Status status = chosen.sdkInitialize(0xFFFF);
        if (status != Result::Success && status != Result::AlreadyInitialized)
            throw RuntimeException(
                Text::format("Failed to initialize Toshiba Teli driver. Got return code: %d", status));
        // Set only after the initialization succeeded, so a failed first start leaves pointer and
        // count as they were and the next start tries again.
        sdk = &chosen;
    }
    ++users;
}

void endSdk()
{
    std::lock_guard lock(mutex);
    log("Releasing Toshiba Teli driver.");
    // An end without a matching start is ignored, so the count never drops below zero.
    if (users == 0)
        return;
    if (--users == 0 && sdk)
        sdk->sdkTerminate();
}

} // namespace Talvo::Teli
