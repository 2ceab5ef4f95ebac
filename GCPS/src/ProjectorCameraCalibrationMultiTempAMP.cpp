/*
 * Keeps device calibrations measured at several temperatures and passes the target cloud to the
 * one that suits the current temperature. Load the set first, then set code ranges and direction
 * mode, since those setters reach only the members present at the time. The prepare that takes a
 * view must precede any calibrate that may interpolate, because it also builds the working
 * calibration's tables. Each calibrate then selects a member, or mixes two neighbours into the
 * shared working calibration, and runs it. Two records remember what the working tables were last
 * mixed from, so repeated passes at one temperature skip that work.
 */
#include "ProjectorCameraCalibrationMultiTempAMP.h"

#include "CalibrationFileNetCDF.h"
#include "CalibrationFileYaml.h"
#include "GcpsText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoParallel/ParallelForEach.h>

#include <chrono>
#include <cmath>

namespace Talvo {
namespace {

using Clock = std::chrono::steady_clock;

// Margin of the end and closeness tests, in degrees.
constexpr float kTolerance = 0.2f;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

// Fills `result` element by element between `lower` at t1 and `upper` at t2, at temperature t,
// unless it holds that already: the tables are new whenever they are rebuilt, and the last
// interpolation keeps the ones it used. The three tables must have one extent: each is read and
// written at the same indices. Returns false where nothing had to be done.
bool ProjectorCameraCalibrationMultiTempAMP::Interpolated::fill(const Parallel::AcceleratorView& view,
    const std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& lowerTable,
    const std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& upperTable,
    const std::shared_ptr<ProjectorCameraCalibrationAMP::Table>& resultTable, float t1, float t2, float t)
{
    // Both checks come before the record is touched, so a refused call leaves the last
    // interpolation valid.
    if (!lowerTable || !upperTable || !resultTable)
        throw LogicException("The undistortion tables have not been prepared.");
    if (lowerTable->getExtent() != resultTable->getExtent() || upperTable->getExtent() != resultTable->getExtent())
        throw LogicException("The undistortion tables of the multi-temperature set differ in size.");
    // Tables are compared by pointer, not by content. The record shares ownership of them, so a
    // new table cannot reappear at a remembered address. Temperatures must match exactly: going
    // from 25.0 to 25.01 refills.
    if (lowerTable == lower && upperTable == upper && resultTable == result && t1 == from && t2 == to && t == at)
        return false;
    *this = Interpolated{};
    // The record is empty from here until the pass has been issued, so an exception in between
    // cannot leave a half-filled table marked as current.
    const float* a = lowerTable->data();
    const float* b = upperTable->data();
    float* out = resultTable->data();
    // Counts floats, not pixels: 480 x 640 x 2 = 614400. One flat index serves all three tables
    // because their extents are equal.
    const int count = int(resultTable->size());
    // With t1 = 20, t2 = 30 and t = 23, the values 0.10 and 0.20 give 0.13. t1 and t2 must differ.
    Parallel::parallelForEach(view, Parallel::Extent<1>(count),
        [=](Parallel::Index<1> i) noexcept { out[i[0]] = a[i[0]] + ((b[i[0]] - a[i[0]]) * (t - t1)) / (t2 - t1); });
    *this = Interpolated{lowerTable, upperTable, resultTable, t1, t2, t};
    // True tells the caller that a pass was issued; waiting for it is left to the caller.
    return true;
}

namespace {

bool sameResolution(const CameraCalibration& a, const CameraCalibration& b)
{
    return a.width() == b.width() && a.height() == b.height();
}

} // namespace

// The working calibration exists from the start, so the setters can use it even while the set is
// empty.
ProjectorCameraCalibrationMultiTempAMP::ProjectorCameraCalibrationMultiTempAMP()
    : working(std::make_shared<ProjectorCameraCalibrationAMP>())
{
}

ProjectorCameraCalibrationMultiTempAMP::~ProjectorCameraCalibrationMultiTempAMP() = default;

void ProjectorCameraCalibrationMultiTempAMP::loadFromYaml(
    const std::string& info, const std::vector<std::string>& calibrations)
{
    CalibrationYaml::loadSet(members, info, calibrations);
}

// The result is true whenever the load returns, so a failure can reach the caller only as an
// exception.
bool ProjectorCameraCalibrationMultiTempAMP::loadFromTdf(const std::string& path)
{
    CalibrationNetCDF::loadSet(members, path);
    return true;
}

bool ProjectorCameraCalibrationMultiTempAMP::readFromNetCDF(const netCDF::NcGroup& file)
{
    CalibrationNetCDF::readSet(members, file);
    return true;
}

void ProjectorCameraCalibrationMultiTempAMP::writeToNetCDF(const netCDF::NcGroup& parent) const
{
    CalibrationNetCDF::writeSet(members, parent);
}

// The working calibration needs the range directly: interpolate mixes lens and pose parameters but
// does not carry code ranges over from the members.
void ProjectorCameraCalibrationMultiTempAMP::setVerticalCodeRange(const ProjectorCameraCalibration::CodeRange& range)
{
    for (const Member& member : members)
        member->setVerticalCodeRange(range);
    working->setVerticalCodeRange(range);
}

void ProjectorCameraCalibrationMultiTempAMP::setHorizontalCodeRange(const ProjectorCameraCalibration::CodeRange& range)
{
    for (const Member& member : members)
        member->setHorizontalCodeRange(range);
    working->setHorizontalCodeRange(range);
}

// Set on the working calibration too, since interpolate does not copy the mode and a pass may run
// on either kind.
void ProjectorCameraCalibrationMultiTempAMP::setBidirectional(bool value)
{
    for (const Member& member : members)
        member->setBidirectional(value);
    working->setBidirectional(value);
}

void ProjectorCameraCalibrationMultiTempAMP::prepare(
    const Parallel::AcceleratorView& on, std::int32_t rows, std::int32_t cols)
{
    // Tested before members.front() below, which needs at least one member.
    if (members.empty())
        throw LogicException("No calibrations encountered in the multi-temperature set");
    // An interpolation reads two members' tables at the same indices and writes the working
    // tables, which are sized from the first member.
    const ProjectorCameraCalibrationAMP& first = *members.front();
    // Comparing each member with the first is enough to make all of them equal. The loop ends
    // before the view or a table is changed, so a mismatched set leaves the earlier state intact.
    for (std::size_t i = 1; i < members.size(); ++i) {
        const ProjectorCameraCalibrationAMP& member = *members[i];
        if (!sameResolution(*member.cameraCalibration(), *first.cameraCalibration())
            || !sameResolution(*member.projectorCalibration(), *first.projectorCalibration()))
            throw LogicException(Gcps::format(
                "Calibration %d of the multi-temperature set is for a %dx%d camera and a %dx%d projector, but "
                "calibration 0 is for a %dx%d camera and a %dx%d projector.",
                i, member.cameraCalibration()->width(), member.cameraCalibration()->height(),
                member.projectorCalibration()->width(), member.projectorCalibration()->height(),
                first.cameraCalibration()->width(), first.cameraCalibration()->height(),
                first.projectorCalibration()->width(), first.projectorCalibration()->height()));
    }

    view = on;
    // The tables are rebuilt: the ones the last interpolations used are no longer needed.
    cameraMix = Interpolated{};
    // Clearing the records also gives up their shared ownership; otherwise the old tables would
    // stay in device memory beside the new ones.
    projectorMix = Interpolated{};
    for (const Member& member : members) {
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
            Gcps::format("Initializing calibration set for temperature %.2f degrees", member->temperature()));
        member->prepare(view, rows, cols);
    }
    // The working lens models take their size from the first member before prepare, which sizes
    // the tables from them.
    working->cameraCalibration()->setResolution(
        first.cameraCalibration()->width(), first.cameraCalibration()->height());
    working->projectorCalibration()->setResolution(
        first.projectorCalibration()->width(), first.projectorCalibration()->height());
    // This gives the working tables their size and device. Their contents do not matter yet: with
    // the records cleared, the first interpolation overwrites every element before the working
    // calibration is used.
    working->prepare(view, rows, cols);
}

void ProjectorCameraCalibrationMultiTempAMP::prepare(std::int32_t rows, std::int32_t cols)
{
    if (members.empty())
        throw LogicException(
            "Failed to initialize multi-temperature calibration. No calibrations in multi-temperature set");
    for (const Member& member : members)
        member->prepare(rows, cols);
}

void ProjectorCameraCalibrationMultiTempAMP::calibrate()
{
    if (members.empty())
        throw RuntimeException("Could not perform calibration - no calibrations present in multi-temperature set");
    // Chosen anew for every pass, so a temperature set between passes takes effect without another
    // prepare.
    const Member chosen = selectCalibration();
    // Passed on each time because the chosen object can differ from the last one, and its
    // calibrate works on its own target cloud.
    chosen->setDeviceCloud(targetCloud);
    chosen->calibrate();
}

// Afterwards prepare and calibrate throw until a set is loaded again. A member that someone else
// still holds survives the removal.
void ProjectorCameraCalibrationMultiTempAMP::clear()
{
    for (const Member& member : members)
        member->clear();
    members.clear();
}

// For members at 20, 30 and 40 degrees, 20.1 selects the first, 39.85 the last, 30.15 the middle
// one, and 27 a mix of the first two. The result may be the shared working calibration, whose
// contents change with the next interpolation, so do not keep it as a snapshot.
ProjectorCameraCalibrationMultiTempAMP::Member ProjectorCameraCalibrationMultiTempAMP::selectCalibration()
{
    if (members.empty())
        throw LogicException("Could not get a valid, interpolated calibration");
    const float t = temperature_;
    const std::size_t n = members.size();
    // Narrowed to float so that the comparisons use the same precision as the current temperature.
    const auto temperatureOf = [&](std::size_t i) { return static_cast<float>(members[i]->temperature()); };
    const auto report = [&](const char* choice, float chosen) {
        Gcps::log(
            Gcps::Debug, __FILE__, __LINE__, Gcps::format("Current temperature: %.2f. %s: %.2f", t, choice, chosen));
    };

    // The ends are taken by position: the loaders keep the set ordered by temperature.
    if (t <= temperatureOf(0) + kTolerance) {
        report("Using minimum temperature in calibration set", temperatureOf(0));
        return members.front();
    }
    // A set of one is settled by the end tests: with a single member at 20, a temperature is
    // either at most 20.2 or at least 19.8.
    if (t >= temperatureOf(n - 1) - kTolerance) {
        report("Using maximum temperature in calibration set", temperatureOf(n - 1));
        return members.back();
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The first match wins, not the nearest: with inner members at 25.0 and 25.3, a
        // temperature of 25.18 takes 25.0. A match uses the member's own tables and avoids an
        // interpolation.
        if (std::fabs(temperatureOf(i) - t) < kTolerance) {
            report("Using closest temperature in calibration set", temperatureOf(i));
            return members[i];
        }
    }
    // Finds the first member at or above t. For 20, 30, 40 and t = 33, k stops at 2, so members 1
    // and 2 are mixed.
    std::size_t k = 0;
    while (k < n && temperatureOf(k) < t)
        ++k;
    // The clamps keep the indices in range. In an ordered set the end tests have already taken the
    // cases k = 0 and k = n, so here the two indices are neighbours.
    const std::size_t lower = k == 0 ? 0 : std::min(k - 1, n - 1);
    const std::size_t upper = std::min(k, n - 1);
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
        Gcps::format("Current temperature: %.2f. Interpolating between temperatures: %.2f and %.2f", t,
            temperatureOf(lower), temperatureOf(upper)));
    interpolate(temperatureOf(lower), temperatureOf(upper), *members[lower], *members[upper]);
    return working;
}

