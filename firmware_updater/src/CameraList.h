#pragma once

#include <string>
#include <vector>

namespace Talvo {
class Application;
}

namespace TalvoQt {

// The cameras attached, as the updater counts them: the serial number of each.
class CameraList {
public:
    virtual ~CameraList() = default;
    virtual std::vector<std::string> serialNumbers() = 0;
};

// The cameras the camera API lists.
class ApplicationCameraList final : public CameraList {
public:
    explicit ApplicationCameraList(Talvo::Application& application) : application(application) {}
    std::vector<std::string> serialNumbers() override;

private:
    Talvo::Application& application;
};

} // namespace TalvoQt
