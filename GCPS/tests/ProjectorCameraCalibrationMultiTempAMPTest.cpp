/*
 * Checks a set of projector-camera calibrations for several temperatures: how it is loaded,
 * ordered, chosen from, used for triangulation, saved and refused. Synthetic rigs supply the
 * members, which reach the set either as YAML texts or through a NetCDF file in a temporary
 * folder. The tests that compute then prepare the set on the device, set a temperature and ask for
 * a calibration, which is either a member itself or a working calibration interpolated between two
 * neighbours. Expected values are recomputed here in single precision, and the logger of the base
 * fixture supplies the messages to compare. A file under test is closed before it is opened again,
 * so that the reader finds it complete.
 */
#include "CodeTables.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"

#include "GcpsTestSupport.h"
#include "NetCDFEdit.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoTesting/DamagedFiles.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncInt.h>

#include <algorithm>
#include <functional>

using namespace Talvo;
using Talvo::GcpsTesting::rigsAt;
using Talvo::GcpsTesting::textsOf;
using Talvo::Testing::SyntheticRig;
using Talvo::Testing::thrownChain;

namespace {

// The element rule of the interpolation, in single precision.
float mix(float a, float b, float t1, float t2, float t)
{
    // Both ends are clamped before the division, so the formula runs just for t1 < t < t2 and its
    // divisor is above zero.
    if (t1 >= t)
        return a;
    if (t >= t2)
        return b;
    // The tests compare with EXPECT_EQ, so the order of operations matters: the product is formed
    // before the division, and another order could round differently. With a = 10, b = 20, t1 =
    // 20, t2 = 30 and t = 25 this gives 10 * 5 / 10 + 10 = 15.
    return ((b - a) * (t - t1)) / (t2 - t1) + a;
}

// The two ways a set is filled. Tests that take this as a parameter expect the same result from
// both.
enum class Source { StoredTexts, TdfGroup };

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its output, so it has to stay in the namespace of the type.
void PrintTo(Source source, std::ostream* os) { *os << (source == Source::StoredTexts ? "stored texts" : "TDF group"); }

// Fixture around one set and the device it is prepared on. Loading is split in two so that a test
// can choose whether the messages of the loaders survive: load() prepares the set and then clears
// the log, while loadRigs() stops after filling the set.
class MultiTemperatureSet : public GcpsTesting::LoggedTest {
protected:
    // The set of rigs at `temperatures`, loaded from the projector's stored texts or from a TDF
    // group written by the rig, and prepared on the compute device.
    ProjectorCameraCalibrationMultiTempAMP& load(
        const std::vector<double>& temperatures, Source source, bool wholeProjector = false)
    {
        const auto rigs = rigsAt(temperatures, wholeProjector);
        loadRigs(rigs, source);
        // The first rig gives the image size for the whole set, so the rigs passed here need to
        // share one camera resolution.
        set.prepare(device.getImpl().view, rigs[0].camera.height, rigs[0].camera.width);
        // Drops what loading and preparing logged. The selection test reads the first message and
        // relies on it being the one from selectCalibration().
        logger.clear();
        return set;
    }

    // The same without preparing, the loaders' log kept.
    void loadRigs(const std::vector<SyntheticRig>& rigs, Source source)
    {
        // The YAML route passes an index text and the texts of the rigs, both built from the same
        // vector, so that they describe the same members in the same order.
        if (source == Source::StoredTexts) {
            set.loadFromYaml(Testing::calibrationIndexText(rigs), textsOf(rigs));
            return;
        }
        const std::string path = folder.file("multi.tdf");
        {
            // The inner scope ends the life of the NcFile and thereby closes it. Without it,
            // loadFromTdf() would open a file that is still being written.
            netCDF::NcFile file(path, netCDF::NcFile::replace);
            Testing::writeMultiTemperatureGroup(file, rigs);
        }
        EXPECT_TRUE(set.loadFromTdf(path));
    }

