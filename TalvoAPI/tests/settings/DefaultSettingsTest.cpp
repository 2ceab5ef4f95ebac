/*
 * Checks the settings trees the engine starts from and the update masks that changes to them
 * yield. The first test looks at the two trees as built, before typed defaults are merged in. The
 * second sets up a storage as an engine does, then writes typed Settings into a clone of its tree
 * and hands that back; the returned mask tells which kinds of update the change calls for. The
 * storage remembers each update, so the order of the calls matters.
 */
#include "settings/DefaultSettings.h"
#include "settings/LeafTable.h"
#include "settings/SettingsBridge.h"

#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Talvo {
namespace {

// Joins the words a string node allows with commas, in their stored order, so a table row can hold
// them as one text.
std::string words(TSettings node)
{
    std::string text;
    for (const std::string& word : node.asString().getRange())
        text += (text.empty() ? "" : ",") + word;
    return text;
}

TEST(DefaultSettings, TheBuiltTreesHoldTheNodesOfTheirTypesAndNoNumbers)
{
    Testing::CapturingLogger log;
    const TSettings live = Detail::createDefaultSettings();
    const TSettings expert = Detail::createDefaultExpertSettings();
    EXPECT_EQ(live.getName(), "Settings");
    EXPECT_EQ(live.getDescription(), "Settings for a Talvo camera");
    EXPECT_EQ(expert.getName(), "SettingsSettingsInternal");

    const struct {
        const TSettings& tree;
        std::string path, type, text, words;
        SETTING_VISIBILITY visibility;
    } nodes[] = {
        {live, "Bidirectional", "bool", "0", "", SETTING_VISIBILITY(0)},
        {live, "Filters/Contrast", "group", "", "", SETTING_VISIBILITY(0)},
        {live, "Filters/Outlier/Enabled", "bool", "1", "", SETTING_VISIBILITY(0)},
        {live, "Filters/Saturated/Enabled", "bool", "1", "", SETTING_VISIBILITY(0)},
        {live, "Filters/Reflection/Enabled", "bool", "0", "", SETTING_VISIBILITY(0)},
        {expert, "Measurement/CalibrationFile", "string", "", "", SETTING_VISIBILITY(0)},
        {expert, "Measurement/ApplyCalibration", "bool", "1", "", SETTING_VISIBILITY(2)},
        {expert, "Measurement/AdvancedPattern", "string", "Diamond", "Diamond,Plain,ErrorCorrecting,Inverse",
            SETTING_VISIBILITY(0)},
        {expert, "Camera/Driver", "string", "ToshibaTeli", "ToshibaTeli,IDS,PtGrey,NetCDF", SETTING_VISIBILITY(0)},
        {expert, "Camera/MeasurementFile", "string", "", "", SETTING_VISIBILITY(1)},
        {expert, "Camera/BayerLayout", "string", "BGGR", "GRBG,RGGB,BGGR,GBRG", SETTING_VISIBILITY(1)},
        {expert, "Camera/ColorMode", "string", "Raw", "Gray,Color,Raw", SETTING_VISIBILITY(1)},
        {expert, "Camera/TriggerType", "string", "Hardware", "Hardware,Software,NoTrigger", SETTING_VISIBILITY(2)},
        {expert, "Camera/TriggerPolarity", "string", "FallingEdge", "RisingEdge,FallingEdge", SETTING_VISIBILITY(2)},
        {expert, "Camera/SaveChildMeasurements", "bool", "0", "", SETTING_VISIBILITY(2)},
        {expert, "Projector/MaxLEDCurrents", "string", "90 90 90", "", SETTING_VISIBILITY(2)},
        {expert, "Calibration/Method", "string", "ProjectorCameraMultiTemp",
            "ProjectorCamera,Polynomial,ProjectorCameraMultiTemp", SETTING_VISIBILITY(2)},
        {expert, "Global/ProductRevision", "string", "Rev3", "Rev0,Rev1,Rev2,Rev3", SETTING_VISIBILITY(2)},
        {expert, "Lens", "group", "", "", SETTING_VISIBILITY(0)},
    };
    for (const auto& row : nodes) {
        SCOPED_TRACE(row.path);
        ASSERT_TRUE(row.tree.has(row.path));
        const TSettings node = row.tree[row.path];
        EXPECT_EQ(node.getType(), row.type);
        // A group has no value to compare. In the same way, an empty words column means that the
        // range is not checked, not that the node has none.
        if (row.type != "group") {
            EXPECT_EQ(node.toString(), row.text);
        }
        if (!row.words.empty()) {
            EXPECT_EQ(words(node), row.words);
        }
        EXPECT_EQ(node.getVisibility(), row.visibility);
    }
    for (const Testing::LeafRow& leaf : Testing::allLeaves()) {
        // A leaf counts as a number if its text holds nothing but digits and dots; a bool has to
        // be ruled out first, as its text may be a digit too.
        const bool isNumber = !leaf.isBool && leaf.otherText.find_first_not_of("0123456789.") == std::string::npos;
        if (isNumber) {
            EXPECT_FALSE((leaf.internal ? expert : live).has(leaf.path)) << leaf.path;
        }
    }
}

// An engine's storage: the two trees, the typed defaults merged in, then the patterns.
TSettingsStorage engineStorage()
{
    TSettingsStorage storage;
    TSettings live = Detail::createDefaultSettings();
    storage.connectSettings(live);
    storage.initializeExpertSettings(Detail::createDefaultExpertSettings());
    // The defaults go into a clone, which updateSettings then merges into the storage. The result
    // must be 0 because no node has its severity yet: the patterns are applied last, when the
    // merged leaves are in place. EXPECT is used since ASSERT cannot return from a function with a
    // result.
    TSettings update = live.clone();
    copyToTSettings(update, Settings());
    EXPECT_EQ(storage.updateSettings(update), 0);
    Detail::initializeSeverities(storage);
    return storage;
}

std::int32_t maskOfChange(TSettingsStorage& storage, const Settings& changed)
{
    // Writes the whole of changed over a clone of the current tree, so a leaf that an earlier call
    // altered goes back to its default unless changed sets it again. The clone leaves the stored
    // values as they were for updateSettings to compare with.
    TSettings update = storage.settings("").clone();
    copyToTSettings(update, changed);
    return storage.updateSettings(update);
}

TEST(DefaultSettings, EveryLeafYieldsTheMaskOfItsPatternsAndSeveralLeavesTheirUnion)
{
    Testing::CapturingLogger log;
    TSettingsStorage storage = engineStorage();
    for (const Testing::LeafRow& leaf : Testing::allLeaves()) {
        SCOPED_TRACE(leaf.path);
        Settings changed;
        Testing::setLeaf(changed, leaf);
        EXPECT_EQ(maskOfChange(storage, changed), leaf.mask);
        EXPECT_EQ(maskOfChange(storage, changed), 0) << "unchanged the second time";
        // Also resets the storage for the next leaf; otherwise this leaf's change back would be
        // mixed into the next mask.
        EXPECT_EQ(maskOfChange(storage, Settings()), leaf.mask) << "back to the default";
    }

    ASSERT_TRUE(storage.settings("").has("Lens/MaxIris"));
    Settings both;
    both.set(Settings::ExposureTime(std::chrono::microseconds(20000)));
    both.set(Settings::Iris(30));
    // The masks of the two leaves are joined bit by bit: 28 is 4 + 8 + 16. This relies on the loop
    // having left the storage at its defaults.
    EXPECT_EQ(maskOfChange(storage, both), 28);
    EXPECT_TRUE(hasBit(28, UpdateSeverity::Lens));
    EXPECT_FALSE(hasBit(28, UpdateSeverity::System));
}

} // namespace
} // namespace Talvo
