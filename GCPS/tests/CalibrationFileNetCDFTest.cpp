/*
 * Checks how calibrations are stored in netCDF files: typically a file is built in a temporary
 * folder, closed, and loaded into a ProjectorCameraCalibration, whose values are compared with the
 * synthetic rig behind the file. Files come from two sources, the calibration's own writer and the
 * rig's, so reader and writer are also tested apart. The parameterised cases start from a good
 * file, spoil one thing in it and compare the exception texts, outermost first. A file has to be
 * closed before the next step opens it, which scopes, temporaries and returning helpers take care
 * of.
 */
#include "ProjectorCameraCalibration.h"

#include "GcpsTestSupport.h"
#include "NetCDFEdit.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/DamagedFiles.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>
#include <ncException.h>
#include <ncFile.h>
#include <netcdf.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <regex>

using namespace Talvo;
using Talvo::GcpsTesting::expectRig;
using Talvo::Testing::SyntheticRig;
using Talvo::Testing::thrownChain;

namespace {

// gtest builds a new fixture object for each test, so tests can reuse file names without meeting
// each other's files.
class TdfCalibrationGroup : public GcpsTesting::LoggedTest {
protected:
    // Bypasses writeToNetCDF: the rig lays the group out itself, so a mistake shared by the
    // calibration's writer and reader cannot cancel out.
    std::string writeRigFile(const SyntheticRig& rig, const std::string& name = "frame.tdf")
    {
        const std::string path = folder.file(name);
        // The file object is destroyed when the function returns, which closes the file, so the
        // caller gets the path of a complete file that it can open again.
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        rig.writeCalibrationGroup(file);
        return path;
    }

    // The rig's calibration at `temperature`, written by the code under test.
    std::string writeCalibration(ProjectorCameraCalibration& calibration, double temperature, const std::string& name)
    {
        // The flag true means that the first argument is the YAML text itself and not a path. The
        // temperature is set after loading, so the file gets the requested value whatever the load
        // leaves there.
        calibration.loadFromYaml(rig.yamlText(), true);
        calibration.setTemperature(temperature);
        const std::string path = folder.file(name);
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        calibration.writeToNetCDF(file);
        return path;
    }

