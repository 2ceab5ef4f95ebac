// The measurement's own rules: where its calibration comes from and for which image size, how
// it names its methods, and its host processing path.

#include "measurement/GcpsMeasurementAMP.h"

#include "ProjectorCameraCalibrationAMP.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>
#include <TalvoParallel/Array.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/SyntheticRig.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>
#include <ncFile.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace Talvo {
namespace {

using Testing::SyntheticRig;

// The rigs, initialize and the table extents take rows before columns, while ImageSet, cv::Size
// and the size texts take columns first. Because the two values differ, a swapped pair shows up as
// a mismatch instead of passing by chance.
constexpr int kRows = 24;
constexpr int kCols = 32;

// Gives tests the members that only the measurement itself reads.
class OpenMeasurement : public GcpsMeasurementAMP {
public:
    // The method comes back as a plain number, so a test casts the enum value to std::uint32_t
    // before comparing.
    std::uint32_t method() const { return calibrationMethod; }
    const std::shared_ptr<ImageSet>& processedSet() const { return imageSet; }
};

// Members are built in the order they are declared: the logger exists before the measurement and
// outlives it, and the measurement is destroyed before the folder that holds its files. GoogleTest
// builds a new fixture for each test and parameter, so no calibration setting carries over.
class MeasurementTest : public ::testing::Test {
protected:
    // The rigs' calibration of each source kind, written into the test folder; the measurement
    // is set to load it.
    enum class Source { Yaml, Tdf, MultiTdf, StoredTexts };

