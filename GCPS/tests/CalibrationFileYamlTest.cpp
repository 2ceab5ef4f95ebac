/*
 * Checks how calibrations are read from YAML, both from a file and from text in memory. The
 * parameterised tests take a valid rig as a list of named matrices, change one entry, write the
 * list to a file and expect either the rig's values or an outer error with one nested cause. The
 * remaining tests edit the text itself, to reach what the parser rejects before there are matrices
 * to check, and compare the log messages. The flag of loadFromYaml tells the two sources apart:
 * false for a path, true for text.
 */
#include "ProjectorCameraCalibration.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>

using namespace Talvo;
using Talvo::GcpsTesting::expectRig;
using Talvo::Testing::SyntheticRig;
using Talvo::Testing::thrownChain;
using Talvo::Testing::YamlEntries;

namespace {

// Returns a reference into the list, so assigning to the result changes what is written to the
// file. The reference is valid only until entries are added or removed. A key that is not there
// throws, so a misspelt one fails the test instead of leaving the calibration unchanged.
cv::Mat& entry(YamlEntries& entries, const std::string& key)
{
    for (auto& [name, value] : entries) {
        if (name == key)
            return value;
    }
    throw std::logic_error("no entry " + key);
}

// Removes every entry with this key. Unlike entry(), it does nothing when the key is absent.
void drop(YamlEntries& entries, const std::string& key)
{
    std::erase_if(entries, [&](const auto& e) { return e.first == key; });
}

// One change to a valid calibration and its expected outcome. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits.
struct YamlCase {
    const char* name;
    // Edits the matrices in place before they are turned into text, so a case can change values,
    // shape or element type, or add and remove keys.
    std::function<void(YamlEntries&)> change;
    // Empty: the file loads. Otherwise the start of the cause nested in the reader's error.
    std::string cause;
};

// Makes gtest show the case's name in its output instead of the bytes of the structure.
void PrintTo(const YamlCase& c, std::ostream* os) { *os << c.name; }

class YamlCalibrationFile : public GcpsTesting::LoggedTest, public testing::WithParamInterface<YamlCase> {};

// Runs both kinds of case through the same steps. An empty cause selects the branch that expects
// the rig's values; the others have to throw.
TEST_P(YamlCalibrationFile, LoadsOrExplainsWhyNot)
{
    const SyntheticRig rig = SyntheticRig::standard();
    YamlEntries entries = rig.yamlEntries();
    GetParam().change(entries);
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("calib_data.yml");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << Testing::toYamlText(entries);

    ProjectorCameraCalibration calibration;
    if (GetParam().cause.empty()) {
        calibration.loadFromYaml(path, false);
        expectRig(calibration, rig);
        // A calibration read from YAML has the temperature 20.0, the same value as one read from a
        // netCDF group without a temperature.
        EXPECT_EQ(calibration.temperature(), 20.0);
        EXPECT_TRUE(logger.contains(Log::Level::Debug, "Successfully read calibration data from file " + path));
        // Rounding to single precision leaves F consistent with K, R and T.
        for (const auto& record : logger.records())
            EXPECT_NE(record.level, Log::Level::Warning) << record.message;
        // Cases that load end here; what follows expects an exception.
        return;
    }
    const auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(path, false); });
    // Stops the test when a level is missing, since both entries are indexed below.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Error while reading calibration data from " + path + ".");
    std::string cause = GetParam().cause;
    // The path is known only at run time, because the folder is made for each test, so the table
    // holds a placeholder. Causes without one are compared as they are.
    if (const auto at = cause.find("%s"); at != std::string::npos)
        cause.replace(at, 2, path);
    // Only the start has to match, so a case can stop before a computed number, as "fx = 0 and fy
    // = " does.
    EXPECT_EQ(chain[1].rfind(cause, 0), 0u) << chain[1];
}

