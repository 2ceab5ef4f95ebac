#pragma once

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Export.h>

#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include <memory>
#include <string>
#include <vector>

namespace Talvo {

class ApplicationImpl;

// The first object a client of the camera API creates and the last it destroys: it owns the
// configuration, the process-wide logger, the cameras and the default compute device. One per
// process; a second one fails while the first lives. Movable, not copyable.
class TALVO_API Application {
public:
    // Reads the per-user configuration file when there is one, else the defaults; exceptions of
    // the construction propagate and no object results.
    Application();
    Application(Application&& other) noexcept;
    Application& operator=(Application&& other) noexcept;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    // Disconnects every camera; handles that clients still hold then refer to no camera.
    ~Application();

    // Refreshes the list (drops cameras no longer available, adds units found) and returns it.
    std::vector<Camera> cameras();
    // The listed camera with that serial number, given the settings and connected.
    Camera connectCamera(const SerialNumber& serialNumber, const Settings& settings);
    // The first listed camera not yet connected, given the settings and connected.
    Camera connectCamera(const Settings& settings);
    // A camera that replays a recorded data file; the same file may be opened several times.
    Camera createFileCamera(const std::string& path, const Settings& settings);
    ComputeDevice defaultComputeDevice() const;
    // Cameras found or created later get this device; earlier ones keep theirs.
    void setDefaultComputeDevice(ComputeDevice device);

    // LogicException "No Application implementation" on a moved-from object.
    ApplicationImpl& getImpl();

private:
    std::unique_ptr<ApplicationImpl> impl;
};

namespace Environment {

// The test-data directory: $TALVO_DATA, else $HOME/Data/Talvo, else /usr/local/share/talvo/data.
// RuntimeException when none is found or $TALVO_DATA names no directory.
TALVO_API std::string dataPath();

} // namespace Environment

} // namespace Talvo
