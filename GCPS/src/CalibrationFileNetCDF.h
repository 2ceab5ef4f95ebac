#pragma once

// The "calibration" group of a TDF file (NetCDF-4 with groups), in its single-temperature and
// multi-temperature forms, and the record of one calibration that both hold.

#include "ProjectorCameraCalibrationAMP.h"

#include <ncGroup.h>

#include <memory>
#include <string>
#include <vector>

namespace Talvo::CalibrationNetCDF {

using Members = std::vector<std::shared_ptr<ProjectorCameraCalibrationAMP>>;

// The single-temperature group "calibration" under `parent`.
void writeGroup(const ProjectorCameraCalibration& calibration, const netCDF::NcGroup& parent);
// One record (R, T, F, the "camera" and "projector" groups) into `group`.
void writeRecord(const ProjectorCameraCalibration& calibration, const netCDF::NcGroup& group);
// The record of `group` and the group's temperature, if it has one. RuntimeException "Could not
// serialize from NetCDF file" with the cause nested.
void readRecord(ProjectorCameraCalibration& calibration, const netCDF::NcGroup& group);
// The group "calibration" of the file at `path`.
void load(ProjectorCameraCalibration& calibration, const std::string& path);

// The multi-temperature group "calibration" under `parent`, one numbered group per member.
void writeSet(const Members& members, const netCDF::NcGroup& parent);
// Replaces the members by those of the multi-temperature group "calibration" of `file`, ordered
// by temperature; the members read before a failure stay.
void readSet(Members& members, const netCDF::NcGroup& file);
void loadSet(Members& members, const std::string& path);

} // namespace Talvo::CalibrationNetCDF