    // Members are destroyed in reverse order: the set goes before the device its tables were
    // prepared on, and the folder goes last.
    Testing::TemporaryFolder folder;
    ComputeDevice device;
    ProjectorCameraCalibrationMultiTempAMP set;
};

// One temperature and the outcome expected for it. The indices count the members after ordering by
// temperature, not as listed: for {30.5, 20.0}, lower = 0 means 20.0 and upper = 1 means 30.5.
struct SelectionCase {
    const char* name;
    std::vector<double> members;
    double temperature;
    // The member chosen, or -1 for the working calibration interpolated between `lower` and `upper`.
    int chosen;
    // Read just when chosen is -1; the cases that expect a member leave both at 0.
    int lower;
    int upper;
    // The whole first message after loading, with temperatures printed to two decimals.
    std::string log;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// The fixture already brings the GoogleTest base class, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Selection : public MultiTemperatureSet, public testing::WithParamInterface<std::tuple<Source, SelectionCase>> {};

TEST_P(Selection, ChoosesByTheRulesAndSaysWhich)
{
    const auto& [source, c] = GetParam();
    load(c.members, source);
    set.setTemperature(c.temperature);
    const ProjectorCameraCalibrationMultiTempAMP::Member chosen = set.selectCalibration();
    // Relies on load() having cleared the log, and on setTemperature() logging nothing ahead of
    // the selection message.
    EXPECT_EQ(logger.messages().front(), c.log);

    if (c.chosen >= 0) {
        // Compares handles, not contents: the set must hand out the member itself and not a copy
        // with equal values.
        EXPECT_EQ(chosen, set.calibrations()[std::size_t(c.chosen)]);
        return;
    }
    const auto& lower = *set.calibrations()[std::size_t(c.lower)];
    const auto& upper = *set.calibrations()[std::size_t(c.upper)];
    // The interpolated result has to be an object of its own. If it were one of the members,
    // interpolating would overwrite a loaded calibration.
    for (const auto& member : set.calibrations())
        EXPECT_NE(chosen, member);
    // Narrowed to float before any arithmetic, because the expected values must round just as
    // single-precision interpolation does.
    const float t1 = float(lower.temperature()), t2 = float(upper.temperature()), t = float(c.temperature);
    EXPECT_EQ(chosen->projectorCalibration()->cameraMatrix()(0, 0),
        mix(lower.projectorCalibration()->cameraMatrix()(0, 0), upper.projectorCalibration()->cameraMatrix()(0, 0), t1,
            t2, t));
    EXPECT_EQ(chosen->translation()[0], mix(lower.translation()[0], upper.translation()[0], t1, t2, t));
    EXPECT_EQ(chosen->fundamentalMatrix()(2, 1),
        mix(lower.fundamentalMatrix()(2, 1), upper.fundamentalMatrix()(2, 1), t1, t2, t));
    // The projector width is carried over from the members rather than interpolated; 64 is the
    // width of the rigs that load() uses by default.
    EXPECT_EQ(chosen->projectorCalibration()->width(), 64);

    // The tables are interpolated element by element, not rebuilt.
    const auto& table = *chosen->projectorUndistortionTable();
    const float* a = lower.projectorUndistortionTable()->data();
    const float* b = upper.projectorUndistortionTable()->data();
    // Samples the first, one inner and the last element, which also catches an interpolation that
    // stops short of the end of the table. The expected value has the same form as mix() without
    // the clamps, since t lies strictly between t1 and t2 here.
    for (const std::size_t i : {std::size_t(0), std::size_t(1234), std::size_t(table.size() - 1)})
        EXPECT_EQ(table.data()[i], a[i] + ((b[i] - a[i]) * (t - t1)) / (t2 - t1)) << "element " << i;
    // For the camera table the last element alone is compared, to show that the interpolation
    // covers this table as well and reaches its end.
    const auto& cameraTable = *chosen->cameraUndistortionTable();
    const std::size_t last = cameraTable.size() - 1;
    EXPECT_EQ(cameraTable.data()[last],
        lower.cameraUndistortionTable()->data()[last]
            + ((upper.cameraUndistortionTable()->data()[last] - lower.cameraUndistortionTable()->data()[last])
                  * (t - t1))
                / (t2 - t1));
}

const std::vector<double> kThree{20.0, 30.0, 40.0};

INSTANTIATE_TEST_SUITE_P(Temperatures, Selection,
    testing::Combine(testing::Values(Source::StoredTexts, Source::TdfGroup),
        testing::Values(SelectionCase{"NearTheColdEnd", kThree, 20.1, 0, 0, 0,
                            "Current temperature: 20.10. Using minimum temperature in calibration set: 20.00"},
            SelectionCase{"BelowTheSet", kThree, 15.0, 0, 0, 0,
                "Current temperature: 15.00. Using minimum temperature in calibration set: 20.00"},
            SelectionCase{"NearTheWarmEnd", kThree, 39.9, 2, 0, 0,
                "Current temperature: 39.90. Using maximum temperature in calibration set: 40.00"},
            SelectionCase{"AboveTheSet", kThree, 50.0, 2, 0, 0,
                "Current temperature: 50.00. Using maximum temperature in calibration set: 40.00"},
            SelectionCase{"CloseToTheMiddle", kThree, 30.15, 1, 0, 0,
                "Current temperature: 30.15. Using closest temperature in calibration set: 30.00"},
            SelectionCase{"JustBelowTheMiddle", kThree, 29.85, 1, 0, 0,
                "Current temperature: 29.85. Using closest temperature in calibration set: 30.00"},
            SelectionCase{"HalfWay", kThree, 25.0, -1, 0, 1,
                "Current temperature: 25.00. Interpolating between temperatures: 20.00 and 30.00"},
            SelectionCase{"UpperHalf", kThree, 37.5, -1, 1, 2,
                "Current temperature: 37.50. Interpolating between temperatures: 30.00 and 40.00"},
            // The minimum test runs first: 20.19 takes 20 although 20.3 is nearer.
            SelectionCase{"MinimumBeforeClosest", {20.0, 20.3, 30.0}, 20.19, 0, 0, 0,
                "Current temperature: 20.19. Using minimum temperature in calibration set: 20.00"},
            SelectionCase{"SingleMemberWhenCold", {25.0}, -10.0, 0, 0, 0,
                "Current temperature: -10.00. Using minimum temperature in calibration set: 25.00"},
            SelectionCase{"SingleMemberWhenWarm", {25.0}, 60.0, 0, 0, 0,
                "Current temperature: 60.00. Using maximum temperature in calibration set: 25.00"},
            // A source that lists its calibrations out of order gives a set ordered by temperature.
            SelectionCase{"UnsortedHalfWay", {30.5, 20.0}, 25.0, -1, 0, 1,
                "Current temperature: 25.00. Interpolating between temperatures: 20.00 and 30.50"},
            SelectionCase{"UnsortedUpperHalf", {40.0, 20.0, 30.0}, 37.5, -1, 1, 2,
                "Current temperature: 37.50. Interpolating between temperatures: 30.00 and 40.00"},
            SelectionCase{"UnsortedWarmEnd", {40.0, 20.0, 30.0}, 45.0, 2, 0, 0,
                "Current temperature: 45.00. Using maximum temperature in calibration set: 40.00"})),
    [](const testing::TestParamInfo<std::tuple<Source, SelectionCase>>& info) {
        // Test names may hold only letters, digits and underscores, so the printed form "stored
        // texts" with its space cannot serve here.
        return std::string(std::get<0>(info.param) == Source::StoredTexts ? "Texts" : "Tdf")
            + std::get<1>(info.param).name;
    });

// The working tables always hold the interpolation at the current temperature between the
// current members, whatever was interpolated before: the same temperature again, another one
// between the same members, other members, and the members reloaded and prepared again.
TEST_F(MultiTemperatureSet, WorkingTablesFollowTheTemperatureAndTheMembers)
{
    // The order of the steps is the test. Steps five and six both ask for 25 degrees, but the
    // upper member changes from 30 to 32, so the weight goes from 5/10 to 5/12; working tables
    // kept because the temperature is unchanged would fail. The last step goes back to the first
    // members after a reload.
    const struct {
        std::vector<double> members;
        double temperature;
        bool reload;
    } steps[] = {
        {kThree, 25.0, true},
        {kThree, 25.0, false},
        {kThree, 27.0, false},
        {kThree, 37.5, false},
        {kThree, 25.0, false},
        {{20.0, 32.0}, 25.0, true},
        {kThree, 25.0, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.temperature) + (step.reload ? " after loading" : ""));
        if (step.reload)
            load(step.members, Source::StoredTexts);
        set.setTemperature(step.temperature);
        const auto chosen = set.selectCalibration();
        // Index of the warmer neighbour. For 20, 30, 40 it is 2 at 37.5 degrees and 1 at 25 or 27;
        // with the two members 20 and 32 it is 1.
        const std::size_t upper = set.calibrations().size() > 2 && step.temperature > 30.0 ? 2 : 1;
        const auto& a = *set.calibrations()[upper - 1];
        const auto& b = *set.calibrations()[upper];
        const float t1 = float(a.temperature()), t2 = float(b.temperature()), t = float(step.temperature);
        // Both tables are checked at each step, since one of them could be refreshed while the
        // other keeps older values.
        for (const bool camera : {true, false}) {
            const auto& table = camera ? *chosen->cameraUndistortionTable() : *chosen->projectorUndistortionTable();
            const float* lower = camera ? a.cameraUndistortionTable()->data() : a.projectorUndistortionTable()->data();
            const float* higher = camera ? b.cameraUndistortionTable()->data() : b.projectorUndistortionTable()->data();
            for (const std::size_t i : {std::size_t(0), std::size_t(777), table.size() - 1})
                EXPECT_EQ(table.data()[i], lower[i] + ((higher[i] - lower[i]) * (t - t1)) / (t2 - t1))
                    << (camera ? "camera" : "projector") << " element " << i;
        }
    }
}

// The chosen calibration triangulates the set's target cloud; between members the working
// calibration does, close to the geometry at that temperature.
TEST_F(MultiTemperatureSet, CalibratesWithTheChosenCalibration)
{
    // Asks for rigs with the whole projector, unlike the other tests, whose projector is 64
    // columns wide.
    load(kThree, Source::StoredTexts, true);
    const CodeDescription range = getCodeDescription(GrayCodeType::DiamondCorrected, 0);
    // The same code range goes to the set and, below, to the renderer. If they differed, the codes
    // would be scaled to the wrong projector columns.
    set.setVerticalCodeRange({range.startCode, range.endCode});
    set.setBidirectional(false);
    const Testing::Plane plane{cv::normalize(cv::Vec3d(0.1, -0.15, 1.0)), 500.0};
    // At 30 degrees a member is used as it is, so the error must stay below 0.001. At 25 degrees
    // the calibration is interpolated halfway between 20 and 30, which only approximates the
    // geometry of a rig at 25, hence the wider 0.05.
    for (const auto& [temperature, tolerance] : {std::pair{30.0, 1e-3}, std::pair{25.0, 0.05}}) {
        const SyntheticRig rig = SyntheticRig::atTemperature(temperature);
        const Testing::SceneCodes truth
            = Testing::renderCodes(rig, plane, {range.startCode, range.endCode}, {0.0f, 0.0f}, false);
        // Codes go in and points come out through the same device cloud: computePoints() works on
        // the cloud given to setDeviceCloud(), and copyToCPU() fetches the result. The cloud
        // therefore has to outlive the call.
        DeviceCloud cloud(truth.codes, device);
        set.setDeviceCloud(cloud);
        set.setTemperature(temperature);
        set.computePoints();
        const PointCloud result = cloud.copyToCPU();
        double worst = 0.0;
        for (std::size_t i = 0; i < result.size(); ++i) {
            // Pixels that the renderer marks as not visible are left out of the comparison.
            if (truth.visible[i])
                worst = std::max(worst, cv::norm(cv::Vec3d(result(i).x, result(i).y, result(i).z) - truth.points[i]));
        }
        EXPECT_LT(worst, tolerance) << "at " << temperature << " degrees";
    }
}

class UnsortedSource : public MultiTemperatureSet, public testing::WithParamInterface<Source> {};

// Each member keeps its own calibration when the set is ordered, and the move is reported.
TEST_P(UnsortedSource, MembersAreOrderedByTemperatureWithTheirOwnCalibrations)
{
    // Two members share 20.0 on purpose, to pin down how equal temperatures are ordered. All the
    // values are exact in single precision, so the comparison below holds for the file source too.
    const std::vector<double> temperatures{30.5, 20.0, 40.0, 20.0};
    const auto rigs = rigsAt(temperatures);
    loadRigs(rigs, GetParam());
    // Source index expected at each place of the ordered set. The two members at 20.0 keep their
    // order from the source, 1 before 3.
    const std::size_t order[] = {1, 3, 0, 2};
    ASSERT_EQ(set.calibrations().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(set.calibrations()[i]->temperature(), temperatures[order[i]]) << i;
        GcpsTesting::expectRig(*set.calibrations()[i], rigs[order[i]]);
    }
    const auto records = logger.records();
    const auto moves = std::count_if(records.begin(), records.end(), [](const auto& record) {
        return record.level == Log::Level::Warning
            && record.message.find("at 20.00 degrees after a warmer calibration; its members are ordered by "
                                   "temperature")
            != std::string::npos;
    });
    // One warning for each member at 20.0, as both follow the warmer 30.5 in the source. The
    // member at 40.0 is not preceded by a warmer one and causes none.
    EXPECT_EQ(moves, 2);
}

INSTANTIATE_TEST_SUITE_P(Sources, UnsortedSource, testing::Values(Source::StoredTexts, Source::TdfGroup),
    [](const testing::TestParamInfo<Source>& info) {
        return std::string(info.param == Source::StoredTexts ? "Texts" : "Tdf");
    });

TEST_F(MultiTemperatureSet, EmptySetRefusesToWork)
{
    EXPECT_TRUE(set.calibrations().empty());
    DeviceCloud cloud(PointCloud(2, 2), device);
    set.setDeviceCloud(cloud);
    // Calibrating and the two forms of prepare() each have a message of their own. The list
    // catches the common base Exception, so it fixes the texts but not the exact exception types.
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { set.calibrate(); }, "Could not perform calibration - no calibrations present in multi-temperature set"},
        {[&] { set.prepare(device.getImpl().view, 2, 2); }, "No calibrations encountered in the multi-temperature set"},
        {[&] { set.prepare(-1, -1); },
            "Failed to initialize multi-temperature calibration. No calibrations in multi-temperature set"},
    };
    for (const auto& [action, message] : refusals)
        Testing::expectThrowWithText<Exception>(action, message);
}

