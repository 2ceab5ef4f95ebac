#include <TalvoAPI/Camera.h>

#include "camera/NullCamera.h"

#include <TalvoCommon/InternalExceptions.h>

#include <mutex>
#include <utility>

namespace Talvo {

void NullCamera::refuse() { throw RuntimeException("No camera connected"); }

std::unique_ptr<CameraImpl::Interface> makeNullCamera()
{
    return std::make_unique<CameraImpl::Container<NullCamera>>();
}

CameraImpl::Interface::~Interface() = default;

std::string CameraImpl::Interface::liveStopCause() { return {}; }

CameraImpl::CameraImpl(std::unique_ptr<Interface> implementation) : m_implementation(std::move(implementation))
{
    if (!m_implementation)
        throw ArgumentNullException("implementation");
}

CameraImpl::CameraImpl(CameraImpl&& other) noexcept
{
    std::lock_guard<std::mutex> lock(other.m_mutex);
    m_implementation = std::move(other.m_implementation);
}

CameraImpl& CameraImpl::operator=(CameraImpl&& other) noexcept
{
    if (this != &other) {
        std::scoped_lock lock(m_mutex, other.m_mutex);
        m_implementation = std::move(other.m_implementation);
    }
    return *this;
}

CameraImpl::~CameraImpl() = default;

std::shared_ptr<CameraImpl::Interface> CameraImpl::implementation()
{
    static const std::shared_ptr<Interface> none = makeNullCamera();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_implementation ? m_implementation : none;
}

void CameraImpl::disconnect()
{
    std::shared_ptr<Interface> previous = makeNullCamera();
    bool ends = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (dynamic_cast<Container<NullCamera>*>(m_implementation.get())) {
            // Another disconnect may be ending the implementation: this one too returns only
            // once it has ended, through the implementation's own disconnect, which waits.
            previous = m_ending;
        } else {
            std::swap(previous, m_implementation);
            m_ending = previous;
            ends = true;
        }
    }
    if (!previous)
        return;
    const auto ended = [&] {
        if (!ends)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending.reset();
    };
    // Ended here, also while an operation on another thread still holds it: once disconnect
    // returns, its callbacks, live mode and threads have stopped and its hardware is released.
    try {
        previous->disconnect();
    } catch (...) {
        ended();
        throw;
    }
    ended();
    previous.reset();
}

} // namespace Talvo
