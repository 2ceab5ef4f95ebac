#pragma once

// The members of a multi-temperature calibration set as its loaders collect them.

#include "ProjectorCameraCalibrationAMP.h"

#include <memory>
#include <string>
#include <vector>

namespace Talvo::CalibrationSet {

using Member = std::shared_ptr<ProjectorCameraCalibrationAMP>;
using Members = std::vector<Member>;

// The temperature as the selection compares it, in single precision.
inline float temperatureOf(const ProjectorCameraCalibration& member)
{
    return static_cast<float>(member.temperature());
}

// Adds `member` after every member that is not warmer, so that the set stays ordered by
// temperature whatever the order of its source: the selection takes its ends as the coldest and
// the warmest member. `name` says where the member came from when it had to be moved.
void add(Members& members, Member member, const std::string& name);

} // namespace Talvo::CalibrationSet
