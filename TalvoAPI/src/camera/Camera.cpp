/*
 * A Camera is a handle sharing one CameraImpl with its copies, and operations run on whatever
 * implementation that object holds at the time. Handles are either clients, counted in
 * m_clientHandles, or list entries, which share without counting. Destroying the last client
 * disconnects the camera even if a list entry remains.
 */
#include <TalvoAPI/Camera.h>

#include "ApiLog.h"

#include <TalvoCommon/Exception.h>

#include "camera/NullCamera.h"

#include <exception>

namespace Talvo {

Camera::Camera() : Camera(CameraImpl(makeNullCamera())) {}

Camera::Camera(CameraImpl&& impl) : Camera(std::make_shared<CameraImpl>(std::move(impl)), true) {}

Camera::Camera(std::shared_ptr<CameraImpl> shared, bool isClient) : impl(std::move(shared)), client(isClient)
{
    if (impl && client)
        ++impl->m_clientHandles;
}

// A copy is a client even when its source is a list entry.
Camera::Camera(const Camera& other) : Camera(other.impl, true) {}

// The source's share moves over, so the count stays as it is; the source is left with no `impl`,
// and its destructor does nothing.
Camera::Camera(Camera&& other) noexcept : impl(std::move(other.impl)), client(other.client) {}

Camera& Camera::operator=(const Camera& other)
{
    if (this != &other) {
        // Unlike the destructor, assignment does not disconnect the old camera, even if this was
        // its last client. If both handles share one camera, the count goes from 2 to 1 and back
        // to 2, and `other` keeps it alive meanwhile.
        releaseShare(false);
        impl = other.impl;
        client = true;
        if (impl)
            ++impl->m_clientHandles;
    }
    return *this;
}

Camera& Camera::operator=(Camera&& other) noexcept
{
    if (this != &other) {
        releaseShare(false);
        impl = std::move(other.impl);
        client = other.client;
    }
    return *this;
}

Camera::~Camera() { releaseShare(true); }

Camera Camera::listEntry(const Camera& camera) { return Camera(camera.impl, false); }

void Camera::releaseShare(bool disconnectLastClient) noexcept
{
    if (!impl)
        return;
    if (client) {
        // fetch_sub returns the count before the subtraction, so 1 means this was the last client;
        // with three clients it returns 3 and two remain.
        const bool last = impl->m_clientHandles.fetch_sub(1) == 1;
        if (last && disconnectLastClient) {
            // This runs in destructors and is noexcept, so a failed disconnect, or a failure to
            // log it, must end here or the program terminates.
            try {
                impl->disconnect();
            } catch (const std::exception& e) {
                try {
                    TALVO_API_LOG_ERROR(std::string("Failed to disconnect camera: ") + e.what());
                } catch (...) {
                }
            } catch (...) {
            }
        }
    }
    impl.reset();
}

// Held for the whole operation, so that a disconnect on another thread meanwhile ends the
// implementation without destroying it under the operation.
std::shared_ptr<CameraImpl::Interface> Camera::implementation() const
{
    if (!impl)
        NullCamera::refuse();
    return impl->implementation();
}

DeviceCloud Camera::allocateDeviceCloud() { return implementation()->allocateDeviceCloud(); }

Frame Camera::capture(DeviceCloud& cloud) { return implementation()->capture(cloud); }

Frame Camera::capture() { return implementation()->capture(); }

ComputeDevice Camera::computeDevice() { return implementation()->computeDevice(); }

Camera& Camera::connect()
{
    implementation()->connect();
    return *this;
}

Camera& Camera::connect(const Settings& settings)
{
    // Both steps use the one implementation fetched here. Fetched twice, it could be swapped by a
    // disconnect in between, and connect() would reach a different one than got the settings.
    const std::shared_ptr<CameraImpl::Interface> target = implementation();
    target->setSettings(settings);
    target->connect();
    return *this;
}

void Camera::disconnect()
{
    // Acts on the shared CameraImpl, so the other handles of this camera lose it too.
    if (impl)
        impl->disconnect();
}

std::string Camera::firmwareVersion() const { return implementation()->firmwareVersion(); }

std::string Camera::modelName() const { return implementation()->modelName(); }

CameraRevision Camera::revision() const { return implementation()->revision(); }

SerialNumber Camera::serialNumber() const { return implementation()->serialNumber(); }

Settings Camera::settings() const { return implementation()->settings(); }

// A moved-from handle gets a default state here instead of the exception that implementation()
// throws.
CameraState Camera::state() const { return impl ? impl->implementation()->state() : CameraState(); }

std::string Camera::toString() const { return implementation()->toString(); }

void Camera::setComputeDevice(ComputeDevice device) { implementation()->setComputeDevice(std::move(device)); }

void Camera::setFrameCallback(FrameCallback callback) { implementation()->setFrameCallback(std::move(callback)); }

void Camera::setSettings(Settings settings) { implementation()->setSettings(std::move(settings)); }

void Camera::startLive() { implementation()->startLive(); }

void Camera::stopLive() { implementation()->stopLive(); }

std::string Camera::liveStopCause() const { return impl ? impl->implementation()->liveStopCause() : std::string(); }

void Camera::setStateChangedCallback(StateChangedCallback callback)
{
    implementation()->setStateChangedCallback(std::move(callback));
}

void Camera::setProgressCallback(ProgressCallback callback)
{
    implementation()->setProgressCallback(std::move(callback));
}

// Handles over different engines are equal if their serial numbers match. Throws if either handle
// has no camera.
bool Camera::operator==(const Camera& other) const { return serialNumber() == other.serialNumber(); }

bool Camera::operator!=(const Camera& other) const { return !(*this == other); }

std::ostream& operator<<(std::ostream& os, const Camera& camera) { return os << camera.toString(); }

} // namespace Talvo