// A dropped matrix is reported like one of the wrong shape, while wrong values are reported with
// the entry and the file. The rotation needs two checks. All zeros give R^T R = 0, which is off
// the identity by 1. Negating row 2 leaves R^T R equal to the identity, so only the determinant of
// -1 reveals the reflection. The zero F gives lines without a direction, hence the distance "inf".
INSTANTIATE_TEST_SUITE_P(Files, YamlCalibrationFile,
    testing::Values(YamlCase{"DoublePrecision", [](YamlEntries&) {}, ""},
        YamlCase{"SinglePrecision",
            [](YamlEntries& e) {
                // Only the double matrices are converted. The image sizes are integers and have to
                // stay so, as the reader refuses them in any other type.
                for (auto& [key, m] : e) {
                    if (m.depth() == CV_64F)
                        m.convertTo(m, CV_32F);
                }
            },
            ""},
        YamlCase{"DistortionAsColumn", [](YamlEntries& e) { entry(e, "cam_kc") = entry(e, "cam_kc").t(); }, ""},
        YamlCase{
            "ExtraKeysAreIgnored", [](YamlEntries& e) { e.emplace_back("serial", cv::Mat::zeros(2, 2, CV_8U)); }, ""},
        YamlCase{"MissingCameraMatrix", [](YamlEntries& e) { drop(e, "cam_KK"); },
            "A 3x3 matrix was expected, but a matrix of invalid dimension was specified. Invalid parameter: KK:"},
        YamlCase{"ProjectorMatrixOfWrongShape",
            [](YamlEntries& e) { entry(e, "proj_KK") = cv::Mat::eye(3, 4, CV_64F); }, "A 3x3 matrix was expected"},
        YamlCase{"MissingProjectorDistortion", [](YamlEntries& e) { drop(e, "proj_kc"); },
            "The distortion coefficient matrix must have the dimensions 1x5 or 5x1. Invalid parameter: kc:"},
        YamlCase{"TranslationAsRow", [](YamlEntries& e) { entry(e, "T") = entry(e, "T").t(); },
            "The translation must be a 3x1 matrix. Invalid parameter: T:"},
        YamlCase{"MissingRotation", [](YamlEntries& e) { drop(e, "R"); },
            "The rotation must be a 3x3 matrix. Invalid parameter: R:"},
        YamlCase{"FundamentalMatrixOfWrongShape", [](YamlEntries& e) { entry(e, "F") = cv::Mat::eye(2, 3, CV_64F); },
            "The fundamental matrix must be a 3x3 matrix. Invalid parameter: F:"},
        YamlCase{"NaNInCameraMatrix", [](YamlEntries& e) { entry(e, "cam_KK").at<double>(0, 2) = NAN; },
            "The camera matrix 'cam_KK' of calibration file '%s' holds a value that is not a finite number"},
        YamlCase{"InfiniteProjectorFocalLength",
            [](YamlEntries& e) { entry(e, "proj_KK").at<double>(1, 1) = INFINITY; },
            "The projector matrix 'proj_KK' of calibration file '%s' holds a value that is not a finite number"},
        YamlCase{"ZeroFocalLength", [](YamlEntries& e) { entry(e, "cam_KK").at<double>(0, 0) = 0.0; },
            "The camera matrix 'cam_KK' of calibration file '%s' has the focal lengths fx = 0 and fy = "},
        YamlCase{"InfiniteDistortion", [](YamlEntries& e) { entry(e, "proj_kc").at<double>(0, 4) = -INFINITY; },
            "The projector distortion coefficients 'proj_kc' of calibration file '%s' hold a value that is not a "
            "finite number"},
        YamlCase{"NaNInTranslation", [](YamlEntries& e) { entry(e, "T").at<double>(1, 0) = NAN; },
            "The translation 'T' of calibration file '%s' holds a value that is not a finite number"},
        YamlCase{"RotationOfZeros", [](YamlEntries& e) { entry(e, "R") = cv::Mat::zeros(3, 3, CV_64F); },
            "The rotation 'R' of calibration file '%s' is not a rotation: R^T R differs from the identity by up to 1"},
        YamlCase{"RotationFarFromOrthonormal", [](YamlEntries& e) { entry(e, "R").at<double>(0, 1) += 0.01; },
            "The rotation 'R' of calibration file '%s' is not a rotation"},
        YamlCase{"MirroringRotation", [](YamlEntries& e) { entry(e, "R").row(2) *= -1.0; },
            "The rotation 'R' of calibration file '%s' is a reflection (determinant -1), not a rotation"},
        YamlCase{"ZeroTranslation", [](YamlEntries& e) { entry(e, "T") = cv::Mat::zeros(3, 1, CV_64F); },
            "The translation 'T' of calibration file '%s' is zero"},
        // R and T stored from the camera to the projector instead of the other way round.
        YamlCase{"InverseGeometry",
            [](YamlEntries& e) {
                // The inverse of x' = R x + T is x = R^T x' - R^T T. The clone is needed because a
                // plain cv::Mat copy shares its elements: storing the transpose in the entry would
                // change r before T is computed from it. The result is still a proper rotation
                // with a nonzero translation, so only the comparison with the unchanged F can
                // reveal the exchange.
                const cv::Mat r = entry(e, "R").clone();
                entry(e, "R") = r.t();
                entry(e, "T") = -r.t() * entry(e, "T");
            },
            "The fundamental matrix 'F' of calibration file '%s' does not fit the camera matrices, R and T: its "
            "epipolar lines lie up to "},
        YamlCase{"FundamentalMatrixOfZeros", [](YamlEntries& e) { entry(e, "F") = cv::Mat::zeros(3, 3, CV_64F); },
            "The fundamental matrix 'F' of calibration file '%s' does not fit the camera matrices, R and T: its "
            "epipolar lines lie up to inf projector pixels"},
        YamlCase{"CameraWithoutRows", [](YamlEntries& e) { entry(e, "cam_image_size").at<int>(0, 0) = 0; },
            "The camera image size 'cam_image_size' of calibration file '%s' is 160x0 pixels: width and height must "
            "be at least 1"},
        YamlCase{"ProjectorOfManyGigabytes",
            [](YamlEntries& e) { entry(e, "proj_image_size") = cv::Mat_<int>(2, 1, 46340); },
            "The projector image size 'proj_image_size' of calibration file '%s' is 46340x46340 pixels, more than an "
            "undistortion table can hold (1073741823 pixels)"},
        YamlCase{"MissingCameraImageSize", [](YamlEntries& e) { drop(e, "cam_image_size"); },
            "The image size must be a 2x1 matrix of 32-bit integers. Invalid parameter: cam_image_size:"},
        YamlCase{"ShortProjectorImageSize",
            [](YamlEntries& e) { entry(e, "proj_image_size") = cv::Mat_<int>(1, 1, 1140); },
            "The image size must be a 2x1 matrix of 32-bit integers. Invalid parameter: proj_image_size:"},
        YamlCase{"ImageSizeInDoublePrecision",
            [](YamlEntries& e) { entry(e, "cam_image_size").convertTo(entry(e, "cam_image_size"), CV_64F); },
            "The image size must be a 2x1 matrix of 32-bit integers."}),
    [](const testing::TestParamInfo<YamlCase>& info) { return std::string(info.param.name); });

