#pragma once

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Export.h>

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/Log.h>
#include <TalvoCommon/SerialNumber.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include <memory>
#include <string>
#include <vector>

namespace Talvo {

// The state and work behind Application. Clients reach it through Application::getImpl for the
// logging controls. Its operations must not run concurrently with one another.
class TALVO_API ApplicationImpl {
public:
    ApplicationImpl();
    ApplicationImpl(const ApplicationImpl&) = delete;
    ApplicationImpl& operator=(const ApplicationImpl&) = delete;
    ~ApplicationImpl();

    std::vector<Camera> cameras();
    Camera connectCamera(const SerialNumber& serialNumber, const Settings& settings);
    Camera connectCamera(const Settings& settings);
    Camera createFileCamera(const std::string& path, const Settings& settings);
    ComputeDevice defaultComputeDevice() const;
    void setDefaultComputeDevice(ComputeDevice device);

    // The most verbose severity the log callback receives.
    void setLogLevel(Log::Severity level);
    Log::Severity getLogLevel() const;
    // Runs on the logger's dispatcher thread.
    void setLogCallback(const std::function<void(Log::Event&&)>& callback);

private:
    // Steps 1 to 4 of cameras: drops cameras no longer available and adds new units.
    void refreshCameras();
    void remember(const Camera& camera);

    // Constructed in this order, destroyed in the reverse.
    Configuration configuration;
    Log::GlobalLogger logger;
    std::vector<Camera> m_cameras;
    // Every camera this application made, listed or not: all are disconnected with it.
    std::vector<std::weak_ptr<CameraImpl>> m_made;
    ComputeDevice m_defaultComputeDevice;
};

} // namespace Talvo
