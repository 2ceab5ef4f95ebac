#include <TalvoAPI/Camera.h>

#include "camera/NullCamera.h"

#include <TalvoCommon/InternalExceptions.h>

namespace Talvo {

void NullCamera::refuse() { throw RuntimeException("No camera connected"); }

std::unique_ptr<CameraImpl::Interface> makeNullCamera()
{
    return std::make_unique<CameraImpl::Container<NullCamera>>();
}

CameraImpl::Interface::~Interface() = default;

CameraImpl::CameraImpl(std::unique_ptr<Interface> implementation) : m_implementation(std::move(implementation))
{
    if (!m_implementation)
        throw ArgumentNullException("implementation");
}

CameraImpl::CameraImpl(CameraImpl&& other) noexcept : m_implementation(std::move(other.m_implementation)) {}

CameraImpl& CameraImpl::operator=(CameraImpl&& other) noexcept
{
    if (this != &other)
        m_implementation = std::move(other.m_implementation);
    return *this;
}

CameraImpl::~CameraImpl() = default;

CameraImpl::Interface& CameraImpl::implementation()
{
    static CameraImpl::Container<NullCamera> none;
    return m_implementation ? *m_implementation : none;
}

void CameraImpl::disconnect()
{
    std::unique_ptr<Interface> previous = std::exchange(m_implementation, makeNullCamera());
    previous.reset();
}

} // namespace Talvo