    // Writes the calibration and points the measurement at it without loading it; that is left to
    // initialize. The two single-temperature sources use just rigs[0] and leave the method as it
    // was, so the list must not be empty. The two multi-temperature sources use the whole list and
    // choose their method by name.
    void useSource(Source source, const std::vector<SyntheticRig>& rigs)
    {
        // The names are fixed, so a second call in the same test overwrites the first calibration
        // instead of adding another file.
        const std::string yaml = folder.file("calib.yml");
        const std::string tdf = folder.file("calib.tdf");
        switch (source) {
        case Source::Yaml:
            rigs[0].writeYaml(yaml);
            measurement.setCalibrationFile(yaml);
            return;
        case Source::Tdf: {
            // The file object closes the TDF when this case returns. That is early enough because
            // setting the file name does not need the finished contents; they are read later, in
            // initialize.
            netCDF::NcFile file(tdf, netCDF::NcFile::replace);
            rigs[0].writeCalibrationGroup(file);
            measurement.setCalibrationFile(tdf);
            return;
        }
        case Source::MultiTdf: {
            netCDF::NcFile file(tdf, netCDF::NcFile::replace);
            Testing::writeMultiTemperatureGroup(file, rigs);
            measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
            measurement.setCalibrationFile(tdf);
            return;
        }
        // This source writes no file at all. The index text and the YAML texts are made from the
        // same rigs in the same order, so each index entry has its text.
        case Source::StoredTexts: {
            std::vector<std::string> texts;
            for (const auto& rig : rigs)
                texts.push_back(rig.yamlText());
            measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
            measurement.setCalibrationInfo(Testing::calibrationIndexText(rigs));
            measurement.setCalibrationFiles(texts);
            return;
        }
        }
    }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    OpenMeasurement measurement;
};

class EverySource : public MeasurementTest, public testing::WithParamInterface<int> {
protected:
    // The test parameter is the enum's number: 0 is Yaml and 3 is StoredTexts. Reordering the enum
    // changes which source a parameter stands for.
    Source source() const { return Source(GetParam()); }
};

// The tables are built for the images the measurement runs at: a calibration for another
// camera is refused before anything is allocated for it, from any source; one for the images'
// camera gives tables of their size.
TEST_P(EverySource, CalibrationForAnotherCameraIsRefusedBeforeAnythingIsAllocated)
{
    // Both rigs have a camera of 48 rows by 64 columns, twice the image size in each direction.
    // Two temperatures give the multi-temperature sources a real set, while the single sources
    // read the first rig.
    std::vector<SyntheticRig> rigs{SyntheticRig::atTemperature(20.0, 2 * kRows, 2 * kCols),
        SyntheticRig::atTemperature(30.0, 2 * kRows, 2 * kCols)};
    for (auto& rig : rigs) {
        rig.projector.width = 64;
        rig.projector.height = 48;
    }
    useSource(source(), rigs);
    // The counter is read after the calibration has been written, so arrays made while preparing
    // the source do not count. What remains is the work of initialize up to its refusal.
    const std::uint64_t before = Parallel::arraysCreated();
    // The text gives width before height: the camera is 64x48 and the images are 32x24.
    Testing::expectThrowWithText<RuntimeException>([&] { measurement.initialize(kRows, kCols); },
        "The calibration is for a camera of " + std::to_string(2 * kCols) + "x" + std::to_string(2 * kRows)
            + " pixels, but the images have " + std::to_string(kCols) + "x" + std::to_string(kRows) + " pixels.");
    EXPECT_EQ(Parallel::arraysCreated(), before);

    // Each rig is replaced by one of the same temperature whose camera fits the images. The lambda
    // finishes before the assignment, so it still reads the old rig's temperature and projector.
    for (auto& rig : rigs)
        rig = [&] {
            SyntheticRig fitting = SyntheticRig::atTemperature(rig.temperature, kRows, kCols);
            fitting.projector = rig.projector;
            return fitting;
        }();
    useSource(source(), rigs);
    // This is the same measurement that has just refused a calibration, so the refusal must leave
    // it able to load and prepare another one.
    measurement.initialize(kRows, kCols);
    const auto data = measurement.calibrationData();
    // Gathers the calibrations from either kind of result, so one check serves the four sources.
    // The cast that does not fit gives null and adds nothing; a multi-temperature set adds its
    // members one by one.
    std::vector<const ProjectorCameraCalibrationAMP*> prepared;
    if (const auto* single = dynamic_cast<const ProjectorCameraCalibrationAMP*>(data.get()))
        prepared.push_back(single);
    if (const auto* set = dynamic_cast<const ProjectorCameraCalibrationMultiTempAMP*>(data.get()))
        for (const auto& member : set->calibrations())
            prepared.push_back(member.get());
    // Without this the loop below could run zero times and the test would pass having checked no
    // table.
    ASSERT_FALSE(prepared.empty());
    for (const auto* calibration : prepared) {
        ASSERT_TRUE(calibration->cameraUndistortionTable());
        // For these images the extent is 24 x 32 x 2, rows first, with two values for each pixel.
        EXPECT_EQ(calibration->cameraUndistortionTable()->getExtent(), Parallel::Extent<3>(kRows, kCols, 2));
    }
}

std::string sourceName(const testing::TestParamInfo<int>& info)
{
    // The names stand in the order of the Source enum and are indexed by the parameter without a
    // range check, so a new source needs an entry here as well as a wider range below.
    const char* const names[] = {"Yaml", "Tdf", "MultiTdf", "StoredTexts"};
    return names[info.param];
}

// The end of Range is excluded, so the parameters are 0, 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Sources, EverySource, testing::Range(0, 4), sourceName);

// The method is chosen by its setting name in any case; other names, also longer ones and the
// name in the error text, change nothing.
TEST_F(MeasurementTest, MethodNamesChooseTheMethodIgnoringCase)
{
    using M = GcpsMeasurement::CalibrationMethod;
    struct Case {
        const char* name;
        M before;
        M after;
    };
    // For a name that is not recognised, before equals after, and for a recognised one they
    // differ, so both a missed change and an unwanted one are seen. "ProjectorCameraX" starts from
    // the multi-temperature method because matching just the beginning of the name would switch it
    // to the single one.
    const Case cases[] = {
        {"ProjectorCamera", M::ProjectorCameraMultiTemp, M::ProjectorCamera},
        {"PROJECTORCAMERA", M::ProjectorCameraMultiTemp, M::ProjectorCamera},
        {"projectorcameramultitemp", M::ProjectorCamera, M::ProjectorCameraMultiTemp},
        {"ProjectorCameraMultiTemp", M::ProjectorCamera, M::ProjectorCameraMultiTemp},
        {"ProjectorCameraMultiTempX", M::ProjectorCamera, M::ProjectorCamera},
        {"ProjectorCameraX", M::ProjectorCameraMultiTemp, M::ProjectorCameraMultiTemp},
        {"ProjectorCam", M::ProjectorCameraMultiTemp, M::ProjectorCameraMultiTemp},
        {"Polynomial", M::ProjectorCameraMultiTemp, M::ProjectorCameraMultiTemp},
        {"", M::ProjectorCamera, M::ProjectorCamera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.name + "'");
        OpenMeasurement m;
        // The starting method is set through the same setter with its exact name, so these two
        // spellings have to work before the other rows mean anything.
        m.setCalibrationMethodName(c.before == M::ProjectorCamera ? "ProjectorCamera" : "ProjectorCameraMultiTemp");
        m.setCalibrationMethodName(c.name);
        EXPECT_EQ(m.method(), std::uint32_t(c.after));
        // The debug message is expected for unrecognised names too: it reports the name that was
        // passed, not the method that results.
        EXPECT_TRUE(logger.contains(Log::Level::Debug, std::string("Calibration method set to ") + c.name));
    }
}

// Where each method loads its calibration from: a single-temperature calibration from the file,
// as TDF when its name ends in ".tdf" in any case, else as YAML; a multi-temperature set from
// the stored texts when there are both an index and texts, else from a TDF file, else nothing.
TEST_F(MeasurementTest, CalibrationSourcesAreChosenByMethodNameAndStoredTexts)
{
    const SyntheticRig rig = SyntheticRig::standard(kRows, kCols);
    std::vector<SyntheticRig> rigs;
    for (const double t : {20.0, 30.0, 40.0}) {
        rigs.push_back(SyntheticRig::atTemperature(t, kRows, kCols));
        rigs.back().projector.width = 64;
        rigs.back().projector.height = 48;
    }
    // One name ends in the extension in capitals and must be read as TDF. The next has ".tdf" in
    // the middle but ends in ".yml" and must be read as YAML, so a search for the extension
    // anywhere in the name would fail.
    const std::string upperTdf = folder.file("calib.TDF");
    const std::string yamlWithTdf = folder.file("calib.tdf.yml");
    const std::string multiTdf = folder.file("multi.tdf");
    rig.writeYaml(yamlWithTdf);
    {
        // The enclosing block closes the file, so its contents are complete before a case loads
        // it.
        netCDF::NcFile file(upperTdf, netCDF::NcFile::replace);
        rig.writeCalibrationGroup(file);
    }
    {
        netCDF::NcFile file(multiTdf, netCDF::NcFile::replace);
        Testing::writeMultiTemperatureGroup(file, rigs);
    }
    // Two stored texts, where the file holds three members.
    std::vector<std::string> texts{rigs[0].yamlText(), rigs[2].yamlText()};
    // The index must describe the same two rigs as the texts. A loaded set of 2 members therefore
    // came from the texts and one of 3 from the file.
    const std::vector<SyntheticRig> stored{rigs[0], rigs[2]};
    const std::string index = Testing::calibrationIndexText(stored);

    // A row with an error expects loadCalibration to throw, and its members value is then not
    // looked at. A row with neither a message nor an error is judged by its member count alone.
    struct Case {
        const char* name;
        const char* method;
        std::string file;
        std::string index;
        std::vector<std::string> texts;
        // The line that names the source, or the error.
        std::string said;
        std::string error;
        // Members of a multi-temperature set; -1 for a single calibration.
        int members;
    };
    // The stored-texts row names an absent file, so it passes only if that file is not needed. The
    // missing "absent.nc" also lacks the ending, yet the expected text reports that it does not
    // exist: that reason comes before the one about the name. With no source at all, the
    // multi-temperature method succeeds and gives an empty set.
    const std::vector<Case> cases = {
        {"TdfInUpperCase", "ProjectorCamera", upperTdf, "", {},
            "Loading calibration file in TDF format from: " + upperTdf, "", -1},
        {"TdfYmlIsYaml", "ProjectorCamera", yamlWithTdf, "", {},
            "Loading calibration file in YAML format from: " + yamlWithTdf, "", -1},
        {"SingleIgnoresStoredTexts", "ProjectorCamera", yamlWithTdf, index, texts,
            "Loading calibration file in YAML format from: " + yamlWithTdf, "", -1},
        {"SingleWithoutFile", "ProjectorCamera", "", index, texts, "", "No calibration file specified", 0},
        {"StoredTextsBeforeTheFile", "ProjectorCameraMultiTemp", folder.file("absent.tdf"), index, texts,
            "Setting up multi-temperature calibration with info from in-memory YAML stream", "", 2},
        {"IndexWithoutTextsUsesTheFile", "ProjectorCameraMultiTemp", multiTdf, index, {},
            "Loading calibration file in TDF format from: " + multiTdf, "", 3},
        {"TextsWithoutIndexUseTheFile", "ProjectorCameraMultiTemp", multiTdf, "", texts,
            "Loading calibration file in TDF format from: " + multiTdf, "", 3},
        {"MultiFromYaml", "ProjectorCameraMultiTemp", yamlWithTdf, "", {}, "",
            "Calibration data for multi-temperature calibration needs to be in TDF format: " + yamlWithTdf
                + ": its name does not end in \".tdf\"",
            0},
        {"MultiFromAFolder", "ProjectorCameraMultiTemp", folder.path().string(), "", {}, "",
            "Calibration data for multi-temperature calibration needs to be in TDF format: " + folder.path().string()
                + ": it is a folder, not a file",
            0},
        {"MultiFromAMissingFile", "ProjectorCameraMultiTemp", folder.file("absent.nc"), "", {}, "",
            "Calibration data for multi-temperature calibration needs to be in TDF format: " + folder.file("absent.nc")
                + ": the file does not exist",
            0},
        {"MultiFromNothing", "ProjectorCameraMultiTemp", "", "", {}, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows expect the same message as the row before, so the earlier records must go or
        // they would satisfy the later row.
        logger.clear();
        OpenMeasurement m;
        m.setCalibrationMethodName(c.method);
        m.setCalibrationFile(c.file);
        m.setCalibrationInfo(c.index);
        m.setCalibrationFiles(c.texts);
        if (!c.error.empty()) {
            Testing::expectThrowWithText<RuntimeException>([&] { m.loadCalibration(); }, c.error);
            // A failed load leaves no calibration behind, not even a partly filled one.
            EXPECT_FALSE(m.calibrationData());
            continue;
        }
        m.loadCalibration();
        const auto records = logger.records();
        if (!c.said.empty()) {
            // The whole message has to match, including the path at its end.
            EXPECT_TRUE(
                std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.message == c.said; }));
        }
        const auto data = m.calibrationData();
        if (c.members < 0) {
            const auto* single = dynamic_cast<const ProjectorCameraCalibrationAMP*>(data.get());
            ASSERT_TRUE(single);
            EXPECT_EQ(single->cameraCalibration()->width(), kCols);
        } else {
            // The set must exist even when it has no members, so a null result does not pass for
            // an empty one.
            const auto* set = dynamic_cast<const ProjectorCameraCalibrationMultiTempAMP*>(data.get());
            ASSERT_TRUE(set);
            EXPECT_EQ(set->calibrations().size(), std::size_t(c.members));
        }
    }
}

