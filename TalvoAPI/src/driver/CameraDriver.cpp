/*
 * Keeps a camera driver's working directory as text: the process's current directory at
 * construction, afterwards whatever the setter stores.
 */
#include <TalvoAPI/CameraDriver.h>

#include <filesystem>
#include <system_error>

namespace Talvo {

namespace {

std::string currentDirectory()
{
    // With an error code, current_path does not throw, so a current directory that cannot be
    // determined gives an empty string.
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string();
}

} // namespace

CameraDriver::CameraDriver() : workingDirectory(currentDirectory()) {}

CameraDriver::CameraDriver(const CameraDriver& other) = default;

CameraDriver& CameraDriver::operator=(const CameraDriver& other) = default;

CameraDriver::~CameraDriver() = default;

const std::string CameraDriver::getWorkingDirectory() const { return workingDirectory; }

void CameraDriver::setWorkingDirectory(const std::string& directory) { workingDirectory = directory; }

} // namespace Talvo