TEST_F(MultiTemperatureSet, MembersOfDifferentResolutionsAreRefused)
{
    auto rigs = rigsAt(kThree);
    // Replaces the middle member with a camera of another size. Loading still accepts all three;
    // the mismatch is refused by prepare().
    rigs[1] = SyntheticRig::atTemperature(30.0, 120, 150);
    set.loadFromYaml(Testing::calibrationIndexText(rigs), textsOf(rigs));
    ASSERT_EQ(set.calibrations().size(), 3u);
    EXPECT_THROW(set.prepare(device.getImpl().view, 120, 160), LogicException);
    // Even the first member must be left without a camera table, so a refused set is not half
    // prepared.
    EXPECT_FALSE(set.calibrations()[0]->cameraUndistortionTable());

    set.clear();
    EXPECT_TRUE(set.calibrations().empty());
}

class MultiTemperatureTdf : public MultiTemperatureSet {
protected:
    // Saves a set and returns the path. The local NcFile is destroyed on return, which closes the
    // file before the caller opens it.
    std::string writeSet(const ProjectorCameraCalibrationMultiTempAMP& source, const std::string& name)
    {
        const std::string path = folder.file(name);
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        source.writeToNetCDF(file);
        return path;
    }
};

TEST_F(MultiTemperatureTdf, WrittenSetReadsBackInOrder)
{
    auto rigs = rigsAt({20.1, 30.0, 40.0});
    ProjectorCameraCalibrationMultiTempAMP source;
    source.loadFromYaml(Testing::calibrationIndexText(rigs), textsOf(rigs));
    const std::string path = writeSet(source, "set.tdf");

    ASSERT_TRUE(set.loadFromTdf(path));
    ASSERT_EQ(set.calibrations().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        GcpsTesting::expectRig(*set.calibrations()[i], rigs[i]);
        // The temperature is stored as a float, so 20.1 comes back as about 20.1000004 and not as
        // the double 20.1. Hence the detour through float in the expected value.
        EXPECT_EQ(set.calibrations()[i]->temperature(), double(float(rigs[i].temperature)));
    }
    EXPECT_TRUE(logger.contains(Log::Level::Debug, "Found 3 calibration sets inside NetCDF file"));
    EXPECT_TRUE(logger.contains(
        Log::Level::Debug, "Found group: '2' inside NetCDF file. Adding to multi-temperature calibration set"));

    // Reads the file without the class under test, so that an error made alike in writing and
    // reading cannot cancel out.
    NetCDFEdit::File file(path, NC_NOWRITE);
    const int group = file.group(file.root(), "calibration");
    // Compares names, types, lengths and order. The text lengths have no room for a terminating
    // null: "ProjectorCameraMultiTemp" has exactly 24 characters. For the date only the length is
    // fixed.
    EXPECT_EQ(file.attributes(group, NC_GLOBAL),
        (std::vector<NetCDFEdit::Item>{{"calibration_method", NC_CHAR, 24}, {"description", NC_CHAR, 82},
            {"version_major", NC_INT, 1}, {"version_minor", NC_INT, 1}, {"calibration_count", NC_INT, 1},
            {"date", NC_CHAR, 24}}));
    EXPECT_EQ(file.text(group, NC_GLOBAL, "calibration_method"), "ProjectorCameraMultiTemp");
    EXPECT_EQ(file.text(group, NC_GLOBAL, "description"),
        "Calibration data for ProjectorCamera calibration captured at multiple temperatures");
    EXPECT_EQ(file.intAttribute(group, NC_GLOBAL, "calibration_count"), 3);
    // Members are stored in groups named by their index in the set, counted from 0; the reader
    // looks them up by these names.
    EXPECT_EQ(file.groups(group), (std::vector<std::string>{"0", "1", "2"}));
    const int member = file.group(group, "0");
    EXPECT_EQ(file.attributes(member, NC_GLOBAL), (std::vector<NetCDFEdit::Item>{{"temperature", NC_FLOAT, 1}}));
    EXPECT_EQ(file.groups(member), (std::vector<std::string>{"camera", "projector"}));
    EXPECT_EQ(file.variables(member).size(), 3u);
}

