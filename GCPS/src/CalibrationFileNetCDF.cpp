// The group "calibration" of a TDF file (NetCDF-4 with groups).
//
// Single temperature:
//   calibration                     text "calibration_method", text "description",
//                                   int "version_major", "version_minor", "calibration_count",
//                                   text "date", double "temperature"; one record
// Multi-temperature:
//   calibration                     text "calibration_method", text "description",
//                                   int "version_major", "version_minor", "calibration_count" N,
//                                   text "date"; groups "0" ... "N-1"
//   calibration/<i>                 float "temperature"; one record
// Record:
//   dims m4x4_rows 4, m4x4_cols 4, m3x3_rows 3, m3x3_cols 3, m3x1_rows 3, distortion_coefficients 5
//   groups camera, projector
//   float R (m3x3_rows, m3x3_cols), T (m3x1_rows), F (m3x3_rows, m3x3_cols), each with "description"
//   camera/ and projector/: float KK (m3x3_rows, m3x3_cols), kc (distortion_coefficients), int "width", "height"

#include "CalibrationFileNetCDF.h"

#include "CalibrationChecks.h"
#include "CalibrationSet.h"
#include "GcpsText.h"
#include "NetCDFBasics.h"
#include "NetCDFFailure.h"
#include "NetCDFLock.h"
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

#include <cmath>
#include <exception>

namespace Talvo::CalibrationNetCDF {
namespace {

constexpr CalibrationChecks::ItemNames kItems{"camera/KK", "camera/kc", "camera/width, camera/height", "projector/KK",
    "projector/kc", "projector/width, projector/height", "R", "T", "F"};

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

void putHeader(const netCDF::NcGroup& group, const std::string& method, const std::string& description, int count)
{
    group.putAtt("calibration_method", method);
    group.putAtt("description", description);
    group.putAtt("version_major", netCDF::ncInt, 1);
    group.putAtt("version_minor", netCDF::ncInt, 1);
    group.putAtt("calibration_count", netCDF::ncInt, count);
    group.putAtt("date", Time::getNowString());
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

// The record's values into the calibration, unchecked; the text that names the group in
// messages. The caller holds the netCDF lock.
std::string readValues(ProjectorCameraCalibration& calibration, const netCDF::NcGroup& group)
{
    if (NetCDFRead::hasAttribute(group, "temperature"))
        calibration.setTemperature(NetCDFRead::readDoubleAttribute(group, "temperature"));
    float values[9];
    NetCDFRead::readFloats(group, "R", values, 9);
    calibration.setRotation(cv::Matx33f(values));
    NetCDFRead::readFloats(group, "T", values, 3);
    calibration.setTranslation(cv::Vec3f(values));
    NetCDFRead::readFloats(group, "F", values, 9);
    calibration.setFundamentalMatrix(cv::Matx33f(values));

    const netCDF::NcGroup cameraGroup = NetCDFRead::childGroup(group, "camera");
    const netCDF::NcGroup projectorGroup = NetCDFRead::childGroup(group, "projector");
    readLensModel(cameraGroup, *calibration.cameraCalibration());
    readLensModel(projectorGroup, *calibration.projectorCalibration());
    return NetCDFRead::describe(group);
}

// A failure of the library while `group`'s file is read, in words and naming the file.
[[noreturn]] void throwDescribed(const netCDF::exceptions::NcException& e, const netCDF::NcGroup& group)
{
    throw NetCDFFailure::described(
        e, NetCDFFailure::hdf5Cause(NetCDFLock::takeLastHdf5Failure()), "Cannot read " + NetCDFRead::describe(group));
}

// Failures of reading a record of `group` (none: of its checks) as "Could not serialize from
// NetCDF file" with the cause nested, the library's in words.
template <class Work> void serialized(const netCDF::NcGroup* group, Work work)
{
    try {
        try {
            work();
        } catch (const netCDF::exceptions::NcException& e) {
            if (group == nullptr)
                throw;
            throwDescribed(e, *group);
        }
    } catch (const netCDF::exceptions::NcException&) {
        std::throw_with_nested(RuntimeException("Could not serialize from NetCDF file"));
    } catch (const IOException&) {
        std::throw_with_nested(RuntimeException("Could not serialize from NetCDF file"));
    }
}

// Why the multi-temperature group `group` lacks one of the `count` members it counts.
std::string missingMemberCause(const netCDF::NcGroup& group, std::int32_t count)
{
    // A single-temperature calibration keeps its one record in the group itself.
    if (!group.getVar("R").isNull())
        return "its calibration is for a single temperature, not a set for several temperatures";
    return Gcps::format("its group 'calibration' holds fewer calibrations than its calibration_count of %d", count);
}

} // namespace

void writeGroup(const ProjectorCameraCalibration& calibration, const netCDF::NcGroup& parent)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    const netCDF::NcGroup group = parent.addGroup("calibration");
    putHeader(group, "ProjectorCamera", "ProjectorCamera calibration performed at a single temperature", 1);
    group.putAtt("temperature", netCDF::ncDouble, calibration.temperature());
    writeRecord(calibration, group);
}

void writeRecord(const ProjectorCameraCalibration& calibration, const netCDF::NcGroup& group)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    // No variable uses the 4 x 4 dimensions; readers of the format expect them all the same.
    group.addDim("m4x4_rows", 4);
    group.addDim("m4x4_cols", 4);
    const RecordDimensions dims{group.addDim("m3x3_rows", 3), group.addDim("m3x3_cols", 3),
        group.addDim("m3x1_rows", 3), group.addDim("distortion_coefficients", 5)};
    const netCDF::NcGroup cameraGroup = group.addGroup("camera");
    const netCDF::NcGroup projectorGroup = group.addGroup("projector");

