// The group "calibration" of a TDF file (NetCDF-4 with groups).
//
// Single temperature:
//   calibration                     text "calibration_method", text "description",
//                                   int "version_major", "version_minor", "calibration_count",
//                                   text "date", double "temperature"; one record
// Record (also one per member of a multi-temperature group):
//   dims m4x4_rows 4, m4x4_cols 4, m3x3_rows 3, m3x3_cols 3, m3x1_rows 3, distortion_coefficients 5
//   groups camera, projector
//   float R (m3x3_rows, m3x3_cols), T (m3x1_rows), F (m3x3_rows, m3x3_cols), each with "description"
//   camera/ and projector/: float KK (m3x3_rows, m3x3_cols), kc (distortion_coefficients), int "width", "height"

#include "ProjectorCameraCalibration.h"

#include "NetCDFRead.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Time.h>

#include <ncDim.h>
#include <ncFile.h>
#include <ncFloat.h>
#include <ncDouble.h>
#include <ncInt.h>
#include <ncVar.h>

#include <exception>

namespace Talvo {
namespace {

struct RecordDimensions {
    netCDF::NcDim m3x3Rows;
    netCDF::NcDim m3x3Cols;
    netCDF::NcDim m3x1Rows;
    netCDF::NcDim distortion;
};

void putFloats(const netCDF::NcGroup& group, const std::string& name, const std::vector<netCDF::NcDim>& dimensions,
               const float* values, const std::string& description)
{
    netCDF::NcVar variable = group.addVar(name, netCDF::ncFloat, dimensions);
    variable.putVar(values);
    variable.putAtt("description", description);
}

void writeLensModel(const netCDF::NcGroup& group, const CameraCalibration& model, const RecordDimensions& dims,
                    const std::string& matrixDescription, const std::string& distortionDescription)
{
    const cv::Vec<float, 5> distortion = model.distortionCoefficients();
    putFloats(group, "KK", {dims.m3x3Rows, dims.m3x3Cols}, model.cameraMatrix().val, matrixDescription);
    putFloats(group, "kc", {dims.distortion}, distortion.val, distortionDescription);
    group.putAtt("width", netCDF::ncInt, model.width());
    group.putAtt("height", netCDF::ncInt, model.height());
}

void readLensModel(const netCDF::NcGroup& group, CameraCalibration& model)
{
    float matrix[9];
    float distortion[5];
    NetCDFRead::readFloats(group, "KK", matrix, 9);
    model.setCameraMatrix(cv::Mat(3, 3, CV_32F, matrix));
    NetCDFRead::readFloats(group, "kc", distortion, 5);
    model.setDistortionCoefficients(cv::Mat(1, 5, CV_32F, distortion));
    const std::int32_t width = NetCDFRead::readIntAttribute(group, "width");
    const std::int32_t height = NetCDFRead::readIntAttribute(group, "height");
    model.setResolution(width, height);
}

} // namespace

void ProjectorCameraCalibration::writeToNetCDF(const netCDF::NcGroup& parent) const
{
    const netCDF::NcGroup group = parent.addGroup("calibration");
    group.putAtt("calibration_method", "ProjectorCamera");
    group.putAtt("description", "ProjectorCamera calibration performed at a single temperature");
    group.putAtt("version_major", netCDF::ncInt, 1);
    group.putAtt("version_minor", netCDF::ncInt, 1);
    group.putAtt("calibration_count", netCDF::ncInt, 1);
    group.putAtt("date", Time::getNowString());
    group.putAtt("temperature", netCDF::ncDouble, temperature_);
    writeRecordToNetCDF(group);
}

void ProjectorCameraCalibration::writeRecordToNetCDF(const netCDF::NcGroup& group) const
{
    // No variable uses the 4 x 4 dimensions; readers of the format expect them all the same.
    group.addDim("m4x4_rows", 4);
    group.addDim("m4x4_cols", 4);
    const RecordDimensions dims{group.addDim("m3x3_rows", 3), group.addDim("m3x3_cols", 3),
                                group.addDim("m3x1_rows", 3), group.addDim("distortion_coefficients", 5)};
    const netCDF::NcGroup cameraGroup = group.addGroup("camera");
    const netCDF::NcGroup projectorGroup = group.addGroup("projector");

    putFloats(group, "R", {dims.m3x3Rows, dims.m3x3Cols}, rotation_.val, "Rotation matrix");
    putFloats(group, "T", {dims.m3x1Rows}, translation_.val, "Translation vector");
    putFloats(group, "F", {dims.m3x3Rows, dims.m3x3Cols}, fundamental_.val, "Fundamental matrix");
    writeLensModel(cameraGroup, *camera, dims, "Camera matrix", "Camera distortion coefficients");
    writeLensModel(projectorGroup, *projector, dims, "Projector matrix", "Projector distortion coefficients");
}

void ProjectorCameraCalibration::loadFromTdf(const std::string& path)
{
    netCDF::NcFile file(path, netCDF::NcFile::read);
    const netCDF::NcGroup group = file.getGroup("calibration");
    if (group.isNull())
        throw ArgumentInvalidException("Group 'calibration' not present in NetCDF file", "dataFile");
    readFromNetCDF(group);
    file.close();
}

bool ProjectorCameraCalibration::readFromNetCDF(const netCDF::NcGroup& group)
{
    try {
        if (NetCDFRead::hasAttribute(group, "temperature"))
            temperature_ = NetCDFRead::readDoubleAttribute(group, "temperature");
        float values[9];
        NetCDFRead::readFloats(group, "R", values, 9);
        rotation_ = cv::Matx33f(values);
        NetCDFRead::readFloats(group, "T", values, 3);
        translation_ = cv::Vec3f(values);
        NetCDFRead::readFloats(group, "F", values, 9);
        fundamental_ = cv::Matx33f(values);

        const netCDF::NcGroup cameraGroup = NetCDFRead::childGroup(group, "camera");
        const netCDF::NcGroup projectorGroup = NetCDFRead::childGroup(group, "projector");
        readLensModel(cameraGroup, *camera);
        readLensModel(projectorGroup, *projector);
        return true;
    } catch (const netCDF::exceptions::NcException&) {
        std::throw_with_nested(RuntimeException("Could not serialize from NetCDF file"));
    } catch (const IOException&) {
        std::throw_with_nested(RuntimeException("Could not serialize from NetCDF file"));
    }
}

} // namespace Talvo
