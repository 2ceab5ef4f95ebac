#pragma once

#include "CalibrationData.h"
#include "GcpsCalibrationAMP.h"
#include "ProjectorCameraCalibrationAMP.h"

#include <memory>
#include <string>
#include <vector>

namespace Talvo {

// A set of device calibrations, each measured at one projector temperature, ordered by
// temperature as they are loaded (members of equal temperature in load order), so that the
// first is the coldest and the last the warmest. Every calibrate uses the member that
// fits the current temperature: the first or the last beyond the ends of the set (0.2 degrees
// margin), the first member within 0.2 degrees, or else a working calibration filled by linear
// interpolation between the two members around the temperature.
class ProjectorCameraCalibrationMultiTempAMP : public GcpsCalibrationAMP, public GcpsCalibration {
public:
    using Member = std::shared_ptr<ProjectorCameraCalibrationAMP>;

    ProjectorCameraCalibrationMultiTempAMP();
    ~ProjectorCameraCalibrationMultiTempAMP() override;

    // The current projector temperature in degrees, kept in single precision.
    void setTemperature(double temperature) { temperature_ = static_cast<float>(temperature); }
    // On every member and then on the working calibration.
    void setVerticalCodeRange(const ProjectorCameraCalibration::CodeRange& range);
    void setHorizontalCodeRange(const ProjectorCameraCalibration::CodeRange& range);
    void setBidirectional(bool value);

    // The stored index text ("calib_info.yml") and the calibration texts it names, the i-th
    // text belonging to the i-th name and temperature. Replaces the members.
    void loadFromYaml(const std::string& info, const std::vector<std::string>& calibrations);
    // The multi-temperature group "calibration" of a TDF file. Replaces the members.
    bool loadFromTdf(const std::string& path);
    bool readFromNetCDF(const netCDF::NcGroup& file);

    // Builds every member's tables and the working calibration's on `view`. LogicException for
    // an empty set or members whose camera or projector resolutions differ.
    void prepare(const Parallel::AcceleratorView& view, std::int32_t rows, std::int32_t cols) override;
    void prepare(std::int32_t rows, std::int32_t cols) override;
    void calibrate() override;
    void computePoints() override { calibrate(); }
    void clear() override;
    void writeToNetCDF(const netCDF::NcGroup& parent) const override;

    // The calibration for the current temperature; may refill the working calibration.
    Member selectCalibration();
    // Fills the working calibration between member `lower` at t1 and member `upper` at t2.
    void interpolate(
        float t1, float t2, const ProjectorCameraCalibrationAMP& lower, const ProjectorCameraCalibrationAMP& upper);

    const std::vector<Member>& calibrations() const { return members; }

private:
    // What a working table was last interpolated from.
    struct Interpolated {
        std::shared_ptr<ProjectorCameraCalibrationAMP::Table> lower, upper, result;
        float from = 0.0f, to = 0.0f, at = 0.0f;

        bool fill(const Parallel::AcceleratorView& view,
            const std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& lowerTable,
            const std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& upperTable,
            const std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& resultTable, float t1, float t2, float t);
    };

    std::vector<Member> members;
    Member working;
    float temperature_ = 20.0f;
    Interpolated cameraMix;
    Interpolated projectorMix;
};

} // namespace Talvo