// These tests take no parameter, so they have a fixture of their own for TEST_F.
class YamlCalibrationText : public GcpsTesting::LoggedTest {};

// The rig takes rows before columns, so 1200, 1920 means a camera 1920 wide and 1200 high. The
// unequal sides expose an exchange in the values as well as in the log.
TEST_F(YamlCalibrationText, LoadsFromMemoryAndLogsTheResolutionsWidthFirst)
{
    const SyntheticRig rig = SyntheticRig::standard(1200, 1920);
    ProjectorCameraCalibration calibration;
    calibration.loadFromYaml(rig.yamlText(), true);
    expectRig(calibration, rig);
    EXPECT_EQ(calibration.cameraCalibration()->width(), 1920);
    EXPECT_EQ(calibration.cameraCalibration()->height(), 1200);
    // Compares the whole log, so an additional message or another order fails too.
    EXPECT_EQ(logger.messages(),
        (std::vector<std::string>{"Calibrated camera has resolution 1920x1200",
            "Calibrated projector has resolution 912x1140",
            "Successfully read calibration data from memory in YAML format"}));
}

// The outer message names the source, "memory" or the path, whatever the cause below it is.
TEST_F(YamlCalibrationText, ErrorsNameMemoryOrThePath)
{
    const std::string text = SyntheticRig::standard().yamlText();
    // The next step cuts off everything up to the first newline, which removes the header only if
    // the text really begins with it.
    ASSERT_EQ(text.rfind("%YAML", 0), 0u);
    ProjectorCameraCalibration calibration;

    // The reader of in-memory texts needs the "%YAML" header.
    auto chain
        = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(text.substr(text.find('\n') + 1), true); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Error while reading calibration data from memory.");

    // For an empty text only the outer message is fixed; whether a cause is nested in it is left
    // open. The ASSERT guards the access to the first entry.
    chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml("", true); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0], "Error while reading calibration data from memory.");

    Testing::TemporaryFolder folder;
    // Only the name is formed; no file is created there, so opening it has to fail.
    const std::string missing = folder.file("absent.yml");
    chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(missing, false); });
    EXPECT_EQ(chain,
        (std::vector<std::string>{
            "Error while reading calibration data from " + missing + ".", "Could not open file: " + missing}));
}