// The host measurement path, with the decoder's own pattern count: a colour set is decoded as
// the grey set OpenCV's conversion makes of it, in a grey copy of the same size and count, and
// its first image keeps its three channels (blue, green, red) for the points' colours.
class HostMeasurement : public MeasurementTest {
protected:
    // Normalized Gray code takes two reference images and one for each bit, so the count is 2 + 6
    // + 5 = 13, the number of images made here. Changing the bits or steps means changing that
    // number here and in both set builders. The fixed seed gives the same random images in each
    // run.
    HostMeasurement()
    {
        GcpsConfiguration configuration;
        configuration.setGrayCodeType(GrayCodeType::Normalized);
        configuration.setGrayCodeBits(6);
        configuration.setPhaseShiftSteps(5);
        configuration.setSpikeRemovalEnabled(false);
        host.setConfiguration(configuration);
        cv::RNG random(7);
        for (int k = 0; k < 13; ++k) {
            // The image is declared inside the loop because push_back shares its pixels; one image
            // reused across the loop would leave thirteen entries with the contents of the last
            // fill.
            cv::Mat image(kRows, kCols, CV_8UC3);
            // The upper bound is excluded, so the values cover 0 to 255.
            random.fill(image, cv::RNG::UNIFORM, 0, 256);
            colours.push_back(image);
        }
    }

