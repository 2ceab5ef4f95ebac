/*
 * Checks the copying between typed settings and a TSettings tree in both directions, for whole
 * settings objects and for single leaves. The first test takes the leaf table through a full round
 * trip; the others build small trees by hand to pin down how node type, empty text, unknown words
 * and missing nodes are read. Each test makes its own trees and settings.
 */
#include "settings/LeafTable.h"
#include "settings/SettingsBridge.h"

#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Talvo {
namespace {

class SettingsBridgeTest : public testing::Test {
protected:
    Testing::CapturingLogger log;
};

TEST_F(SettingsBridgeTest, EveryLeafCrossesAsItsTextAndComesBackUnchanged)
{
    Settings changed;
    for (const Testing::LeafRow& leaf : Testing::allLeaves())
        Testing::setLeaf(changed, leaf);

    TSettings tree("Settings");
    copyToTSettings(tree, changed);
    for (const Testing::LeafRow& leaf : Testing::allLeaves()) {
        SCOPED_TRACE(leaf.path);
        // Must come before the lookups below: operator[] creates a missing node, which would hide
        // that the copy left the leaf out.
        ASSERT_TRUE(tree.has(leaf.path));
        EXPECT_EQ(tree[leaf.path].getType(), leaf.isBool ? "bool" : "string");
        // Only bools change their text on the way: a leaf set to "yes" stands in the tree as "1",
        // while "20000" for ExposureTime stays as it is.
        EXPECT_EQ(tree[leaf.path].toString(), leaf.isBool ? (leaf.otherText == "yes" ? "1" : "0") : leaf.otherText);
    }

    Settings back;
    copyFromTSettings(tree, back);
    // Compares the objects as a whole; the loop after it then names the leaf that differs.
    EXPECT_EQ(back, changed);
    for (const Testing::LeafRow& leaf : Testing::allLeaves())
        EXPECT_EQ(Testing::getLeaf(back, leaf), leaf.otherText) << leaf.path;

    // The defaults too, doubles with six decimals.
    TSettings defaults("Settings");
    copyToTSettings(defaults, Settings());
    EXPECT_EQ(defaults["BlueBalance"].toString(), "1.081000");
    EXPECT_EQ(defaults["Filters/Outlier/Enabled"].toString(), "1");
    // Reading the defaults back over changed settings restores every leaf but the two texts
    // whose default is empty: an empty text leaves a leaf as it is.
    Settings fromDefaults = changed;
    // Starts from changed values, so a leaf that the copy skips shows up by still holding its
    // otherText.
    copyFromTSettings(defaults, fromDefaults);
    for (const Testing::LeafRow& leaf : Testing::allLeaves()) {
        const bool emptyByDefault = leaf.path == "Measurement/CalibrationFile" || leaf.path == "Camera/MeasurementFile";
        EXPECT_EQ(
            Testing::getLeaf(fromDefaults, leaf), emptyByDefault ? leaf.otherText : Testing::getLeaf(Settings(), leaf))
            << leaf.path;
    }
}

TEST_F(SettingsBridgeTest, ReadingTakesOnlyOneAsTrueChecksNoRangeAndKeepsLeavesWithoutText)
{
    const struct {
        std::string path;
        bool asBool; // node made with setBool, else with setString
        std::string text;
        std::string expected; // typed text afterwards
    } table[] = {
        {"Bidirectional", true, "1", "yes"},
        {"Bidirectional", true, "true", "yes"},
        {"Bidirectional", true, "0", "no"},
        {"Bidirectional", false, "yes", "yes"}, // a string node: the leaf's own text form
        {"Bidirectional", false, "1", "no"},
        {"Brightness", false, "1.5", "1.500000"},
        {"Iris", false, "100", "100"},
        {"Filters/Contrast/Threshold", false, "", "5.000000"},
        {"Measurement/CalibrationFile", false, "", ""},
    };
    // The tree holds one node and the settings start from their defaults, so an expected text
    // equal to the default, such as 5.000000 for the empty threshold, means the leaf was kept.
    for (const auto& row : table) {
        SCOPED_TRACE(row.path + "=" + row.text);
        TSettings tree("Settings");
        if (row.asBool)
            tree[row.path].setBool(row.text == "1" || row.text == "true");
        else
            tree[row.path].setString(row.text);
        Settings settings;
        copyFromTSettings(tree, settings);
        // Internal paths have a group other than Filters. "Iris" has no slash and
        // "Filters/Contrast/Threshold" starts with Filters, so both are read from Settings;
        // "Measurement/CalibrationFile" is read from SettingsInternal.
        const bool internal = row.path.find('/') != std::string::npos && row.path.rfind("Filters", 0) != 0;
        EXPECT_EQ(
            internal ? settings.getSettingsInternal().getString(row.path) : settings.getString(row.path), row.expected);
    }

    // Bool nodes of other texts read as no.
    for (const std::string text : {"yes", "no", "x"}) {
        TSettings tree("Settings");
        // setBool comes first to make this a bool node; setString then replaces only the text. On
        // a string node "yes" would read as yes. The leaf is on by default, so "no" proves that
        // the text was taken.
        tree["Filters/Outlier/Enabled"].setBool(true);
        tree["Filters/Outlier/Enabled"].setString(text);
        Settings settings;
        copyFromTSettings(tree, settings);
        EXPECT_EQ(settings.getString("Filters/Outlier/Enabled"), "no") << text;
    }
}

// Reading does not roll back. AdvancedPattern is reached first and keeps its new value, "bggr"
// throws at BayerLayout, and MaxIris stays at its default of 72 instead of becoming 10.
TEST_F(SettingsBridgeTest, AnUnknownWordThrowsAfterTheEarlierLeavesChanged)
{
    TSettings tree("Settings");
    tree["Measurement/AdvancedPattern"].setString("Inverse");
    tree["Camera/BayerLayout"].setString("bggr");
    tree["Lens/MaxIris"].setString("10");
    SettingsInternal settings;
    EXPECT_THROW(copyFromTSettings(tree, settings), std::out_of_range);
    EXPECT_EQ(settings.getString("Measurement/AdvancedPattern"), "Inverse");
    EXPECT_EQ(settings.getString("Lens/MaxIris"), "72");
}

TEST_F(SettingsBridgeTest, OneLeafFormsCreateMissingGroupsAndLeaveMissingNodesAlone)
{
    TSettings tree("Settings");
    copyToTSettings(tree, SettingsInternal::Camera::SaveImages(true));
    // Six decimals are written, so 0.1234567 is rounded to 0.123457, and that is also what the
    // leaf gets when it is read back.
    copyToTSettings(tree, SettingsInternal::Camera::Gain(0.1234567));
    EXPECT_EQ(tree["Camera/SaveImages"].getType(), "bool");
    EXPECT_EQ(tree["Camera/SaveImages"].toString(), "1");
    EXPECT_EQ(tree["Camera/Gain"].toString(), "0.123457");

    SettingsInternal::Camera::Gain gain(2.0);
    SettingsInternal::Lens::MaxIris maxIris(5);
    copyFromTSettings(tree, gain);
    copyFromTSettings(tree, maxIris);
    EXPECT_EQ(gain.toString(), "0.123457");
    EXPECT_EQ(maxIris.value(), 5u);
    // Reading a missing node must not create it. This asks with has, because operator[] would add
    // the node itself.
    EXPECT_FALSE(tree.has("Lens/MaxIris"));
}

} // namespace
} // namespace Talvo
