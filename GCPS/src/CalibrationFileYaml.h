#pragma once

// The YAML forms of the calibrations (OpenCV's persistence format, read with a strict parser):
// the calibration file of one temperature and the index of a multi-temperature set.

#include "ProjectorCameraCalibrationAMP.h"

#include <memory>
#include <string>
#include <vector>

namespace Talvo::CalibrationYaml {

// The calibration file at `source`, or with `inMemory` the text `source` itself, into
// `calibration`. RuntimeException "Error while reading calibration data from %s." (the path or
// "memory") with the cause nested.
void load(ProjectorCameraCalibration& calibration, const std::string& source, bool inMemory);
// As load from memory, with the text called `name` in the nested cause.
void loadText(ProjectorCameraCalibration& calibration, const std::string& text, const std::string& name);

// Replaces the members by the calibration texts that the index text names, the i-th text
// belonging to the i-th name and temperature, ordered by temperature (the members read before a
// failure stay). A temperature that is no finite float is refused. RuntimeException "Failed to
// deserialize YAML data" with the cause nested.
void loadSet(std::vector<std::shared_ptr<ProjectorCameraCalibrationAMP>>& members, const std::string& index,
    const std::vector<std::string>& calibrations);

} // namespace Talvo::CalibrationYaml
