/*
 * Implements a handle that solely owns a heap-allocated implementation holding an accelerator
 * view. Copying builds a second implementation from the source's view, while moving hands over the
 * existing one and leaves the source empty. An empty handle can still be copied, assigned or
 * destroyed, but getImpl throws on it.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>

namespace Talvo {

ComputeDeviceImpl::~ComputeDeviceImpl() = default;

namespace {

std::unique_ptr<ComputeDeviceImpl> copyOf(const std::unique_ptr<ComputeDeviceImpl>& impl)
{
    // A moved-from handle copies into another one; there is no view to copy.
    return impl ? std::make_unique<ComputeDeviceImpl>(impl->view) : nullptr;
}

} // namespace

ComputeDevice::ComputeDevice() : impl(std::make_unique<ComputeDeviceImpl>(Parallel::Accelerator().getDefaultView())) {}

ComputeDevice::ComputeDevice(std::unique_ptr<ComputeDeviceImpl> impl) : impl(std::move(impl))
{
    // The parameter hides the member and is already null after the move, so the check must go
    // through this->.
    if (!this->impl)
        throw ArgumentNullException("impl");
}

ComputeDevice::ComputeDevice(const ComputeDevice& other) : impl(copyOf(other.impl)) {}

ComputeDevice::ComputeDevice(ComputeDevice&& other) noexcept = default;

ComputeDevice& ComputeDevice::operator=(const ComputeDevice& other)
{
    // The new implementation exists before the old one goes, so self-assignment keeps working.
    auto copy = copyOf(other.impl);
    // If making the copy throws, this line is not reached and the handle keeps its old
    // implementation.
    impl = std::move(copy);
    return *this;
}

ComputeDevice& ComputeDevice::operator=(ComputeDevice&& other) noexcept
{
    if (this != &other)
        impl = std::move(other.impl);
    return *this;
}

// Defaulted here, where ComputeDeviceImpl is complete, because unique_ptr needs the full type to
// delete it.
ComputeDevice::~ComputeDevice() = default;

ComputeDeviceImpl& ComputeDevice::getImpl()
{
    if (!impl)
        throw LogicException("No ComputeDevice implementation");
    return *impl;
}

const ComputeDeviceImpl& ComputeDevice::getImpl() const
{
    if (!impl)
        throw LogicException("No ComputeDevice implementation");
    return *impl;
}

} // namespace Talvo
