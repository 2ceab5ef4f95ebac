/*
 * Loads a multi-temperature calibration set from an index text plus one calibration text per
 * member, and checks what is accepted and how bad input is refused. The refusal cases are
 * parameters: each builds an index, loads it beside texts made from synthetic rigs, then compares
 * the chain of nested exceptions and the members left in the set. A plain fixture test loads a
 * valid index, compares the members with their rigs, and loads again into the same set with one
 * text broken.
 */
#include "ProjectorCameraCalibrationMultiTempAMP.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Talvo;
using Talvo::GcpsTesting::rigsAt;
using Talvo::GcpsTesting::textsOf;
using Talvo::Testing::thrownChain;

namespace {

class StoredCalibrationTexts : public GcpsTesting::LoggedTest {
protected:
    // The logger sits in the base class, so it is constructed before the set and destroyed after
    // it, and can catch what the set logs in between.
    ProjectorCameraCalibrationMultiTempAMP set;
};

struct IndexCase {
    const char* name;
    // A function, so the index text is built inside the running test and not while the parameter
    // list is put together.
    std::function<std::string()> index;
    // The number of texts handed over, independent of the count and the names that the index
    // states.
    int calibrationTexts;
    // The causes nested in "Failed to deserialize YAML data", outermost first.
    std::vector<std::string> causes;
    // Members are added one at a time and not rolled back: a bad second temperature leaves 1, a
    // bad third leaves 2. Mismatched counts are found before the first member is added and leave
    // 0.
    std::size_t membersLeft;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class StoredIndex : public StoredCalibrationTexts, public testing::WithParamInterface<IndexCase> {};

TEST_P(StoredIndex, IsRefusedWithTheReason)
{
    const IndexCase& c = GetParam();
    std::vector<std::string> texts = textsOf(rigsAt({20.0, 30.0, 40.0}));
    // Starts from three texts, so 2 drops the one for 40.0; a number above 3 would repeat the last
    // text.
    texts.resize(std::size_t(c.calibrationTexts), texts.back());
    const auto chain = thrownChain<RuntimeException>([&] { set.loadFromYaml(c.index(), texts); });
    // Fatal on a short chain, because the loop reads chain[i + 1]. A longer chain passes, so a
    // case may leave out deeper causes.
    ASSERT_GE(chain.size(), 1u + c.causes.size());
    EXPECT_EQ(chain[0], "Failed to deserialize YAML data");
    // rfind with position 0 can match only at the start, so each cause is compared as a prefix and
    // may end in further detail.
    for (std::size_t i = 0; i < c.causes.size(); ++i)
        EXPECT_EQ(chain[i + 1].rfind(c.causes[i], 0), 0u) << chain[i + 1];
    EXPECT_EQ(set.calibrations().size(), c.membersLeft);
}

// Lists are split at every single space: "20  30 40" gives 20, an empty item, 30 and 40, hence 4
// found. A missing count reads as 0, while a missing temperature list still yields one item, hence
// 1 found and 0 expected.
INSTANTIATE_TEST_SUITE_P(Indexes, StoredIndex,
    testing::Values(IndexCase{"TwoTemperaturesForThree",
                        [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 30"); }, 3,
                        {"Unexpected number of temperatures (found: 2, expected:3)"}, 0},
        IndexCase{"NoCountAndNoTemperatures",
            [] { return std::string("%YAML:1.0\n---\ncalibration_files: \"a.yml\"\n"); }, 1,
            {"Unexpected number of temperatures (found: 1, expected:0)"}, 0},
        IndexCase{"DoubleSpaceAddsAnItem",
            [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20  30 40"); }, 3,
            {"Unexpected number of temperatures (found: 4, expected:3)"}, 0},
        IndexCase{"FewerTextsThanNames",
            [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 30 40"); }, 2,
            {"Unexpected number of calibration files (found: 2, expected:3)"}, 0},
        IndexCase{"FewerNamesThanTexts", [] { return Testing::calibrationIndexText(3, "a.yml b.yml", "20 30 40"); }, 3,
            {"Unexpected number of calibration files (found: 3, expected:3)"}, 0},
        IndexCase{"ExponentWithoutDigits",
            [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 2e 40"); }, 3,
            {"Invalid calibration temperature '2e'"}, 1},
        IndexCase{"TrailingSign", [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 30 30+"); }, 3,
            {"Invalid calibration temperature '30+'"}, 2},
        IndexCase{"NotANumber", [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "nan 30 40"); }, 3,
            {"Invalid calibration temperature 'nan'"}, 0},
        // Finite as doubles, infinite as the floats the selection compares.
        IndexCase{"BeyondSinglePrecision",
            [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 1e39 40"); }, 3,
            {"Invalid calibration temperature '1e39'"}, 1},
        IndexCase{"BeyondSinglePrecisionBelow",
            [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "-1e39 30 40"); }, 3,
            {"Invalid calibration temperature '-1e39'"}, 0},
        IndexCase{"JustBeyondTheLargestFloat",
            [] { return Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 30 3.5e38"); }, 3,
            {"Invalid calibration temperature '3.5e38'"}, 2},
        IndexCase{"WithoutHeader",
            [] {
                const std::string text = Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 30 40");
                // Drops everything through the "---" line, whose four characters include the line
                // break, so that the entries remain without the YAML header.
                return text.substr(text.find("---\n") + 4);
            },
            3, {"Could not read YAML from memory stream"}, 0},
        IndexCase{"FractionalCount",
            [] {
                std::string text = Testing::calibrationIndexText(3, "a.yml b.yml c.yml", "20 30 40");
                // The 20 is the length of "calibration_count: 3", so exactly that entry is
                // swapped. Were it written differently, replace would throw on the failed find
                // instead of testing an unchanged index.
                return text.replace(text.find("calibration_count: 3"), 20, "calibration_count: 2.5");
            },
            3, {"The entry 'calibration_count' of the calibration index is not a whole number within the 32-bit range"},
            0}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

TEST_F(StoredCalibrationTexts, StoredTextsGiveMembersInOrderWithSinglePrecisionTemperatures)
{
    auto rigs = rigsAt({20.1, 30.5, 40.0});
    set.loadFromYaml(Testing::calibrationIndexText(rigs), textsOf(rigs));
    ASSERT_EQ(set.calibrations().size(), 3u);
    // 20.1 has no exact binary form, so equality with double(20.1f) shows that the value went
    // through a float; 30.5 is exact in both types.
    EXPECT_EQ(set.calibrations()[0]->temperature(), double(20.1f));
    EXPECT_EQ(set.calibrations()[1]->temperature(), 30.5);
    for (std::size_t i = 0; i < 3; ++i)
        GcpsTesting::expectRig(*set.calibrations()[i], rigs[i]);
    EXPECT_TRUE(logger.contains(
        Log::Level::Debug, "Found YAML item: 'calib_1.yml'. Adding to multi-temperature calibration set"));

    // A broken calibration text is reported with its reader's error; the members before it stay.
    std::vector<std::string> texts = textsOf(rigs);
    // Readable YAML in which cam_KK is a plain number, so the failure comes from reading the
    // matrix and not from parsing the text.
    texts[2] = "%YAML:1.0\n---\ncam_KK: 1\n";
    const auto chain
        = thrownChain<RuntimeException>([&] { set.loadFromYaml(Testing::calibrationIndexText(rigs), texts); });
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], "Failed to deserialize YAML data");
    EXPECT_EQ(chain[1], "Error while reading calibration data from memory.");
    EXPECT_EQ(chain[2],
        "The entry 'cam_KK' of calibration text 'calib_2.yml' is not a matrix: it holds no rows, cols, dt "
        "and data");
    // The set held three members before this load, so 2 means the old ones were dropped first and
    // the new members 0 and 1 were kept.
    EXPECT_EQ(set.calibrations().size(), 2u);
}

} // namespace
