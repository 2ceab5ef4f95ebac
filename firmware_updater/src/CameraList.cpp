/*
 * Builds the updater's camera count from two sources: the API's own listing first, then one
 * identical placeholder per controller found in programming mode.
 */
#include "CameraList.h"

#include "LCr4500.h"

#include <TalvoAPI/Application.h>

namespace TalvoQt {

std::vector<std::string> ApplicationCameraList::serialNumbers()
{
    std::vector<std::string> serials;
    for (const Talvo::Camera& camera : application.cameras())
        serials.push_back(camera.serialNumber().toString());
    serials.insert(serials.end(), dlp::LCr4500::controllersInProgrammingMode().size(), inProgrammingMode);
    return serials;
}

} // namespace TalvoQt
