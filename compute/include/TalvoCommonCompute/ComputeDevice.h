#pragma once

#include <TalvoCommon/Export.h>

#include <memory>

namespace Talvo {

class ComputeDeviceImpl;

// Handle of one compute device: one accelerator view, on which all work for the device is
// submitted. Copies hold their own implementation over the same view.
class TALVO_COMMON_API ComputeDevice {
public:
    // The default view of the default accelerator.
    ComputeDevice();
    // Adopts the implementation; the argument is left empty. ArgumentNullException when it is.
    explicit ComputeDevice(std::unique_ptr<ComputeDeviceImpl> impl);
    ComputeDevice(const ComputeDevice& other);
    ComputeDevice(ComputeDevice&& other) noexcept;
    ComputeDevice& operator=(const ComputeDevice& other);
    ComputeDevice& operator=(ComputeDevice&& other) noexcept;
    virtual ~ComputeDevice();

    // LogicException "No ComputeDevice implementation" on a moved-from handle.
    ComputeDeviceImpl& getImpl();
    const ComputeDeviceImpl& getImpl() const;

private:
    std::unique_ptr<ComputeDeviceImpl> impl;
};

} // namespace Talvo
