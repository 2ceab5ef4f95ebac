#include "CameraList.h"

#include <TalvoAPI/Application.h>

namespace TalvoQt {

std::vector<std::string> ApplicationCameraList::serialNumbers()
{
    std::vector<std::string> serials;
    for (const Talvo::Camera& camera : application.cameras())
        serials.push_back(camera.serialNumber().toString());
    return serials;
}

} // namespace TalvoQt
