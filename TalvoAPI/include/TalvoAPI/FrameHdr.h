#pragma once

#include <TalvoAPI/Export.h>
#include <TalvoAPI/Frame.h>

#include <functional>
#include <vector>

namespace Talvo::HDR::Detail {

// Combines frames of one scene taken with different light, in the order they were taken, into
// a new HDR frame: the colours are the exposure fusion of the inputs' colours; x, y, z and
// contrast come from the input that measured the point with the highest contrast (the earliest
// of equals); a point no input measured has NaN in x, y and z and the highest contrast any
// input had there (negative infinity when every contrast is NaN). Settings and camera state
// are the last frame's; the result has no child frames. The inputs are only read and no cloud
// lock is taken. LogicException "No DeviceCloud implementation" for a frame without a cloud;
// std::runtime_error "Need at least two point clouds to combine", "All images must have the
// same size" or "All images must be stored on the same accelerator".
TALVO_API Frame combineFrames(const std::vector<std::reference_wrapper<const Frame>>& frames);

} // namespace Talvo::HDR::Detail
