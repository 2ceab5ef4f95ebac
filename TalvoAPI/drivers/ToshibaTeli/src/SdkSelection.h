#pragma once

#include <TalvoTeli/CameraSdk.h>

namespace Talvo::Teli {

// The environment variable that selects the camera SDK: "simulated" takes the simulated SDK
// that a test program carries; unset, empty or "aravis" the GenICam binding.
inline constexpr const char* sdkVariable = "TALVO_CAMERA_SDK";

// The SDK of this process, chosen on the first start; LogicException before any start.
CameraSdk& selectedSdk();
// Counted: the SDK is initialised on the first start and terminated on the last end.
void startSdk();
void endSdk();

// The GenICam binding.
CameraSdk& aravisSdk();

} // namespace Talvo::Teli