// t1 and t2 must be the temperatures of `lower` and `upper`; the target temperature comes from the
// object itself. The parameters are mixed on the host, then the tables on the device, and the
// device copies are refreshed last.
void ProjectorCameraCalibrationMultiTempAMP::interpolate(
    float t1, float t2, const ProjectorCameraCalibrationAMP& lower, const ProjectorCameraCalibrationAMP& upper)
{
    const float t = temperature_;
    const auto mix = [=](float a, float b) {
        // At or beyond an end, that end's value is returned unchanged. This also covers t1 == t2,
        // where one of the two tests must hold, so the division is not reached. Between 20 and 30
        // degrees at 23, 1000 and 1010 give 1003.
        if (t1 >= t)
            return a;
        if (t >= t2)
            return b;
        return ((b - a) * (t - t1)) / (t2 - t1) + a;
    };
    // Entries are mixed independently, so a mixed rotation is orthonormal only as nearly as its
    // two sources agree.
    const auto mixMatrix = [&](const cv::Matx33f& a, const cv::Matx33f& b) {
        cv::Matx33f result;
        for (int i = 0; i < 9; ++i)
            result.val[i] = mix(a.val[i], b.val[i]);
        return result;
    };
    // Covers the camera matrix and the first five distortion coefficients; the resolution is set
    // separately.
    const auto mixLens = [&](const CameraCalibration& a, const CameraCalibration& b, CameraCalibration& result) {
        result.setCameraMatrix(cv::Mat(mixMatrix(a.cameraMatrix(), b.cameraMatrix())));
        cv::Vec<float, 5> distortion;
        for (int i = 0; i < 5; ++i)
            distortion[i] = mix(a.distortionCoefficients()[i], b.distortionCoefficients()[i]);
        result.setDistortionCoefficients(cv::Mat(distortion));
    };

    const CameraCalibration& lowerCamera = *lower.cameraCalibration();
    const CameraCalibration& lowerProjector = *lower.projectorCalibration();
    // The lower member's sizes serve for both, since the prepare with a view demands equal
    // resolutions throughout the set.
    working->cameraCalibration()->setResolution(lowerCamera.width(), lowerCamera.height());
    working->projectorCalibration()->setResolution(lowerProjector.width(), lowerProjector.height());
    mixLens(lowerProjector, *upper.projectorCalibration(), *working->projectorCalibration());
    mixLens(lowerCamera, *upper.cameraCalibration(), *working->cameraCalibration());
    working->setRotation(mixMatrix(lower.rotation(), upper.rotation()));
    cv::Vec3f translation;
    for (int i = 0; i < 3; ++i)
        translation[i] = mix(lower.translation()[i], upper.translation()[i]);
    working->setTranslation(translation);
    // Mixed directly from the members' matrices, not derived again from the mixed rotation,
    // translation and lens matrices.
    working->setFundamentalMatrix(mixMatrix(lower.fundamentalMatrix(), upper.fundamentalMatrix()));

    // The tables are interpolated, not rebuilt from the interpolated parameters; a decode at the
    // temperature of the one before, between the same members, finds them filled.
    view.wait();
    Clock::time_point start = Clock::now();
    // The wait and the message apply only when a pass was issued. Without the wait, the logged
    // time could leave out part of the work.
    if (cameraMix.fill(view, lower.cameraUndistortionTable(), upper.cameraUndistortionTable(),
            working->cameraUndistortionTable(), t1, t2, t)) {
        view.wait();
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
            Gcps::format("Interpolated camera LUT in %.2f milliseconds", millisecondsSince(start)));
    }
    // Restarted so that the projector's time does not include the camera table.
    start = Clock::now();
    if (projectorMix.fill(view, lower.projectorUndistortionTable(), upper.projectorUndistortionTable(),
            working->projectorUndistortionTable(), t1, t2, t)) {
        view.wait();
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
            Gcps::format("Interpolated projector LUT in %.2f milliseconds", millisecondsSince(start)));
    }
    // The setters above changed only the base and the lens models, while the kernels read the
    // copies. Without this step the new tables would be combined with the previous pose and
    // matrices. Calling prepare instead would replace the interpolated tables with rebuilt ones.
    working->copyParameters();
}

} // namespace Talvo
