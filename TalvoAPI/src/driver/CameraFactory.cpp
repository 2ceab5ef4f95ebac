#include <TalvoAPI/CameraDriver.h>

#include "ApiLog.h"
#include "driver/Plugin.h"

#include <TalvoCommon/Exception.h>

#include <TalvoCommon/BoostFormat.h>

#include <algorithm>
#include <cerrno>

namespace Talvo {

namespace {

// The name becomes part of a file name the loader searches for: nothing but [A-Za-z0-9_]+,
// so it can never name a path.
bool isDriverName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

} // namespace

CameraFactory::CameraFactory() = default;

CameraFactory::~CameraFactory()
{
    driver.reset();
    plugin.reset();
}

std::shared_ptr<CameraDriver> CameraFactory::createCamera(const std::string& driverName)
{
    TALVO_API_LOG_DEBUG("Creating camera of type \"" + driverName + "\"");
    const std::string libraryName = "TalvoCamera" + driverName;
    if (!isDriverName(driverName))
        throw RuntimeException("Could not load " + libraryName + ", error code " + std::to_string(EINVAL)
            + ": a driver name holds only letters, digits and underscores");

    auto load = std::make_shared<Plugin>(libraryName);
    const auto create = reinterpret_cast<CreateCameraFunction>(load->resolve("createCamera"));
    CameraDriver* created = create();

    // Each driver object keeps its load alive, so a load is released only after the last
    // object it made is deleted (and after the new load was initialised).
    std::shared_ptr<CameraDriver> made;
    if (created)
        made.reset(created, [owner = load](CameraDriver* object) mutable {
            delete object;
            owner.reset();
        });
    driver = std::move(made);
    plugin = std::move(load);
    if (!driver)
        throw RuntimeException(
            (boost::format("Could not create a camera using camera driver : '%s'") % driverName).str());
    return driver;
}

void CameraFactory::setSearchPath(std::vector<std::string>) {}

} // namespace Talvo
