#pragma once

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Export.h>

#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include <functional>
#include <string>
#include <vector>

namespace Talvo::Detail {

// Where the application reaches the camera engine: discovery of attached units and the
// making of file cameras. Without an engine no unit is found and no file camera can be made.
struct CameraEngineSeam {
    // Handles of all units connected to the computer and not in use, each over a new,
    // unconnected engine, in discovery order.
    std::function<std::vector<Camera>()> unusedCameras;
    // A connected camera replaying the recorded file: a new engine given the settings,
    // connected to the file (destroyed again when that fails) and given the device.
    std::function<Camera(const std::string& path, const Settings& settings, const ComputeDevice& device)>
        createFileCamera;
};

// The seam in force (the engine's); a test may replace its members.
TALVO_API CameraEngineSeam& cameraEngineSeam();

// The seam without an engine.
TALVO_API CameraEngineSeam noCameraEngine();

} // namespace Talvo::Detail