// Texts from outside (files, the projector's stored entries) that are not calibrations are
// refused by the reader itself: nothing is allocated from their counts and nothing loops.
TEST_F(YamlCalibrationText, MalformedTextsAreRefusedWithTheEntryNamed)
{
    const std::string valid = SyntheticRig::standard().yamlText();
    // Returns a copy of the valid text with the first occurrence of `from` replaced. EXPECT_NE is
    // used because the ASSERT macros return without a value, which a lambda returning a string
    // cannot do. If `from` is not found, replace() throws std::out_of_range for the position npos,
    // so the test cannot go on with an unchanged text.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Start of the entry that one case replaces by a plain number: it joins the text before this
    // position, the new line and the text from "cam_kc" on, so cam_kc has to come after cam_KK.
    const std::size_t cameraMatrix = valid.find("cam_KK");
    // Each pair is a text and the start of its expected cause. The cases go from texts that are
    // not YAML maps, through wrong matrix headers, to single elements that do not fit. The sizes
    // matter: 3 x 300000000 = 900000000 still fits 32 bits and has to be caught by comparing it
    // with the 9 values present, while 100000 x 100000 = 10000000000 does not fit. The 3000 open
    // brackets test deep nesting.
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version", "Could not read YAML from memory stream"},
        {"%YAML:1.0\n---\n[1, 2]\n", "There is no map of keys at the top level of the calibration text"},
        {"%YAML:1.0\n---\ncam_KK: {rows: [", "yaml-cpp: error at line 3"},
        {"%YAML:1.0\n" + std::string(3000, '['), "yaml-cpp: "},
        {replaced("rows: 3", "rows: x"),
            "The entry 'cam_KK' of the calibration text is not a matrix: 'rows' must be a whole number from 0 to "
            "2147483647"},
        {replaced("rows: 3", "rows: 100000\n   cols: 100000"), "The entry 'cam_KK' of the calibration text "},
        {replaced("cols: 3", "cols: 300000000"),
            "The entry 'cam_KK' of the calibration text holds 9 values, but a 3x300000000 matrix has 900000000"},
        {replaced("dt: d", "dt: 3d"),
            "The entry 'cam_KK' of the calibration text is not a matrix of one channel: 'dt' must name one element "
            "type of "
            "u, c, w, s, i, f, d"},
        {valid.substr(0, cameraMatrix) + "cam_KK: 7\n" + valid.substr(valid.find("cam_kc")),
            "The entry 'cam_KK' of the calibration text is not a matrix: it holds no rows, cols, dt and data"},
        {replaced("data: [ 120, 160 ]", "data: [ 120, 160.5 ]"),
            "The entry 'cam_image_size' of the calibration text holds 160.5, which its element type 'i' cannot hold"},
        {replaced("data: [ 120, 160 ]", "data: [ 120, abc ]"),
            "The entry 'cam_image_size' of the calibration text holds 'abc', which is not a number"},
        {replaced("data: [ 120, 160 ]", "data: [ 120, 1e300 ]"),
            "The entry 'cam_image_size' of the calibration text holds 1e300, which its element type 'i' cannot hold"},
        {replaced("data: [ 120, 160 ]", "data: [ 120, [160] ]"),
            "The entry 'cam_image_size' of the calibration text holds 'a nested item', which is not a number"},
    };
    for (const auto& [text, cause] : cases) {
        // A new object for each text, so nothing from an earlier attempt can influence the next.
        ProjectorCameraCalibration calibration;
        const auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(text, true); });
        ASSERT_EQ(chain.size(), 2u) << text;
        EXPECT_EQ(chain[0], "Error while reading calibration data from memory.");
        EXPECT_EQ(chain[1].rfind(cause, 0), 0u) << chain[1];
    }
}