    Testing::TemporaryFolder folder;
    const SyntheticRig rig = SyntheticRig::standard();
};

// 31.5 differs from the 20.0 that a calibration has when its file gives no temperature, so the
// last check passes only if the value really came from the file.
TEST_F(TdfCalibrationGroup, WrittenCalibrationReadsBackUnchanged)
{
    ProjectorCameraCalibration original;
    ProjectorCameraCalibration copy;
    copy.loadFromTdf(writeCalibration(original, 31.5, "written.tdf"));
    expectRig(copy, rig);
    EXPECT_EQ(copy.temperature(), 31.5);
}

TEST_F(TdfCalibrationGroup, WriterLaysTheGroupOutAsTheFormatFixes)
{
    ProjectorCameraCalibration calibration;
    // The helper also loads the rig into `calibration`, which the checks below use as the expected
    // values for T and KK.
    NetCDFEdit::File file(writeCalibration(calibration, 27.25, "layout.tdf"), NC_NOWRITE);
    EXPECT_EQ(file.groups(file.root()), (std::vector<std::string>{"calibration"}));
    const int group = file.group(file.root(), "calibration");
    // An item is a name, a type and a length, and comparing vectors fixes the order too. Text
    // lengths count no terminating zero: "ProjectorCamera" is 9 + 6 = 15 characters, and the date
    // is 3+1+3+1+2+1+8+1+4 = 24.
    EXPECT_EQ(file.attributes(group, NC_GLOBAL),
        (std::vector<NetCDFEdit::Item>{{"calibration_method", NC_CHAR, 15}, {"description", NC_CHAR, 61},
            {"version_major", NC_INT, 1}, {"version_minor", NC_INT, 1}, {"calibration_count", NC_INT, 1},
            {"date", NC_CHAR, 24}, {"temperature", NC_DOUBLE, 1}}));
    EXPECT_EQ(file.text(group, NC_GLOBAL, "calibration_method"), "ProjectorCamera");
    EXPECT_EQ(
        file.text(group, NC_GLOBAL, "description"), "ProjectorCamera calibration performed at a single temperature");
    // The date has the layout of ctime without its newline, since regex_match has to cover the
    // whole text. A one-digit day is padded with a blank, which is why the class for the first
    // digit contains one.
    EXPECT_TRUE(std::regex_match(file.text(group, NC_GLOBAL, "date"),
        std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << file.text(group, NC_GLOBAL, "date");
    EXPECT_EQ(file.intAttribute(group, NC_GLOBAL, "version_major"), 1);
    EXPECT_EQ(file.intAttribute(group, NC_GLOBAL, "version_minor"), 1);
    EXPECT_EQ(file.intAttribute(group, NC_GLOBAL, "calibration_count"), 1);
    EXPECT_EQ(file.doubleAttribute(group, NC_GLOBAL, "temperature"), 27.25);

    // A dimension has no type, so the middle field is 0 here and the last one is the length.
    EXPECT_EQ(file.dimensions(group),
        (std::vector<NetCDFEdit::Item>{{"m4x4_rows", 0, 4}, {"m4x4_cols", 0, 4}, {"m3x3_rows", 0, 3},
            {"m3x3_cols", 0, 3}, {"m3x1_rows", 0, 3}, {"distortion_coefficients", 0, 5}}));
    EXPECT_EQ(file.groups(group), (std::vector<std::string>{"camera", "projector"}));
    const std::vector<NetCDFEdit::Variable> record{{"R", NC_FLOAT, {"m3x3_rows", "m3x3_cols"}, "Rotation matrix"},
        {"T", NC_FLOAT, {"m3x1_rows"}, "Translation vector"},
        {"F", NC_FLOAT, {"m3x3_rows", "m3x3_cols"}, "Fundamental matrix"}};
    EXPECT_EQ(file.variables(group), record);
    // The comparison is exact: T has to reach the file without any rounding beyond single
    // precision.
    EXPECT_EQ(file.floats(group, "T"),
        (std::vector<float>(calibration.translation().val, calibration.translation().val + 3)));

    // The second text begins the variables' descriptions, which differ between the devices only in
    // that word: "Camera matrix" and "Projector matrix".
    const std::pair<const char*, const char*> devices[] = {{"camera", "Camera"}, {"projector", "Projector"}};
    for (const auto& [name, kind] : devices) {
        const int device = file.group(group, name);
        EXPECT_EQ(file.variables(device),
            (std::vector<NetCDFEdit::Variable>{
                {"KK", NC_FLOAT, {"m3x3_rows", "m3x3_cols"}, std::string(kind) + " matrix"},
                {"kc", NC_FLOAT, {"distortion_coefficients"}, std::string(kind) + " distortion coefficients"}}));
        EXPECT_EQ(file.attributes(device, NC_GLOBAL),
            (std::vector<NetCDFEdit::Item>{{"width", NC_INT, 1}, {"height", NC_INT, 1}}));
        // A netCDF-4 variable may use dimensions of an enclosing group, so KK and kc refer to
        // those of the calibration group and the device groups define none.
        EXPECT_TRUE(file.dimensions(device).empty());
    }
    // The standard camera is 160 wide and 120 high, so exchanged sides would show here.
    const int camera = file.group(group, "camera");
    EXPECT_EQ(file.intAttribute(camera, NC_GLOBAL, "width"), rig.camera.width);
    EXPECT_EQ(file.intAttribute(camera, NC_GLOBAL, "height"), rig.camera.height);
    EXPECT_EQ(file.floats(camera, "KK"),
        (std::vector<float>(calibration.cameraCalibration()->cameraMatrix().val,
            calibration.cameraCalibration()->cameraMatrix().val + 9)));
}

// Calls readFromNetCDF directly on a group, without loadFromTdf. The temporary NcFile lives until
// the end of the full expression, so the file stays open while the group is read.
TEST_F(TdfCalibrationGroup, ReadsAGroupWrittenByAnotherWriter)
{
    SyntheticRig warm = SyntheticRig::atTemperature(36.0);
    ProjectorCameraCalibration calibration;
    EXPECT_TRUE(
        calibration.readFromNetCDF(netCDF::NcFile(writeRigFile(warm), netCDF::NcFile::read).getGroup("calibration")));
    expectRig(calibration, warm);
    EXPECT_EQ(calibration.temperature(), 36.0);
}

TEST_F(TdfCalibrationGroup, GroupWithoutTemperatureKeepsTheCurrentOne)
{
    const std::string path = folder.file("no-temperature.tdf");
    {
        // The block ends before the load so that the file is closed by then. Only the record is
        // written, without the temperature attribute.
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        rig.writeRecord(file.addGroup("calibration"));
    }
    ProjectorCameraCalibration calibration;
    calibration.loadFromTdf(path);
    expectRig(calibration, rig);
    EXPECT_EQ(calibration.temperature(), 20.0);
}

// A file that opens but has no calibration group is reported as an invalid argument with a single
// message, unlike a faulty group, which gives a RuntimeException with the cause nested in it.
TEST_F(TdfCalibrationGroup, FileWithoutCalibrationIsRefused)
{
    const std::string path = folder.file("empty.tdf");
    netCDF::NcFile(path, netCDF::NcFile::replace).addGroup("data");
    ProjectorCameraCalibration calibration;
    const auto chain = thrownChain<ArgumentInvalidException>([&] { calibration.loadFromTdf(path); });
    EXPECT_EQ(chain,
        (std::vector<std::string>{
            "Parameter 'dataFile' was invalid. Group 'calibration' not present in NetCDF file."}));
}

// Files that are gone or damaged fail as the library's exceptions do, with a text that names
// the file and the cause, without the library's source position.
TEST_F(TdfCalibrationGroup, DamagedFilesNameThePathAndTheCause)
{
    ProjectorCameraCalibration original;
    const std::string good = writeCalibration(original, 31.5, "good.tdf");
    for (const auto& damaged : Testing::damagedCopies(folder, good)) {
        SCOPED_TRACE(damaged.name);
        ProjectorCameraCalibration calibration;
        try {
            calibration.loadFromTdf(damaged.path);
            // Reached only when the load does not throw, which must count as a failure. An
            // exception of another type leaves the try block and fails the test as well.
            ADD_FAILURE() << "loaded";
        } catch (const netCDF::exceptions::NcException& e) {
            const std::string text = e.what();
            // rfind with position 0 can match only at the start, so this is a prefix test and
            // whatever follows the cause is left open.
            EXPECT_EQ(text.rfind("Cannot open " + damaged.path + ": " + damaged.cause, 0), 0u) << text;
            EXPECT_EQ(text.find("line:"), std::string::npos) << text;
        }
    }
}

// Group names are unique within their parent, so the second write cannot create "calibration"
// again. The first write stands outside EXPECT_THROW because it has to succeed.
TEST_F(TdfCalibrationGroup, SecondGroupInOneParentFailsWithTheLibrarysError)
{
    ProjectorCameraCalibration calibration;
    calibration.loadFromYaml(rig.yamlText(), true);
    netCDF::NcFile file(folder.file("twice.tdf"), netCDF::NcFile::replace);
    calibration.writeToNetCDF(file);
    EXPECT_THROW(calibration.writeToNetCDF(file), netCDF::exceptions::NcException);
}

// One way to spoil a good file. The name becomes part of the test's name, so it has to be unique
// and made of letters and digits.
struct BrokenCase {
    const char* name;
    // Gets the file open for writing and the id of its calibration group.
    std::function<void(NetCDFEdit::File&, int calibration)> breakIt;
    // The start of the cause nested in "Could not serialize from NetCDF file"; a %s stands for
    // the file's path.
    std::string cause;
};

// gtest finds this by argument-dependent lookup; otherwise it would print the parameter as raw
// bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BrokenTdfCalibration : public TdfCalibrationGroup, public testing::WithParamInterface<BrokenCase> {};

// Every count and length read from the file is checked before values are copied.
TEST_P(BrokenTdfCalibration, IsRefusedWithoutReadingOutOfBounds)
{
    const std::string path = writeRigFile(rig);
    {
        // The edit handle is closed at the end of the block, before the calibration opens the same
        // path.
        NetCDFEdit::File file(path, NC_WRITE);
        GetParam().breakIt(file, file.group(file.root(), "calibration"));
    }
    ProjectorCameraCalibration calibration;
    const auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromTdf(path); });
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Could not serialize from NetCDF file");
    std::string cause = GetParam().cause;
    if (const auto at = cause.find("%s"); at != std::string::npos)
        cause.replace(at, 2, path);
    EXPECT_EQ(chain[1].rfind(cause, 0), 0u) << chain[1];
}

// Each case leaves the rest of the file good enough for its own error to be the one reported.
// Where a count is not the subject it is kept right, so that the check of the type or the value is
// reached.
INSTANTIATE_TEST_SUITE_P(Files, BrokenTdfCalibration,
    testing::Values(BrokenCase{"OversizedRotation",
                        [](NetCDFEdit::File& f, int g) {
                            // netCDF has no call to delete a variable, so the original is renamed
                            // out of the way. The new R has 4 x 4 = 16 values instead of 9.
                            f.renameVariable(g, "R", "R_spare");
                            f.addFloats(g, "R", {"m4x4_rows", "m4x4_cols"}, std::vector<float>(16, 1.0f));
                        },
                        "Variable 'R' in group '/calibration' of NetCDF file '%s' holds 16 values, expected 9"},
        BrokenCase{"ShortDistortion",
            [](NetCDFEdit::File& f, int g) {
                // Groups cannot be deleted either. The new one gets a KK of the right size but no
                // width or height, so the expected text also requires kc to be checked before
                // those attributes.
                f.renameGroup(f.group(g, "camera"), "lens");
                const int camera = f.addGroup(g, "camera");
                f.addFloats(camera, "KK", {"m3x3_rows", "m3x3_cols"}, std::vector<float>(9, 1.0f));
                f.addFloats(camera, "kc", {"m3x1_rows"}, {0.1f, 0.2f, 0.3f});
            },
            "Variable 'kc' in group '/calibration/camera' of NetCDF file '%s' holds 3 values, expected 5"},
        BrokenCase{"MissingTranslation", [](NetCDFEdit::File& f, int g) { f.renameVariable(g, "T", "T_spare"); },
            "Variable 'T' not present in group '/calibration' of NetCDF file '%s'"},
        BrokenCase{"TextForRotation",
            [](NetCDFEdit::File& f, int g) {
                f.renameVariable(g, "R", "R_spare");
                // Nine characters fill the 3x3 shape, so only the type is wrong.
                f.addText(g, "R", {"m3x3_rows", "m3x3_cols"}, "abcdefghi");
            },
            "Variable 'R' in group '/calibration' of NetCDF file '%s' is of text, not numbers"},
        // Read as numbers, strings would leak.
        BrokenCase{"StringsForTranslation",
            [](NetCDFEdit::File& f, int g) {
                f.renameVariable(g, "T", "T_spare");
                f.addStrings(g, "T", {"m3x1_rows"}, {"100.5", "0", "0"});
            },
            "Variable 'T' in group '/calibration' of NetCDF file '%s' is of string, not numbers"},
        BrokenCase{"FractionalWidth",
            [](NetCDFEdit::File& f, int g) {
                const int camera = f.group(g, "camera");
                f.deleteAttribute(camera, "width");
                // Cut to an integer, 160.5 would become 160, the rig's real width, and the error
                // would go unnoticed.
                f.putDoubles(camera, "width", {160.5});
            },
            "Attribute 'width' in group '/calibration/camera' of NetCDF file '%s' is 160.5, not a whole number "
            "within the 32-bit range"},
        BrokenCase{"TextHeight",
            [](NetCDFEdit::File& f, int g) {
                const int projector = f.group(g, "projector");
                f.deleteAttribute(projector, "height");
                f.putText(projector, "height", "1140");
            },
            "Attribute 'height' in group '/calibration/projector' of NetCDF file '%s' is of text, not a number"},
        BrokenCase{"CameraOfManyGigabytes",
            [](NetCDFEdit::File& f, int g) {
                const int camera = f.group(g, "camera");
                for (const char* side : {"width", "height"}) {
                    f.deleteAttribute(camera, side);
                    // 46340 x 46340 = 2147395600 still fits a signed 32-bit integer but exceeds
                    // the limit of 1073741823, so a check for overflow alone would let it pass.
                    f.putInts(camera, side, {46340});
                }
            },
            "The camera image size 'camera/width, camera/height' of group '/calibration' of NetCDF file '%s' is "
            "46340x46340 pixels, more than an undistortion table can hold (1073741823 pixels)"},
        BrokenCase{"NaNInProjectorMatrix",
            [](NetCDFEdit::File& f, int g) {
                // The values run row by row, so the NaN is in row 0, column 2. The focal lengths
                // stay finite and nonzero.
                f.putFloats(
                    f.group(g, "projector"), "KK", {1000.0f, 0.0f, NAN, 0.0f, 1000.0f, 300.0f, 0.0f, 0.0f, 1.0f});
            },
            "The projector matrix 'projector/KK' of group '/calibration' of NetCDF file '%s' holds a value that "
            "is not a finite number"},
        BrokenCase{"WidthOfTwoValues",
            [](NetCDFEdit::File& f, int g) {
                const int camera = f.group(g, "camera");
                f.deleteAttribute(camera, "width");
                // The first value is the correct width, so a reader that took it and ignored the
                // second would seem to work.
                f.putInts(camera, "width", {160, 161});
            },
            "Attribute 'width' in group '/calibration/camera' of NetCDF file '%s' holds 2 values, expected 1"},
        BrokenCase{"MissingHeight",
            [](NetCDFEdit::File& f, int g) { f.deleteAttribute(f.group(g, "projector"), "height"); },
            "Attribute 'height' not present in group '/calibration/projector' of NetCDF file '%s'"},
        BrokenCase{"TemperatureOfTwoValues",
            [](NetCDFEdit::File& f, int g) {
                // The temperature may be absent, but when present it has to be a single value.
                f.deleteAttribute(g, "temperature");
                f.putDoubles(g, "temperature", {20.0, 30.0});
            },
            "Attribute 'temperature' in group '/calibration' of NetCDF file '%s' holds 2 values, expected 1"},
        BrokenCase{"MissingCameraGroup",
            [](NetCDFEdit::File& f, int g) { f.renameGroup(f.group(g, "camera"), "lens"); },
            "Group 'camera' not present in group '/calibration' of NetCDF file '%s'"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// A group written for two rigs fails like a spoiled one, with one cause nested in the outer error.
// Only the outer text is compared; the cause just has to be there.
TEST_F(TdfCalibrationGroup, MultiTemperatureLayoutHasNoSingleRecord)
{
    const std::string path = folder.file("multi.tdf");
    {
        netCDF::NcFile file(path, netCDF::NcFile::replace);
        Testing::writeMultiTemperatureGroup(file, {rig, SyntheticRig::atTemperature(30.0)});
    }
    ProjectorCameraCalibration calibration;
    const auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromTdf(path); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Could not serialize from NetCDF file");
}

} // namespace
