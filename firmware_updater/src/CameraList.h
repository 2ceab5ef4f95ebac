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

// The cameras the camera API lists, and the controllers that a flash left in programming mode:
// the camera API cannot open those, yet they are the ones that most need the updater. Their
// serial number cannot be read; they are listed as `inProgrammingMode`.
class ApplicationCameraList final : public CameraList {
public:
    explicit ApplicationCameraList(Talvo::Application& application) : application(application) {}
    std::vector<std::string> serialNumbers() override;

    static constexpr const char* inProgrammingMode = "unknown (its controller is in programming mode)";

private:
    Talvo::Application& application;
};

} // namespace TalvoQt