    // The pixels are copied into a new set on each call, so processing a set cannot change the
    // colours the tests compare with later.
    std::shared_ptr<ImageSet> colourSet() const
    {
        auto set = std::make_shared<ImageSet>(13, kCols, kRows, ImageType::COLOR);
        for (int k = 0; k < 13; ++k)
            colours[std::size_t(k)].copyTo(set->images[std::size_t(k)]);
        return set;
    }

    // Converts the same images in the same order as colourSet, so entry k of both sets shows the
    // same pattern.
    std::shared_ptr<ImageSet> greySet() const
    {
        auto set = std::make_shared<ImageSet>(13, kCols, kRows, ImageType::GRAY);
        for (int k = 0; k < 13; ++k)
            cv::cvtColor(colours[std::size_t(k)], set->images[std::size_t(k)], cv::COLOR_BGR2GRAY);
        return set;
    }

    // Derives from the base measurement and not from GcpsMeasurementAMP, so these tests run the
    // host path.
    class OpenHost : public GcpsMeasurement {
    public:
        const std::shared_ptr<ImageSet>& processedSet() const { return imageSet; }
    };

    std::vector<cv::Mat> colours;
    OpenHost host;
};

TEST_F(HostMeasurement, ColourSetsAreDecodedAsTheirGreyConversion)
{
    // The clone keeps this result apart from whatever the second run writes.
    const PointCloud fromColour = host.processImagesRaw(colourSet()).clone();
    ASSERT_TRUE(host.processedSet());
    EXPECT_EQ(host.processedSet()->type, ImageType::GRAY);
    ASSERT_EQ(host.processedSet()->images.size(), 13u);
    EXPECT_EQ(host.processedSet()->images[0].size(), cv::Size(kCols, kRows));
    EXPECT_EQ(host.processedSet()->images[0].type(), CV_8UC1);
    EXPECT_TRUE(logger.contains(Log::Level::Debug, "Received color images. Converting to monochrome"));

    const PointCloud fromGrey = host.processImagesRaw(greySet());
    ASSERT_EQ(fromColour.size(), fromGrey.size());
    for (std::size_t i = 0; i < fromColour.size(); ++i) {
        // Points are stored row by row: with 32 columns, index 37 is row 1, column 5.
        const int r = int(i) / kCols, c = int(i) % kCols;
        // Exact equality is right here because both runs decode the same grey bytes. It also fails
        // if a value is NaN.
        EXPECT_EQ(fromColour(i).z, fromGrey(i).z) << i;
        EXPECT_EQ(fromColour(i).contrast, fromGrey(i).contrast) << i;
        const cv::Vec3b bgr = colours[0].at<cv::Vec3b>(r, c);
        EXPECT_EQ(fromColour(i).blue(), bgr[0]) << i;
        EXPECT_EQ(fromColour(i).green(), bgr[1]) << i;
        EXPECT_EQ(fromColour(i).red(), bgr[2]) << i;
    }
}