TEST_F(MultiTemperatureTdf, EmptySetIsSavedWithAWarning)
{
    // An empty set is still written with all six attributes and a count of 0, but with no member
    // groups. The warning is logged during writeSet(), before the file is reopened.
    NetCDFEdit::File file(writeSet(set, "empty.tdf"), NC_NOWRITE);
    EXPECT_TRUE(logger.contains(Log::Level::Warning, "No multi-temperature calibration set to save"));
    const int group = file.group(file.root(), "calibration");
    EXPECT_EQ(file.intAttribute(group, NC_GLOBAL, "calibration_count"), 0);
    EXPECT_EQ(file.attributes(group, NC_GLOBAL).size(), 6u);
    EXPECT_TRUE(file.groups(group).empty());
}

// A member that is not there is named with the file and why it is missing: a set that counts
// more than it holds, or a calibration for one temperature where a set belongs.
TEST_F(MultiTemperatureTdf, MissingMemberGroupIsNamed)
{
    struct Case {
        const char* name;
        std::function<void(netCDF::NcFile&)> write;
        std::string text;
        // Members left in the set after the refusal. In the first case this is 1, because group
        // '0' has been read by the time group '1' is found missing; a failed load does not empty
        // the set.
        std::size_t members;
    };
    const std::vector<Case> cases = {
        {"a set that counts more than it holds",
            [](netCDF::NcFile& file) {
                Testing::writeMultiTemperatureGroup(file, rigsAt({20.0}));
                // Overwrites the count of the single member just written, so that the file
                // promises 2 and holds 1.
                file.getGroup("calibration").putAtt("calibration_count", netCDF::ncInt, 2);
            },
            "Did not find group '1' inside NetCDF file '%s': its group 'calibration' holds fewer calibrations than "
            "its calibration_count of 2",
            1},
        {"a calibration for one temperature",
            [](netCDF::NcFile& file) { SyntheticRig::atTemperature(20.0).writeCalibrationGroup(file); },
            "Did not find group '0' inside NetCDF file '%s': its calibration is for a single temperature, not a set "
            "for several temperatures",
            0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("short.tdf");
        {
            netCDF::NcFile file(path, netCDF::NcFile::replace);
            c.write(file);
        }
        std::string text = c.text;
        // The path is known only at run time, so the expected text carries a %s that is filled in
        // here.
        text.replace(text.find("%s"), 2, path);
        const auto chain = thrownChain<RuntimeException>([&] { set.loadFromTdf(path); });
        // Exactly one text is expected: this error is reported directly, without the outer "Could
        // not serialize" message that the damaged attributes below produce.
        EXPECT_EQ(chain, (std::vector<std::string>{text}));
        // The cases share one set. The second expects 0 although the first left a member behind,
        // so loading has to drop the earlier members before it fails.
        EXPECT_EQ(set.calibrations().size(), c.members);
    }
}

// A valid file of two members, one change that spoils it, and the resulting messages from the
// outermost exception to its cause. The change receives the id of the 'calibration' group.
struct BrokenSetCase {
    const char* name;
    std::function<void(NetCDFEdit::File&, int calibration)> breakIt;
    std::vector<std::string> chain;
};

void PrintTo(const BrokenSetCase& c, std::ostream* os) { *os << c.name; }

class BrokenMultiTemperatureTdf : public MultiTemperatureTdf, public testing::WithParamInterface<BrokenSetCase> {};

TEST_P(BrokenMultiTemperatureTdf, IsRefused)
{
    const std::string path = folder.file("broken.tdf");
    {
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        Testing::writeMultiTemperatureGroup(file, rigsAt({20.0, 30.0}));
    }
    {
        // Opened only after the writer above has closed the file, and closed in turn at the end of
        // this scope so that the edit is on disk before loading.
        NetCDFEdit::File file(path, NC_WRITE);
        GetParam().breakIt(file, file.group(file.root(), "calibration"));
    }
    auto chain = thrownChain<RuntimeException>([&] { set.loadFromTdf(path); });
    for (auto& text : chain) {
        // The temporary path is turned back into %s, the opposite direction to the test above,
        // because the expected chains are fixed when the parameters are made.
        if (const auto at = text.find(path); at != std::string::npos)
            text.replace(at, path.size(), "%s");
    }
    EXPECT_EQ(chain, GetParam().chain);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenMultiTemperatureTdf,
    testing::Values(
        BrokenSetCase{"WithoutCount", [](NetCDFEdit::File& f, int g) { f.deleteAttribute(g, "calibration_count"); },
            {"Could not serialize from NetCDF file.",
                "Attribute 'calibration_count' not present in group '/calibration' of NetCDF file '%s'"}},
        BrokenSetCase{"CountOfTwoValues",
            [](NetCDFEdit::File& f, int g) {
                f.deleteAttribute(g, "calibration_count");
                // A scalar attribute with two values is refused even though both are equal; the
                // reader does not simply take the first.
                f.putInts(g, "calibration_count", {2, 2});
            },
            {"Could not serialize from NetCDF file.",
                "Attribute 'calibration_count' in group '/calibration' "
                "of NetCDF file '%s' holds 2 values, expected 1"}},
        BrokenSetCase{"TemperatureNotANumber",
            [](NetCDFEdit::File& f, int g) {
                const int member = f.group(g, "1");
                // The attribute is deleted and written anew as a double, which changes its type
                // from the float that the member was written with.
                f.deleteAttribute(member, "temperature");
                f.putDoubles(member, "temperature", {std::numeric_limits<double>::quiet_NaN()});
            },
            {"Could not serialize from NetCDF file.",
                "The temperature of group '/calibration/1' of NetCDF file '%s' is not a finite single-precision "
                "number"}},
        // Finite as doubles, infinite as the floats the selection compares.
        BrokenSetCase{"TemperatureBeyondSinglePrecision",
            [](NetCDFEdit::File& f, int g) {
                const int member = f.group(g, "1");
                f.deleteAttribute(member, "temperature");
                // The largest finite float is about 3.4028e38, so 1e39 would become infinity when
                // narrowed.
                f.putDoubles(member, "temperature", {1e39});
            },
            {"Could not serialize from NetCDF file.",
                "The temperature of group '/calibration/1' of NetCDF file '%s' is not a finite single-precision "
                "number"}},
        BrokenSetCase{"TemperatureJustBeyondTheLargestFloat",
            [](NetCDFEdit::File& f, int g) {
                const int member = f.group(g, "0");
                f.deleteAttribute(member, "temperature");
                // Just past the limit on the negative side: -3.5e38 lies below the lowest finite
                // float of about -3.4028e38. Group '0' is used here, so the check is shown to
                // cover the first member as well.
                f.putDoubles(member, "temperature", {-3.5e38});
            },
            {"Could not serialize from NetCDF file.",
                "The temperature of group '/calibration/0' of NetCDF file '%s' is not a finite single-precision "
                "number"}},
        BrokenSetCase{"MemberWithoutRecord",
            [](NetCDFEdit::File& f, int g) { f.renameVariable(f.group(g, "0"), "F", "G"); },
            {"Could not serialize from NetCDF file",
                "Variable 'F' not present in group '/calibration/0' of NetCDF file '%s'"}},
        BrokenSetCase{"SingleTemperatureLayout",
            [](NetCDFEdit::File& f, int g) {
                // The real set is moved out of the way, and a new 'calibration' group gets nothing
                // but a count of 1. The lookup of group '0' then fails with the message about too
                // few calibrations.
                f.renameGroup(g, "multi");
                const int single = f.addGroup(f.root(), "calibration");
                f.putInts(single, "calibration_count", {1});
            },
            {"Did not find group '0' inside NetCDF file '%s': its group 'calibration' holds fewer calibrations than "
             "its calibration_count of 1"}}),
    [](const testing::TestParamInfo<BrokenSetCase>& info) { return std::string(info.param.name); });

TEST_F(MultiTemperatureTdf, FilesThatDoNotOpenAreReported)
{
    // Gone or damaged: the file and the cause in words, once, without the library's source
    // position.
    auto rigs = rigsAt({20.1, 30.0});
    ProjectorCameraCalibrationMultiTempAMP source;
    source.loadFromYaml(Testing::calibrationIndexText(rigs), textsOf(rigs));
    for (const auto& damaged : Testing::damagedCopies(folder, writeSet(source, "good.tdf"))) {
        SCOPED_TRACE(damaged.name);
        const auto chain = thrownChain<RuntimeException>([&] { set.loadFromTdf(damaged.path); });
        // A file that cannot be opened gives a single message, not an outer text with a nested
        // cause.
        ASSERT_EQ(chain.size(), 1u);
        // Calling rfind with position 0 tests for a prefix, so the message may go on after the
        // cause.
        EXPECT_EQ(chain[0].rfind("Cannot open " + damaged.path + ": " + damaged.cause, 0), 0u) << chain[0];
        EXPECT_EQ(chain[0].find("line:"), std::string::npos) << chain[0];
    }

    const std::string path = folder.file("plain.tdf");
    // The temporary NcFile is closed at the end of this statement, leaving a readable file whose
    // one group is not 'calibration'. Unlike a file that does not open, it yields two messages:
    // the general failure and its cause.
    netCDF::NcFile(path, netCDF::NcFile::replace).addGroup("data");
    const auto missing = thrownChain<RuntimeException>([&] { set.loadFromTdf(path); });
    EXPECT_EQ(missing,
        (std::vector<std::string>{"Could not serialize from NetCDF file.",
            "Group 'calibration' not present in group '/' of NetCDF file '" + path + "'"}));
}

} // namespace