    putFloats(group, "R", {dims.m3x3Rows, dims.m3x3Cols}, calibration.rotation().val, "Rotation matrix");
    putFloats(group, "T", {dims.m3x1Rows}, calibration.translation().val, "Translation vector");
    putFloats(group, "F", {dims.m3x3Rows, dims.m3x3Cols}, calibration.fundamentalMatrix().val, "Fundamental matrix");
    writeLensModel(
        cameraGroup, *calibration.cameraCalibration(), dims, "Camera matrix", "Camera distortion coefficients");
    writeLensModel(projectorGroup, *calibration.projectorCalibration(), dims, "Projector matrix",
        "Projector distortion coefficients");
}

void load(ProjectorCameraCalibration& calibration, const std::string& path)
{
    std::string where;
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        netCDF::NcFile file;
        NetCDFFailure::openForReading(file, path);
        const netCDF::NcGroup group = file.getGroup("calibration");
        if (group.isNull())
            throw ArgumentInvalidException("Group 'calibration' not present in NetCDF file", "dataFile");
        serialized(&group, [&] { where = readValues(calibration, group); });
        file.close();
    }
    serialized(nullptr, [&] { CalibrationChecks::checkCalibration(calibration, kItems, where); });
}

void readRecord(ProjectorCameraCalibration& calibration, const netCDF::NcGroup& group)
{
    std::string where;
    serialized(&group, [&] {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        where = readValues(calibration, group);
    });
    serialized(nullptr, [&] { CalibrationChecks::checkCalibration(calibration, kItems, where); });
}

void writeSet(const Members& members, const netCDF::NcGroup& parent)
{
    if (members.empty())
        Gcps::log(Gcps::Warning, __FILE__, __LINE__, "No multi-temperature calibration set to save");
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    const netCDF::NcGroup group = parent.addGroup("calibration");
    putHeader(group, "ProjectorCameraMultiTemp",
        "Calibration data for ProjectorCamera calibration captured at multiple temperatures",
        static_cast<int>(members.size()));
    for (std::size_t i = 0; i < members.size(); ++i) {
        const netCDF::NcGroup member = group.addGroup(std::to_string(i));
        member.putAtt("temperature", netCDF::ncFloat, static_cast<float>(members[i]->temperature()));
        writeRecord(*members[i], member);
    }
}

void loadSet(Members& members, const std::string& path)
{
    // The members are few and small: their checks run under the lock with the reads.
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    netCDF::NcFile file;
    try {
        NetCDFFailure::openForReading(file, path);
    } catch (const NetCDFFailure::Error& e) {
        // "Cannot open <path>: <cause>" says it all; nested under a heading it would say it twice.
        throw RuntimeException(e.what());
    }
    if (file.isNull())
        throw ArgumentInvalidException("Could not open the specified NetCDF file.", "filename", path);
    readSet(members, file);
    try {
        file.close();
    } catch (const netCDF::exceptions::NcException& e) {
        try {
            throw NetCDFFailure::described(e, NetCDFFailure::hdf5Cause(NetCDFLock::takeLastHdf5Failure()));
        } catch (const netCDF::exceptions::NcException&) {
            std::throw_with_nested(RuntimeException("Exception while opening NetCDF file " + path));
        }
    }
}

void readSet(Members& members, const netCDF::NcGroup& file)
{
    const NetCDFLock::Guard lock = NetCDFLock::hold();
    members.clear();
    try {
        const netCDF::NcGroup group = NetCDFRead::childGroup(file, "calibration");
        const std::int32_t count = NetCDFRead::readIntAttribute(group, "calibration_count");
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, Gcps::format("Found %d calibration sets inside NetCDF file", count));
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = std::to_string(i);
            const netCDF::NcGroup memberGroup = group.getGroup(name);
            if (memberGroup.isNull())
                throw RuntimeException(Gcps::format("Did not find group '%s' inside NetCDF file '%s': %s", name,
                    NetCDFBasics::filePath(group).value_or("(unknown)"), missingMemberCause(group, count)));
            Gcps::log(Gcps::Debug, __FILE__, __LINE__,
                Gcps::format(
                    "Found group: '%s' inside NetCDF file. Adding to multi-temperature calibration set", name));
            auto member = std::make_shared<ProjectorCameraCalibrationAMP>();
            readRecord(*member, memberGroup);
            // Every comparison of the selection fails for a temperature that is not finite in the
            // single precision it compares in.
            if (!std::isfinite(CalibrationSet::temperatureOf(*member)))
                throw IOException(Gcps::format("The temperature of %s is not a finite single-precision number",
                    NetCDFRead::describe(memberGroup)));
            CalibrationSet::add(members, member, NetCDFRead::describe(memberGroup));
        }
    } catch (const netCDF::exceptions::NcException& e) {
        try {
            throwDescribed(e, file);
        } catch (const netCDF::exceptions::NcException&) {
            std::throw_with_nested(RuntimeException("Could not serialize from NetCDF file."));
        }
    } catch (const IOException&) {
        std::throw_with_nested(RuntimeException("Could not serialize from NetCDF file."));
    }
}

} // namespace Talvo::CalibrationNetCDF
