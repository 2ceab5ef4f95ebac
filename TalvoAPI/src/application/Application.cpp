/*
 * Forwards the calls of the public handle to the ApplicationImpl it owns, which holds the camera
 * list and the default compute device. A move hands that object over and leaves the source without
 * one, and a forwarded call on such a source throws LogicException.
 */
#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>

#include <TalvoCommon/Exception.h>

namespace Talvo {

Application::Application() : impl(std::make_unique<ApplicationImpl>()) {}

Application::Application(Application&& other) noexcept = default;

Application& Application::operator=(Application&& other) noexcept
{
    if (this != &other) {
        // The old implementation is kept aside and destroyed only once `impl` holds the new one,
        // so its teardown never runs while this object is half assigned.
        std::unique_ptr<ApplicationImpl> previous = std::move(impl);
        impl = std::move(other.impl);
        previous.reset();
    }
    return *this;
}

Application::~Application() = default;

std::vector<Camera> Application::cameras() { return getImpl().cameras(); }

Camera Application::connectCamera(const SerialNumber& serialNumber, const Settings& settings)
{
    return getImpl().connectCamera(serialNumber, settings);
}

Camera Application::connectCamera(const Settings& settings) { return getImpl().connectCamera(settings); }

Camera Application::createFileCamera(const std::string& path, const Settings& settings)
{
    return getImpl().createFileCamera(path, settings);
}

ComputeDevice Application::defaultComputeDevice() const
{
    // The check of getImpl() is repeated because that method is not const.
    if (!impl)
        throw LogicException("No Application implementation");
    return impl->defaultComputeDevice();
}

void Application::setDefaultComputeDevice(ComputeDevice device)
{
    getImpl().setDefaultComputeDevice(std::move(device));
}

ApplicationImpl& Application::getImpl()
{
    if (!impl)
        throw LogicException("No Application implementation");
    return *impl;
}

} // namespace Talvo
