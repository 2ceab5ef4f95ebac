/*
 * Keeps the list of known cameras and hands out handles to them. Listing and connecting first
 * bring the list up to date with refreshCameras(); the connect calls then pick an entry and
 * connect a copy of it. List entries share a camera without counting as its clients, so a camera
 * can end while it is still listed. Cameras are also remembered weakly, which lets the destructor
 * disconnect those that clients still hold.
 */
#include <TalvoAPI/ApplicationImpl.h>

#include "ApiLog.h"
#include "application/CameraEngineSeam.h"

#include <TalvoCommon/ConfigurationFile.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Version.h>
#include <TalvoUtils/TalvoUtils.h>

#include <algorithm>
#include <exception>

namespace Talvo {

namespace {

// A camera that cannot tell its state (its driver does not load, say) counts as not available,
// so one failing unit does not stop the listing of the others.
bool isAvailable(const Camera& camera)
{
    try {
        return camera.state().isAvailable().value();
    } catch (const std::exception& e) {
        TALVO_API_LOG_WARNING(std::string("Dropping a camera whose state cannot be read: ") + e.what());
    } catch (...) {
        TALVO_API_LOG_WARNING("Dropping a camera whose state cannot be read");
    }
    return false;
}

} // namespace

// The logger reads the configuration while it is constructed, so `configuration` must be declared
// before `logger` in the class: members are initialized in declaration order, whatever the order
// here.
ApplicationImpl::ApplicationImpl() : configuration(loadConfiguration()), logger(configuration.logging())
{
    TALVO_API_LOG_DEBUG("Initialization complete, configuration is:\n" + configuration.toString());
    TALVO_API_LOG_INFO("System information:");
    TALVO_API_LOG_INFO("OS type is: " + Utils::getOSDescription());
    TALVO_API_LOG_INFO("Talvo API version is: " + Version::libraryVersion());
}

ApplicationImpl::~ApplicationImpl()
{
    // Also the cameras that dropped out of the list while a client still holds them: no
    // engine may outlive the logger it logs to.
    m_cameras.clear();
    for (const std::weak_ptr<CameraImpl>& made : m_made) {
        const std::shared_ptr<CameraImpl> camera = made.lock();
        if (!camera)
            continue;
        // A failure stays inside the loop, so the remaining cameras are still disconnected and no
        // exception leaves the destructor, which would end the program.
        try {
            camera->disconnect();
        } catch (const std::exception& e) {
            try {
                TALVO_API_LOG_ERROR(std::string("Failed to disconnect camera: ") + e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    }
}

void ApplicationImpl::remember(const Camera& camera)
{
    // Expired entries go at each addition, so the list does not grow with cameras long destroyed.
    std::erase_if(m_made, [](const std::weak_ptr<CameraImpl>& made) { return made.expired(); });
    m_made.push_back(camera.impl);
}

void ApplicationImpl::refreshCameras()
{
    // Must come before the comparison below: a disconnected entry has the null implementation, and
    // reading its serial number in operator== would throw. Its state is all "no", so it is dropped
    // here, and its unit may return as a new discovery.
    std::erase_if(m_cameras, [](const Camera& camera) { return !isAvailable(camera); });

    std::vector<Camera> discovered = Detail::cameraEngineSeam().unusedCameras();
    for (Camera& found : discovered) {
        const bool listed
            = std::any_of(m_cameras.begin(), m_cameras.end(), [&](const Camera& camera) { return camera == found; });
        if (listed)
            continue; // dropped with `discovered`, and its engine with it
        found.setComputeDevice(m_defaultComputeDevice);
        remember(found);
        // The entry has to take its share before `found` lets go. Releasing without a disconnect
        // matters too: `found` may be the only client, and its destructor, taking the count from 1
        // to 0, would disconnect the camera just listed.
        m_cameras.push_back(Camera::listEntry(found));
        found.releaseShare(false);
    }
}

std::vector<Camera> ApplicationImpl::cameras()
{
    refreshCameras();
    // Copying an entry makes a client handle. When the last one is destroyed, its camera is
    // disconnected and the next refresh drops the entry.
    return std::vector<Camera>(m_cameras.begin(), m_cameras.end());
}

Camera ApplicationImpl::connectCamera(const SerialNumber& serialNumber, const Settings& settings)
{
    refreshCameras();
    const auto found = std::find_if(m_cameras.begin(), m_cameras.end(),
        [&](const Camera& camera) { return camera.serialNumber() == serialNumber; });
    if (found == m_cameras.end())
        throw ArgumentInvalidException("Camera with the serial number " + serialNumber.toString() + " was not found",
            "serialNumber", serialNumber);
    if (found->state().isConnected().value())
        throw RuntimeException("Camera (" + serialNumber.toString() + ") is already in use");
    // The copy is a client, so if connect() throws, its destructor disconnects the camera unless
    // another client remains.
    Camera camera(*found);
    camera.connect(settings);
    return camera;
}

Camera ApplicationImpl::connectCamera(const Settings& settings)
{
    refreshCameras();
    // Takes the first unconnected entry in list order: with the first connected and the second
    // free, the second is chosen.
    const auto found = std::find_if(
        m_cameras.begin(), m_cameras.end(), [](const Camera& camera) { return !camera.state().isConnected().value(); });
    if (found == m_cameras.end())
        throw RuntimeException("Unable to find a usable camera");
    Camera camera(*found);
    camera.connect(settings);
    return camera;
}

Camera ApplicationImpl::createFileCamera(const std::string& path, const Settings& settings)
{
    Camera camera = Detail::cameraEngineSeam().createFileCamera(path, settings, m_defaultComputeDevice);
    remember(camera);
    m_cameras.push_back(Camera::listEntry(camera));
    return camera;
}

ComputeDevice ApplicationImpl::defaultComputeDevice() const { return m_defaultComputeDevice; }

// Applies to cameras discovered or created from now on; those already listed are not touched.
void ApplicationImpl::setDefaultComputeDevice(ComputeDevice device) { m_defaultComputeDevice = std::move(device); }

void ApplicationImpl::setLogLevel(Log::Severity level) { logger.setCallbackLogLevel(level); }

Log::Severity ApplicationImpl::getLogLevel() const { return logger.getCallbackLogLevel(); }

void ApplicationImpl::setLogCallback(const std::function<void(Log::Event&&)>& callback)
{
    logger.setCallback(callback);
}

} // namespace Talvo
