#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoParallel/Accelerator.h>

namespace Talvo {

// What a ComputeDevice holds: the view that all of the device's work goes to. Other libraries
// create arrays and run kernels on it directly.
class TALVO_COMMON_API ComputeDeviceImpl {
public:
    explicit ComputeDeviceImpl(const Parallel::AcceleratorView& view) : view(view) {}
    virtual ~ComputeDeviceImpl();

    Parallel::AcceleratorView view;
};

} // namespace Talvo