// The host processImages needs a calibration and converts the raw decode, keeping its contrast
// and colour; processImagesRaw needs none.
TEST_F(HostMeasurement, ProcessImagesCalibratesWhatProcessImagesRawDecodes)
{
    // The grey set itself is valid, as the raw decode just below shows, so the missing calibration
    // is what causes the exception.
    Testing::expectThrowWithText<LogicException>(
        [&] { host.processImages(greySet()); }, "Attempted to process images when no calibration method has been set.");
    const PointCloud raw = host.processImagesRaw(greySet()).clone();
    // Before calibration x and y are the pixel's own column and row: index 32 + 5 lies in row 1,
    // column 5.
    EXPECT_FLOAT_EQ(raw(kCols + 5).x, 5.0f);
    EXPECT_FLOAT_EQ(raw(kCols + 5).y, 1.0f);

    SyntheticRig::standard(kRows, kCols).writeYaml(folder.file("calib.yml"));
    host.setCalibrationFile(folder.file("calib.yml"));
    host.loadCalibration();
    const PointCloud points = host.processImages(greySet());

    // The same conversion of the raw codes by the calibration itself, the code taken from z.
    PointCloud expected = raw.clone();
    // The raw x is just the pixel's column, so the code has to be put there before the calibration
    // converts the cloud.
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected(i).x = expected(i).z;
    auto calibration = std::dynamic_pointer_cast<GcpsCalibration>(host.calibrationData());
    ASSERT_TRUE(calibration);
    // The results are read back through expected below, so the calibration must work on this
    // cloud's own points; handing it a clone would leave expected unconverted.
    calibration->setPointCloud(expected);
    calibration->computePoints();
    ASSERT_EQ(points.size(), raw.size());
    // Counts the points whose z is finite and differs from the raw code. The comparison accepts
    // NaN against NaN, so without this count a conversion that gave nothing but NaN would pass.
    std::size_t triangulated = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points(i).contrast, raw(i).contrast) << i;
        EXPECT_EQ(points(i).rgba, raw(i).rgba) << i;
        // NaN does not equal itself, so points that are invalid in both clouds need the second
        // half of the condition.
        const bool same = (points(i).z == expected(i).z) || (std::isnan(points(i).z) && std::isnan(expected(i).z));
        EXPECT_TRUE(same) << i;
        triangulated += std::isfinite(points(i).z) && points(i).z != raw(i).z;
    }
    EXPECT_GT(triangulated, 0u);
}

} // namespace
} // namespace Talvo