// The format's special numbers read as what they are, and are then refused by name.
TEST_F(YamlCalibrationText, SpecialNumbersAreReadAndRefused)
{
    std::string text = SyntheticRig::standard().yamlText();
    // Searching from "proj_kc" on skips the data of the entries before it. The 7 is the length of
    // "data: [", so `first` is the position just after the bracket.
    const std::size_t first = text.find("data: [", text.find("proj_kc")) + 7;
    // Replaces everything up to the first comma, which is the first coefficient alone. ".Nan" is
    // the spelling that OpenCV's own YAML writer uses.
    text.replace(first, text.find(',', first) - first, " .Nan");
    ProjectorCameraCalibration calibration;
    const auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(text, true); });
    ASSERT_EQ(chain.size(), 2u) << text;
    // The cause is a finding about the value, not about the syntax, which shows that the parser
    // accepted the token as a number.
    EXPECT_EQ(chain[1],
        "The projector distortion coefficients 'proj_kc' of the calibration text hold a value that is not "
        "a finite number");
}

// A fundamental matrix slightly off the one that K, R and T give still loads, with a warning
// that gives the size of the difference.
TEST_F(YamlCalibrationText, SlightlyInconsistentFundamentalMatrixIsAWarning)
{
    const SyntheticRig rig = SyntheticRig::standard();
    YamlEntries entries = rig.yamlEntries();
    // A reference to the list's own matrix, so the change below reaches the text made from
    // `entries`.
    cv::Mat& f = entry(entries, "F");
    // Moves the epipolar line of the middle camera pixel by half a projector pixel.
    const cv::Vec3d line = cv::Matx33d(f) * cv::Vec3d(80.0, 60.0, 1.0);
    // For a pixel (x, y, 1), adding d to F(2,2) adds d to the third component c of the line a x +
    // b y + c = 0, which moves the line by d / hypot(a, b). With hypot(a, b) = 2, for example, d
    // is 0.5 * 2 = 1 and the line moves by 1 / 2 = 0.5. The pixel (80, 60) is the middle of the
    // 160x120 image; lines of other pixels can move by other amounts.
    f.at<double>(2, 2) += 0.5 * std::hypot(line[0], line[1]);
    ProjectorCameraCalibration calibration;
    calibration.loadFromYaml(Testing::toYamlText(entries), true);
    // A copy of all records, of every level. The iterators below point into it, so begin and end
    // have to come from this one container.
    const auto warnings = logger.records();
    const auto warning
        = std::find_if(warnings.begin(), warnings.end(), [](const auto& r) { return r.level == Log::Level::Warning; });
    // Has to stop the test, since the end iterator must not be dereferenced.
    ASSERT_NE(warning, warnings.end());
    // Compares only the text before the distance, because the largest shift over the image need
    // not be the 0.5 set for the middle pixel.
    EXPECT_EQ(
        warning->message.rfind("The fundamental matrix 'F' of the calibration text differs from the one the camera "
                               "matrices, R and T give: its epipolar lines lie up to ",
            0),
        0u)
        << warning->message;
}

} // namespace
