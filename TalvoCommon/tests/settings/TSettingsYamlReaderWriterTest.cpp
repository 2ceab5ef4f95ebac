/*
 * Checks the translation between YAML descriptions and settings trees in both directions. Reading
 * runs from a text or fixture through readDescription to a tree, which describe flattens into one
 * line per node for comparison with an expected list. An entry the reader rejects is left out with
 * a warning while its siblings are kept, whereas syntax errors and files that cannot be opened
 * throw. Writing runs from a tree through writeText, and the round-trip tests feed that text back
 * into the reader.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/TSettingsYamlReaderWriter.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/TemporaryFolder.h>

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Talvo;
using Talvo::SettingsTest::describe;
using Talvo::SettingsTest::fixturePath;
using Talvo::SettingsTest::readDescription;
using Talvo::SettingsTest::readFixture;
using Talvo::Testing::CapturingLogger;

namespace {

// Lines in the form that describe returns: the path below the root, the type, the quoted value
// unless it is a group, the word list if there is one, the visibility as v0, v1 or v2, and the
// description. The root itself has no line. The order matters, since the lists are compared as
// vectors: Saturated stands before Reflection, so sorting the keys by name would fail the tests.
const std::vector<std::string> PublicTree{
    "Bidirectional bool '0' v0 Enable or disable the use of bi-directional patterns (requires twice as many "
    "patterns as well as increased exposure time)",
    "Filters group v0 Toggle on or off various filters",
    "Filters/Contrast group v0 Discard points with low contrast values",
    "Filters/Outlier group v0 Outlier filter based on connected components",
    "Filters/Outlier/Enabled bool '1' v0 Enable or disable the outlier filter",
    "Filters/Saturated group v0 Discard pixels that are saturated in the image",
    "Filters/Saturated/Enabled bool '1' v0 Enable or disable the saturation filter",
    "Filters/Reflection group v0 Detect and remove points likely to arise from reflections (useful for shiny "
    "materials)",
    "Filters/Reflection/Enabled bool '0' v0 Enable or disable the reflection filter. Note that this filter is "
    "computationally intensive and may affect the frame rate",
};

// A group without entries, such as Lens, still has its line, and an empty string value is kept as
// ''. Word lists keep an order of their own, independent of the value: Raw is the value of
// ColorMode but the last of its three words.
const std::vector<std::string> ExpertTree{
    "Measurement group v0 Todo",
    "Measurement/CalibrationFile string '' v0 Calibration file, in yaml format.",
    "Measurement/ApplyCalibration bool '1' v2 Apply calibration to measurements. Always do this except when "
    "calibrating the system.",
    "Measurement/AdvancedPattern string 'Diamond' [Diamond,Plain,ErrorCorrecting,Inverse] v0 Extended selection "
    "for patterns",
    "Measurement/InversePatterns bool '0' v0 Enable or disable the use of inverse patterns (requires twice as many "
    "patterns)",
    "Camera group v0 Todo",
    "Camera/Driver string 'ToshibaTeli' [ToshibaTeli,IDS,PtGrey,NetCDF] v0 Name of camera driver",
    "Camera/MeasurementFile string '' v1 NetCDF file to grab images from (for simulated cameras)",
    "Camera/BayerLayout string 'BGGR' [GRBG,RGGB,BGGR,GBRG] v1 Layout of the Bayer color filter array on the "
    "camera in use",
    "Camera/ColorMode string 'Raw' [Gray,Color,Raw] v1 Image color mode for camera",
    "Camera/TriggerType string 'Hardware' [Hardware,Software,NoTrigger] v2 Set the trigger mode of the camera",
    "Camera/TriggerPolarity string 'FallingEdge' [RisingEdge,FallingEdge] v2 Set the trigger polarity of the "
    "camera (rising edge or falling edge)",
    "Camera/SaveImages bool '0' v2 Store raw image data for each measurement",
    "Camera/SaveChildMeasurements bool '0' v2 Store data for all individual child measurements for HDR",
    "Projector group v0 Todo",
    "Projector/ToggleRGB string 'RGB' v2 Toggle individual use of R, G and B led in the projector (set to a "
    "combination of any of the letters R, G and B)",
    "Projector/EnableTemperatureRegulator bool '1' v2 Toggle on or off temperature regulation (i.e. control of "
    "fans)",
    "Projector/MaxLEDCurrents string '90 90 90' v2 Set maximum LED currents (string with 3 values, each 0-255)",
    "Calibration group v0 Todo",
    "Calibration/Method string 'ProjectorCameraMultiTemp' [ProjectorCamera,Polynomial,ProjectorCameraMultiTemp] "
    "v2 Calibration method",
    "Global group v0 Todo",
    "Global/ProductRevision string 'Rev3' [Rev0,Rev1,Rev2,Rev3] v2 Talvo Camera Product Revision. Used for "
    "prototypes from 2015-16.",
    "Global/Validate bool '0' v2 Each update setting reads setting values from the backend and back into the "
    "settings.",
    "Global/DebugMessages bool '0' v2 Enable or disable the possibility to view debug log messages",
    "Lens group v0 Todo",
};

// Each call makes its own writer, so options set for one text cannot reach the next. The defaults
// give the compact layout with all keys.
std::string writeText(const TSettings& tree, bool compact = true, bool typesAndValuesOnly = false)
{
    TSettingsYamlReaderWriter writer;
    writer.setCompactYamlFormat(compact);
    writer.setWriteTypesAndValuesOnly(typesAndValuesOnly);
    std::ostringstream out;
    writer.write(tree, out);
    return out.str();
}

std::vector<std::string> warnings(const CapturingLogger& log)
{
    std::vector<std::string> texts;
    for (const auto& record : log.records()) {
        // Relies on the levels being ordered by severity, so that records above Warning are kept
        // as well.
        if (record.level >= Log::Level::Warning)
            texts.push_back(record.message);
    }
    return texts;
}

// The reader's own warnings, without those that every exception logs when it is made.
std::vector<std::string> readerWarnings(const CapturingLogger& log)
{
    std::vector<std::string> texts;
    for (const auto& text : warnings(log)) {
        // Searching from position 0 backwards can only match at the start, so a message that holds
        // the phrase further on is kept.
        if (text.rfind("Creating exception with message: ", 0) != 0)
            texts.push_back(text);
    }
    return texts;
}

class DescriptionReader : public ::testing::Test {
protected:
    CapturingLogger log;
};

TEST_F(DescriptionReader, PublicDescriptionGivesTheSettingsTree)
{
    const TSettings tree = readDescription(readFixture("public_settings.yml"));
    EXPECT_EQ(tree.getName(), "Settings");
    EXPECT_TRUE(tree.isGroup());
    EXPECT_EQ(tree.getDescription(), "Settings for a Talvo camera");
    EXPECT_EQ(tree.getKeys(), (std::vector<std::string>{"Bidirectional", "Filters"}));
    EXPECT_EQ(describe(tree), PublicTree);
    // Takes the unfiltered warnings, so an exception that was made and swallowed during the read
    // would fail the test too.
    EXPECT_TRUE(warnings(log).empty());
}

TEST_F(DescriptionReader, ExpertDescriptionGivesTheTemplateTree)
{
    const TSettings tree = readDescription(readFixture("expert_settings.yml"));
    EXPECT_EQ(tree.getName(), "SettingsSettingsInternal");
    EXPECT_EQ(describe(tree), ExpertTree);
    EXPECT_TRUE(warnings(log).empty());
}

// One entry X under a root "Settings" that also holds a valid sibling Keep.
struct EntryCase {
    // Used as the test name suffix, so it must be unique and consist of letters, digits and
    // underscores, as GoogleTest demands.
    std::string name;
    std::string entry; // YAML of X's value, in flow style
    std::string result; // describe() line of X, or empty when X is left out
    std::string warning; // beginning of the logged warning, or empty for none
};

class DescriptionEntry : public ::testing::TestWithParam<EntryCase> {
protected:
    CapturingLogger log;
};

TEST_P(DescriptionEntry, IsReadOrLeftOut)
{
    const EntryCase& c = GetParam();
    // Keep comes after X, so its line in the result proves that the reader goes on after an entry
    // it had to leave out.
    const TSettings tree = readDescription("Settings:\n  X: " + c.entry + "\n  Keep: {type: string, value: k}\n");
    std::vector<std::string> expected;
    if (!c.result.empty())
        expected.push_back(c.result);
    expected.push_back("Keep string 'k' v0 ");
    EXPECT_EQ(describe(tree), expected);

    const auto logged = readerWarnings(log);
    if (c.warning.empty()) {
        // The streamed part is evaluated only when the check fails, so front is not called on an
        // empty vector.
        EXPECT_TRUE(logged.empty()) << logged.front();
    } else {
        // Has to stop the test on a mismatch, because the next line reads the first element.
        ASSERT_EQ(logged.size(), 1u);
        // Only the beginning is compared, so a row that gives just the common prefix leaves the
        // reason open.
        EXPECT_EQ(logged.front().substr(0, c.warning.size()), c.warning) << logged.front();
    }
}

// Common start of the warning for a rejected X. Rows that append more text also fix the reason.
const std::string Failed = "Read yaml node /Settings/X failed with message: ";

// The rows show what is fatal to an entry and what is not. An unknown visibility word silently
// falls back to v0, but a numeric range without its step rejects the whole entry. A bool takes
// words such as yes and off, not the number 1. The types decimal and microseconds yield neither a
// node nor a warning, and for decimal not even a map as description is reported, although a
// description that is no scalar rejects a string entry. An empty map and a missing value both
// count as an unknown type with an empty name.
INSTANTIATE_TEST_SUITE_P(Entries, DescriptionEntry,
    ::testing::Values(
        EntryCase{"VisibilityLower", "{type: string, value: a, visibility: expert}", "X string 'a' v2 ", ""},
        EntryCase{"VisibilityTitle", "{type: string, value: a, visibility: Expert}", "X string 'a' v2 ", ""},
        EntryCase{"VisibilityUpper", "{type: string, value: a, visibility: EXPERT}", "X string 'a' v2 ", ""},
        EntryCase{"VisibilityAdvanced", "{type: string, value: a, visibility: advanced}", "X string 'a' v1 ", ""},
        EntryCase{"VisibilityUnknown", "{type: string, value: a, visibility: Hidden}", "X string 'a' v0 ", ""},
        EntryCase{"IntWithRange", "{type: int, value: 5, range: {min: 0, max: 72, step: 1}}", "X int '5' v0 ", ""},
        EntryCase{"IntRangeWithoutStep", "{type: int, value: 5, range: {min: 0, max: 72}}", "", Failed},
        EntryCase{"IntValueNotANumber", "{type: int, value: abc}", "", Failed},
        EntryCase{"IntWithoutValue", "{type: int}", "", Failed},
        EntryCase{"Double", "{type: double, value: 0.5, unit: mm, range: {min: 0, max: 1, step: 0.1}}",
            "X double '0.5' v0 ", ""},
        EntryCase{"StringWithWords", "{type: string, value: A, range: [A, B]}", "X string 'A' [A,B] v0 ", ""},
        EntryCase{"StringWithNumericRange", "{type: string, value: A, range: {min: 0, max: 1, step: 1}}", "", Failed},
        EntryCase{"StringWithoutValue", "{type: string, description: d}", "", Failed},
        EntryCase{"StringWithNullValue", "{type: string, value: }", "", Failed},
        EntryCase{"EnumBecomesString", "{type: enum, value: B, range: [A, B]}", "X string 'B' [A,B] v0 ", ""},
        EntryCase{"BoolYes", "{type: bool, value: yes}", "X bool '1' v0 ", ""},
        EntryCase{"BoolOff", "{type: bool, value: off}", "X bool '0' v0 ", ""},
        EntryCase{"BoolTrue", "{type: bool, value: true}", "X bool '1' v0 ", ""},
        EntryCase{"BoolNotABoolean", "{type: bool, value: maybe}", "", Failed},
        EntryCase{"BoolNumber", "{type: bool, value: 1}", "", Failed},
        EntryCase{
            "UnknownType", "{type: float, value: 1}", "", Failed + "Yaml node X has unknown type float, ignoring."},
        EntryCase{"NumberTypesMakeNoNode", "{type: decimal, value: 1, description: {a: b}}", "", ""},
        EntryCase{"Microseconds", "{type: microseconds, value: 1}", "", ""},
        EntryCase{"OnlyContainerType", "{type: container}", "X group v0 ", ""},
        EntryCase{"EmptyMap", "{}", "", Failed + "Yaml node X has unknown type , ignoring."},
        EntryCase{"NoValue", "", "", Failed + "Yaml node X has unknown type , ignoring."},
        EntryCase{"PlainScalar", "5", "", Failed},
        EntryCase{"DescriptionNotAScalar", "{type: string, value: a, description: [x]}", "", Failed},
        EntryCase{"GroupWithNonScalarKey", "{type: container, [a]: {type: string, value: a}}", "", Failed}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

TEST_F(DescriptionReader, PlainScalarCarriesTheSubscriptMessage)
{
    readDescription("Settings:\n  X: 5\n  Keep: {type: string, value: k}\n");
    // The PlainScalar row checks only the start of this warning; here the YAML library's own
    // wording must still be found in the last one.
    const auto logged = warnings(log);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("operator[] call on a scalar"), std::string::npos) << logged.back();
}

TEST_F(DescriptionReader, RangesAndUnitsReachTheNode)
{
    TSettings tree
        = readDescription("Settings:\n"
                          "  I: {type: int, value: 5, range: {min: 0, max: 72, step: 2}}\n"
                          "  D: {type: double, value: 25, unit: degC, range: {min: 20, max: 80, step: 0.01}}\n");
    const TIntSetting i = tree["I"].asInt();
    EXPECT_EQ(i.toInt(), 5);
    EXPECT_EQ(i.getMin(), 0);
    EXPECT_EQ(i.getMax(), 72);
    // The step of 2 differs from the int default of 1, so a range lost on the way would show.
    EXPECT_EQ(i.getInc(), 2);
    const TDoubleSetting d = tree["D"].asDouble();
    EXPECT_EQ(d.toDouble(), 25.0);
    EXPECT_EQ(d.getUnit(), "degC");
    EXPECT_EQ(d.getMin(), 20.0);
    EXPECT_EQ(d.getMax(), 80.0);
    EXPECT_EQ(d.getInc(), 0.01);
}

TEST_F(DescriptionReader, DocumentNeedsExactlyOneRoot)
{
    struct Case {
        std::string text;
        std::vector<std::string> warnings;
    };
    const std::string unexpected = "Unexpected yaml content: Requires 1 root node.";
    // Two groups and no group at all both miss the single root. The empty text gives two warnings
    // in this order: the document itself fails as a node without name and type, and then no root
    // is found.
    const std::vector<Case> cases{
        {"A: {type: container}\nB: {type: container}\n", {unexpected}},
        {"description: d\n", {unexpected}},
        {"", {"Read yaml node  failed with message: Yaml node  has unknown type , ignoring.", unexpected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        const TSettings tree = readDescription(c.text);
        // A failed read returns an unnamed null handle instead of throwing, so callers have to ask
        // isNull.
        EXPECT_TRUE(tree.isNull());
        EXPECT_EQ(tree.getName(), "");
        EXPECT_EQ(readerWarnings(log), c.warnings);
    }

    // The description beside Settings is not counted as a root, so exactly one remains. Settings
    // has no type of its own and is read as a group because it holds entries.
    const TSettings tree = readDescription("description: d\nSettings: {A: {type: string, value: a}}\n");
    EXPECT_EQ(tree.getName(), "Settings");
    EXPECT_EQ(tree.getKeys(), std::vector<std::string>{"A"});
}

// Names that cannot be settings paths, and aliases that lead back into their own map: the
// node concerned is left out with the per-node warning and the rest is read.
TEST_F(DescriptionReader, NodesThatCannotBePathsOrLoopAreLeftOut)
{
    const std::string keep = "  Keep: {type: string, value: k}\n";
    const std::string read = "Read yaml node ";
    // Each row lists the lines that must remain and the full warnings in order. A rejected
    // container takes its children with it, as A in the second row shows. Names with '/' are
    // refused because that character separates path levels. An alias stands for the same YAML node
    // as its anchor, so following one inside its own map would not end; the Loop row keeps
    // everything down to Inner and drops only Back.
    const struct {
        std::string text;
        std::vector<std::string> tree;
        std::vector<std::string> warnings;
    } table[] = {
        {"Settings:\n  \"\": {type: string, value: a}\n" + keep, {"Keep string 'k' v0 "},
            {read + "/Settings/ failed with message: Yaml node has an empty name, ignoring."}},
        {"Settings:\n  \"\": {type: container, A: {type: string, value: a}}\n" + keep, {"Keep string 'k' v0 "},
            {read + "/Settings/ failed with message: Yaml node has an empty name, ignoring."}},
        {"Settings:\n  a/b: {type: string, value: a}\n  /: {type: container}\n" + keep, {"Keep string 'k' v0 "},
            {read + "/Settings/a/b failed with message: Yaml node name a/b holds '/', ignoring.",
                read + "/Settings// failed with message: Yaml node name / holds '/', ignoring."}},
        {"Settings: &s {type: container, Self: *s, Keep: {type: string, value: k}}\n", {"Keep string 'k' v0 "},
            {read
                + "/Settings/Self failed with message: Yaml node Self refers back to a node that holds it, ignoring."}},
        {"Settings:\n" + keep + "  Loop: &a {type: container, Inner: {type: container, Back: *a}}\n",
            {"Keep string 'k' v0 ", "Loop group v0 ", "Loop/Inner group v0 "},
            {read
                + "/Settings/Loop/Inner/Back failed with message: Yaml node Back refers back to a node that holds it, "
                  "ignoring."}},
        // An alias to a map that does not hold it is read as a copy.
        {"Settings:\n  A: &a {type: container, X: {type: string, value: x}}\n  B: *a\n",
            {"A group v0 ", "A/X string 'x' v0 ", "B group v0 ", "B/X string 'x' v0 "}, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        log.clear();
        const TSettings tree = readDescription(row.text);
        EXPECT_EQ(tree.getName(), "Settings");
        EXPECT_EQ(describe(tree), row.tree);
        EXPECT_EQ(readerWarnings(log), row.warnings);
    }
}

// Texts that would exhaust the stack or the memory are cut where they pass the limits.
TEST_F(DescriptionReader, AbsurdDepthAndSizeAreCutWithAWarning)
{
    std::string deep = "Settings:\n  Keep: {type: string, value: k}\n  Deep: ";
    // Builds 70 nested containers, Deep being the first, around a string entry at the bottom; the
    // 70 closing braces below must match this count.
    for (int level = 0; level < 70; ++level)
        deep += "{type: container, N: ";
    deep += "{type: string, value: bottom}" + std::string(70, '}') + "\n";
    // The document, Settings and Deep are three of the 64 maps open at once.
    std::vector<std::string> expected{"Keep string 'k' v0 ", "Deep group v0 "};
    std::string path = "Deep";
    // 64 minus the three maps above leaves 61 levels of N. The 62nd would be the 65th open map, so
    // it is the one the warning names, by appending one more /N to the path.
    for (int level = 0; level < 61; ++level) {
        path += "/N";
        expected.push_back(path + " group v0 ");
    }
    const TSettings tree = readDescription(deep);
    EXPECT_EQ(describe(tree), expected);
    // One warning is enough, since the node is dropped together with everything nested in it.
    EXPECT_EQ(readerWarnings(log),
        std::vector<std::string>{"Read yaml node /Settings/" + path
            + "/N failed with message: Yaml node N is nested deeper than 64 levels, ignoring."});

    // Each level names the one below nine times: 9^8 leaves from a few hundred bytes.
    log.clear();
    std::string bomb = "Settings:\n  Keep: {type: string, value: k}\n  L0: &l0 {type: string, value: x}\n";
    for (int level = 1; level <= 8; ++level) {
        bomb += "  L" + std::to_string(level) + ": &l" + std::to_string(level) + " {type: container";
        // Gives each level the nine names a to i, all aliases of the level below: L1 holds nine
        // copies of L0, L2 nine copies of L1 with nine leaves each, and so on.
        for (char name = 'a'; name < 'a' + 9; ++name)
            bomb += std::string(", ") + name + ": *l" + std::to_string(level - 1);
        bomb += "}\n";
    }
    TSettings big = readDescription(bomb);
    const auto lines = describe(big);
    EXPECT_LE(lines.size(), 10000u);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Keep string 'k' v0 ");
    EXPECT_EQ(lines[1], "L0 string 'x' v0 ");
    // Every level below the cut is whole.
    EXPECT_EQ(describe(big["L4"]).size(), 7380u);
    const auto warned = readerWarnings(log);
    ASSERT_FALSE(warned.empty());
    // The log must stay bounded as well: a warning for each dropped node would run into millions.
    EXPECT_LT(warned.size(), 100u);
    for (const auto& text : warned)
        EXPECT_NE(
            text.find("failed with message: Yaml text holds more than 10000 nodes, ignoring node "), std::string::npos)
            << text;
}

TEST_F(DescriptionReader, SyntaxErrorsPassOut)
{
    // The bracket is not closed, so the parser fails on the text as a whole. Its exception reaches
    // the caller instead of becoming a warning about one node.
    EXPECT_THROW(readDescription("Settings: {A: [unclosed\n"), YAML::ParserException);
}

class DescriptionWriter : public ::testing::Test {
protected:
    CapturingLogger log;
};

TEST_F(DescriptionWriter, LeavesAreFlowMapsInTheFixedKeyOrder)
{
    const TSettings tree = readDescription(readFixture("expert_settings.yml"));
    const std::string layout = "BayerLayout: {description: Layout of the Bayer color filter array on the camera in "
                               "use, visibility: Advanced, value: BGGR, type: string, range: [GRBG, RGGB, BGGR, GBRG]}";
    // The line breaks on both sides make sure that the leaf fills a line of its own, indented by
    // four spaces for the second level.
    EXPECT_NE(writeText(tree).find("\n    " + layout + "\n"), std::string::npos) << writeText(tree);
    // With types and values only, the description, the visibility and even the word list disappear
    // from the leaf.
    EXPECT_NE(writeText(tree, true, true).find("\n    BayerLayout: {value: BGGR, type: string}\n"), std::string::npos);
    EXPECT_EQ(writeText(tree).rfind("SettingsSettingsInternal:\n  Measurement:\n    description: Todo\n", 0), 0u);
}

TEST_F(DescriptionWriter, WritesRangesOnlyWhenTheyDifferFromTheDefaults)
{
    TSettings root("Root");
    root.add(TIntSetting("Plain", 3, ""));
    TIntSetting ranged("Ranged", 3, "");
    ranged.setRange(0, 72, 1);
    root.add(ranged);
    TDoubleSetting temperature("MaxTemperature", 60, "");
    temperature.setRange(20, 80, 0.01);
    temperature.setUnit("degC");
    root.add(temperature);
    TDoubleSetting wide("Wide", 1, "");
    // The upper end equals the largest int. It must still be written for a double, with all its
    // digits and without an exponent.
    wide.setRange(0, 2147483647.0, 0.1);
    root.add(wide);
    root.add(TGroupSettings("Empty", ""));
    root.addBool("On", true, "");
    // The lookup adds Hidden to the tree, but it gets no value, and the writer leaves it out
    // although its visibility is set.
    root["Hidden"].setVisibility(EXPERT);

    // Empty descriptions and normal visibility leave no key, the group without entries becomes an
    // empty map, and the bool is written as true although its stored text is 1.
    EXPECT_EQ(writeText(root),
        "Root:\n"
        "  Plain: {value: 3, type: int}\n"
        "  Ranged: {value: 3, type: int, range: {min: 0, max: 72, step: 1}}\n"
        "  MaxTemperature: {value: 60, type: double, range: {min: 20, max: 80, step: 0.01}, "
        "unit: degC}\n"
        "  Wide: {value: 1, type: double, range: {min: 0, max: 2147483647, step: 0.1}}\n"
        "  Empty:\n    {}\n"
        "  On: {value: true, type: bool}");
    // The first 36 characters end right after the key type, which is enough to see that each key
    // has a line of its own when the compact format is off.
    EXPECT_EQ(writeText(root, false, true).substr(0, 36), "Root:\n  Plain:\n    value: 3\n    type");
}

TEST_F(DescriptionWriter, WrittenDescriptionsReadBackToTheSameTree)
{
    for (const std::string name : {"expert_settings.yml", "public_settings.yml"}) {
        SCOPED_TRACE(name);
        const TSettings tree = readDescription(readFixture(name));
        const std::string written = writeText(tree);
        const TSettings again = readDescription(written);
        EXPECT_EQ(again.getName(), tree.getName());
        EXPECT_EQ(describe(again), describe(tree));
        // The lines from describe show neither units nor numeric ranges, so comparing the two
        // texts catches a loss there.
        EXPECT_EQ(writeText(again), written);
    }

    TSettings numbers("N");
    TDoubleSetting gain("Gain", 0.1, "Camera gain level");
    gain.setRange(-6.0, 18.0, 0.1);
    numbers.add(gain);
    TSettings again = readDescription(writeText(numbers));
    const TDoubleSetting read = again["Gain"].asDouble();
    // 0.1 has no exact binary form, so equality holds only if the writer gives enough digits and
    // the reader restores the same double.
    EXPECT_EQ(read.toDouble(), 0.1);
    EXPECT_EQ(read.getMin(), -6.0);
    EXPECT_EQ(read.getInc(), 0.1);
    EXPECT_EQ(read.getDescription(), "Camera gain level");
}

TEST_F(DescriptionWriter, DoublesThatAreNotFiniteReadBack)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    TSettings numbers("N");
    // Only the first element spells out std::pair; the element type deduced from it, a C string
    // and a double, then applies to the other two brace lists.
    for (const auto& [name, value] : {std::pair{"Up", inf}, {"Down", -inf}, {"Nan", std::nan("")}}) {
        TDoubleSetting setting(name, value, "");
        setting.setRange(-inf, inf, 0.5);
        numbers.add(setting);
    }
    const std::string written = writeText(numbers);
    EXPECT_NE(
        written.find("Up: {value: .inf, type: double, range: {min: -.inf, max: .inf, step: 0.5}}"), std::string::npos)
        << written;
    TSettings again = readDescription(written);
    EXPECT_EQ(again.getKeys(), (std::vector<std::string>{"Up", "Down", "Nan"}));
    EXPECT_EQ(again["Up"].asDouble().toDouble(), inf);
    EXPECT_EQ(again["Down"].asDouble().toDouble(), -inf);
    // NaN is unequal to itself, so an equality check would fail here even after a correct read.
    EXPECT_TRUE(std::isnan(again["Nan"].asDouble().toDouble()));
    EXPECT_EQ(again["Up"].asDouble().getMin(), -inf);
    // The text comparison also covers the range ends that are not checked one by one, such as the
    // infinite maximum.
    EXPECT_EQ(writeText(again), written);
    // Texts that earlier versions wrote for them.
    TSettings earlier = readDescription("N: {A: {value: inf, type: double}, B: {value: nan, type: double}, "
                                        "C: {value: -inf, type: double}}");
    EXPECT_EQ(earlier.getKeys(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(earlier["C"].asDouble().toDouble(), -inf);
    // Covers both reads of this test, as the log is not cleared in between.
    EXPECT_TRUE(readerWarnings(log).empty()) << readerWarnings(log).front();
}

class DescriptionFiles : public ::testing::Test {
protected:
    CapturingLogger log;
    Talvo::Testing::TemporaryFolder folder;
    // Members are initialised in declaration order, so folder has to stand before this reference,
    // which is bound to the result of its path function.
    const std::filesystem::path& directory = folder.path();
};

TEST_F(DescriptionFiles, FilesRoundTripAndAReadOnlyFileReads)
{
    TSettingsYamlReaderWriter io;
    const std::string path = (directory / "settings.yml").string();
    io.writeToFile(readDescription(readFixture("public_settings.yml")), path);
    // Replaces all permissions of the file with read access for the owner, so the read below works
    // only if the file is opened without asking for write access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(describe(io.readFromFile(path)), PublicTree);
    // The same object has already written one file and read another, so state left over from those
    // calls would show in this tree.
    EXPECT_EQ(describe(io.readFromFile(fixturePath("expert_settings.yml"))), ExpertTree);
}

TEST_F(DescriptionFiles, FilesThatCannotBeOpenedThrowNamingTheFile)
{
    TSettingsYamlReaderWriter io;
    // The quotes in the file name are there to test how the message marks them: the path is
    // wrapped in quotes and each inner quote gets an & in front.
    const std::string missing = (directory / "missing \"x\".yml").string();
    try {
        io.readFromFile(missing);
        // Without this line a read that does not throw would pass the test unnoticed.
        FAIL() << "no exception";
    } catch (const IOException& error) {
        const std::string quoted = "\"" + (directory / "missing &\"x&\".yml").string() + "\"";
        EXPECT_EQ(std::string(error.what()).rfind("Failed to open " + quoted + " for reading", 0), 0u) << error.what();
    }
    // A directory exists but has no text to read; it must end in the same exception and not pass
    // for an empty document.
    EXPECT_THROW(io.readFromFile(directory.string()), IOException);
    // The writer does not create the missing folder, and a directory as target fails in the same
    // way.
    EXPECT_THROW(io.writeToFile(TSettings("x"), (directory / "no-such-folder" / "x.yml").string()), IOException);
    EXPECT_THROW(io.writeToFile(TSettings("x"), directory.string()), IOException);
}

} // namespace
