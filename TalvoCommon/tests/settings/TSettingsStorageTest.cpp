/*
 * Checks how TSettingsStorage merges a source tree into a connected live tree and tells what the
 * change affects. In updateSettings, a key missing from the live tree is first copied from the
 * template, or else from the source, and a leaf whose text then differs is overwritten. The masks
 * of the patterns that match a changed leaf's path are ORed into the return value. EngineStorage
 * works on two description files, Storage on small trees built in place. The storage shares the
 * tests' trees, so its changes show in their own live.
 */
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/TSettingsStorage.h>
#include <TalvoTesting/CapturingLogger.h>

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Talvo;
using Talvo::SettingsTest::putText;
using Talvo::SettingsTest::readDescription;
using Talvo::SettingsTest::readFixture;
using Talvo::Testing::CapturingLogger;

namespace {

// The change masks the camera engine defines, in its order.
const std::vector<std::pair<std::string, int>> EnginePatterns{
    {"BlueBalance", 4},
    {"RedBalance", 4},
    {"ExposureTime", 12},
    {"Iris", 16},
    {"Brightness", 8},
    {"Bidirectional", 40},
    {"Filters.*", 32},
    {"Camera/Driver", 65},
    {"Global/ProductRevision", 65},
    {"Calibration/Method", 1},
    {"Measurement/CalibrationFile", 1},
    {"Measurement/AdvancedPattern", 40},
    {"Camera/ColorMode", 1},
    {"Camera/BayerLayout", 1},
    {"Camera/SaveImages", 32},
    {"Measurement.*", 40},
    {"Camera.*", 4},
    {"Projector.*", 8},
};

// Every leaf of the public and the internal settings with its resulting mask.
const std::vector<std::pair<std::string, int>> LeafMasks{
    {"BlueBalance", 4},
    {"RedBalance", 4},
    {"ExposureTime", 12},
    {"Iris", 16},
    {"Brightness", 8},
    {"Bidirectional", 40},
    {"Filters/Contrast/Threshold", 32},
    {"Filters/Outlier/Enabled", 32},
    {"Filters/Outlier/Threshold", 32},
    {"Filters/Saturated/Enabled", 32},
    {"Filters/Reflection/Enabled", 32},
    {"Camera/Driver", 69},
    {"Camera/ColorMode", 5},
    {"Camera/BayerLayout", 5},
    {"Camera/SaveImages", 36},
    {"Camera/Group", 4},
    {"Camera/MeasurementFile", 4},
    {"Camera/BlackLevel", 4},
    {"Camera/Gain", 4},
    {"Camera/Gamma", 4},
    {"Camera/FrameRate", 4},
    {"Camera/PixelClock", 4},
    {"Camera/TriggerType", 4},
    {"Camera/TriggerPolarity", 4},
    {"Camera/SaveChildMeasurements", 4},
    {"Measurement/CalibrationFile", 41},
    {"Measurement/ApplyCalibration", 40},
    {"Measurement/AdvancedPattern", 40},
    {"Measurement/InversePatterns", 40},
    {"Measurement/InvalidateBottom", 40},
    {"Measurement/InvalidateLeft", 40},
    {"Measurement/InvalidateRight", 40},
    {"Measurement/InvalidateTop", 40},
    {"Measurement/MinZ", 40},
    {"Measurement/MaxZ", 40},
    {"Projector/ToggleRGB", 8},
    {"Projector/VirtualTemperature", 8},
    {"Projector/EnableTemperatureRegulator", 8},
    {"Projector/MaxLEDCurrents", 8},
    {"Projector/MaxTemperature", 8},
    {"Calibration/Method", 1},
    {"Global/ProductRevision", 65},
    {"Global/Validate", 0},
    {"Global/DebugMessages", 0},
    {"Lens/MaxIris", 0},
};

// The root name is empty and each leaf is text, whatever type the live tree gives it. Slashes in a
// path make groups.
TSettings sourceWith(const std::vector<std::pair<std::string, std::string>>& leaves)
{
    TSettings source("");
    for (const auto& [path, text] : leaves)
        source.addString(path, text, "");
    return source;
}

// Every node below the given one, found by its stored keys in the node's own YAML form, so
// that keys a path cannot name are listed as they are: "[key][key] type 'value'".
void listInto(const YAML::Node& node, const std::string& path, std::vector<std::string>& lines)
{
    if (!node.IsMap() || !node["children"])
        return;
    const YAML::Node children = node["children"];
    for (const auto& entry : children) {
        // Brackets keep the key "a/b" apart from b inside a: the first is "[a/b]", the second
        // "[a][b]", and an empty key is "[]".
        const std::string childPath = path + "[" + entry.first.as<std::string>() + "]";
        const YAML::Node child = entry.second;
        std::string line = childPath + " " + (child["type"] ? child["type"].as<std::string>() : "null");
        if (child["value"])
            line += " '" + child["value"].as<std::string>() + "'";
        lines.push_back(line);
        listInto(child, childPath, lines);
    }
}

std::vector<std::string> listByKeys(const TSettings& tree)
{
    std::vector<std::string> lines;
    // Goes through put() and a YAML parser rather than path lookups, which would split a key at
    // "/" and could add nodes.
    listInto(YAML::Load(putText(tree)), "", lines);
    return lines;
}

TSettingsStorage storageOn(const TSettings& live)
{
    TSettingsStorage storage;
    // The storage works on the caller's tree, not on a copy, so later updates show in live.
    storage.connectSettings(live);
    return storage;
}

// A storage set up the way the camera engine sets up its own: public tree live, internal
// tree as template, every leaf written once, then the patterns.
class EngineStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        live = readDescription(readFixture("public_settings.yml"));
        expert = readDescription(readFixture("expert_settings.yml"));
        storage.connectSettings(live);
        // The template fills in keys that the live tree lacks, so it has to be known before the
        // first update.
        storage.initializeExpertSettings(expert);
        // Default texts from copies, since lookups add nodes to the trees they search.
        const TSettings liveCopy = live.clone();
        const TSettings expertCopy = expert.clone();
        std::vector<std::pair<std::string, std::string>> initial;
        for (const auto& [path, mask] : LeafMasks) {
            // The public tree wins over the template; leaves in neither, such as ExposureTime,
            // start as "0".
            const TSettings node = liveCopy[path].isNull() ? expertCopy[path] : liveCopy[path];
            initial.emplace_back(path, node.isNull() ? "0" : node.toString());
        }
        // No pattern is defined yet, so writing the leaves cannot set a bit in the result.
        EXPECT_EQ(storage.updateSettings(sourceWith(initial)), 0);
        for (const auto& [pattern, mask] : EnginePatterns)
            storage.defineSeverityForSetting(pattern, mask);
        log.clear();
    }

    // Declared first, so it captures from before the storage exists until after it is gone.
    CapturingLogger log;
    TSettingsStorage storage;
    TSettings live{""};
    TSettings expert{""};
};

TEST_F(EngineStorage, FirstMergeInsertsEveryLeafKeepingTemplateMetadata)
{
    for (const auto& [path, mask] : LeafMasks) {
        SCOPED_TRACE(path);
        // Takes the part before the first "/", or the whole path if there is none. has() comes
        // before the lookup below, which would itself add a missing node.
        EXPECT_TRUE(live.has(path.substr(0, path.find('/'))));
        EXPECT_FALSE(live[path].isNull());
    }
    // The source held plain texts, yet the nodes keep the type, word list and visibility of their
    // description.
    EXPECT_TRUE(live["Bidirectional"].getType() == "bool" && !live["Bidirectional"].toBool());
    EXPECT_TRUE(live["Filters/Outlier/Enabled"].toBool());
    EXPECT_TRUE(live["Measurement/ApplyCalibration"].toBool());
    EXPECT_EQ(
        live["Camera/BayerLayout"].asString().getRange(), (std::vector<std::string>{"GRBG", "RGGB", "BGGR", "GBRG"}));
    EXPECT_EQ(live["Camera/BayerLayout"].getVisibility(), ADVANCED);
    // Number settings are not in either description: they arrive as plain text nodes.
    EXPECT_EQ(live["ExposureTime"].getType(), "string");
    EXPECT_EQ(live["ExposureTime"].getDescription(), "");
}

TEST_F(EngineStorage, EveryLeafYieldsTheMaskOfAllMatchingPatterns)
{
    for (const auto& [path, mask] : LeafMasks) {
        SCOPED_TRACE(path);
        // Several patterns can match one leaf: Camera/Driver matches its own (65) and Camera.*
        // (4), which gives 69; Measurement/CalibrationFile gives 1 | 40 = 41. Lens/MaxIris gives
        // 0, since "Iris" has to match a whole path.
        EXPECT_EQ(storage.updateSettings(sourceWith({{path, "changed"}})), mask);
        // The text is stored as it is even in bool nodes and nodes with a word list.
        EXPECT_EQ(live[path].toString(), "changed");
    }
}

TEST_F(EngineStorage, MasksOfSeveralChangedLeavesAreCombined)
{
    // 12 | 32 = 44, which is 00101100 in the log.
    EXPECT_EQ(storage.updateSettings(sourceWith({{"ExposureTime", "10000"}, {"Filters/Outlier/Enabled", "0"}})), 44);
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Updated settings: Effect is [00101100]"));
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Setting ExposureTime modified, applying change value=10000"));
    // Text written into a bool node leaves its type alone, and "0" reads as false.
    EXPECT_EQ(live["Filters/Outlier/Enabled"].getType(), "bool");
    EXPECT_FALSE(live["Filters/Outlier/Enabled"].toBool());

    // 12 | 16 = 28: the 32 of the earlier update is not carried over.
    EXPECT_EQ(storage.updateSettings(sourceWith({{"ExposureTime", "20000"}, {"Iris", "5"}})), 28);
}

TEST_F(EngineStorage, UnchangedTextsYieldNothingAndWriteNothing)
{
    const TSettings source = sourceWith({{"Camera/Driver", live["Camera/Driver"].toString()}});
    const std::string before = putText(live);
    EXPECT_EQ(storage.updateSettings(source), 0);
    EXPECT_EQ(putText(live), before);
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Updated settings: Effect is [00000000]"));
}

TEST_F(EngineStorage, TextsAreComparedByteForByte)
{
    ASSERT_TRUE(storage.updateSettings(sourceWith({{"Iris", "1"}})) == 16);
    // Equal as numbers, but the texts differ, so it is a change with the mask of Iris.
    EXPECT_EQ(storage.updateSettings(sourceWith({{"Iris", "1.0"}})), 16);
}

TEST_F(EngineStorage, InjectAllExpertSettingsRestoresTemplateTexts)
{
    storage.updateSettings(sourceWith({{"Camera/ColorMode", "Gray"}}));
    live["Lens"].clear();
    live.remove("Global");
    storage.injectAllExpertSettings();
    EXPECT_EQ(live["Camera/ColorMode"].toString(), "Raw");
    // Tested before the lookup below, which could add the group itself.
    EXPECT_TRUE(live.has("Global"));
    EXPECT_TRUE(live["Global/Validate"].getType() == "bool");
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Injecting expert setting: Global "));
}

TEST_F(EngineStorage, SettingsFallsBackToACopyOfTheTemplate)
{
    live.remove("Camera");
    // The live tree has no Camera now, so the value comes from the template.
    TSettings fromTemplate = storage.settings("Camera/ColorMode");
    EXPECT_EQ(fromTemplate.toString(), "Raw");
    // Changes the copy only: the template still gives "Raw" and the live tree gets no value.
    fromTemplate.setString("Gray");
    EXPECT_EQ(expert["Camera/ColorMode"].toString(), "Raw");
    EXPECT_TRUE(live["Camera/ColorMode"].isNull());

    // A path known to neither tree: null nodes in both, groups above them.
    EXPECT_TRUE(storage.settings("Nowhere/Deep").isNull());
    EXPECT_TRUE(live["Nowhere"].isGroup());
    EXPECT_TRUE(expert["Nowhere"].isGroup());

    // The empty path gives the live root itself, not a copy, so the added node shows up in live.
    TSettings root = storage.settings("");
    root.addInt("Added", 1, "");
    EXPECT_EQ(live["Added"].toInt(), 1);
}

class Storage : public ::testing::Test {
protected:
    CapturingLogger log;
};

TEST_F(Storage, MissingKeysAreInjectedFromTheTemplateOrTheSource)
{
    TSettings live("Settings");
    live.addBool("Bidirectional", false, "");
    TSettings expert("Expert");
    TStringSetting mode("ColorMode", "Raw", "Image color mode for camera");
    mode.setRange({"Gray", "Color", "Raw"});
    expert.add("Camera", mode);

    TSettingsStorage storage = storageOn(live);
    storage.initializeExpertSettings(expert);
    storage.defineSeverityForSetting("Camera.*", 4);
    // Custom.* has a mask so that the 0 expected below can only mean that no change was seen.
    storage.defineSeverityForSetting("Custom.*", 2);

    // Inserted from the template, then compared with the template's value in the same pass.
    EXPECT_EQ(storage.updateSettings(sourceWith({{"Camera/ColorMode", "Gray"}})), 4);
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Injecting expert setting: Camera "));
    EXPECT_EQ(live["Camera/ColorMode"].toString(), "Gray");
    EXPECT_EQ(live["Camera/ColorMode"].getDescription(), "Image color mode for camera");
    // Inserting copies the node, so writing "Gray" to the live one leaves the template alone.
    EXPECT_EQ(expert["Camera/ColorMode"].toString(), "Raw");

    // Copied from the source: never reported as a change.
    EXPECT_EQ(storage.updateSettings(sourceWith({{"Custom/Thing", "x"}})), 0);
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Injecting custom setting: Custom "));
    EXPECT_EQ(live["Custom/Thing"].toString(), "x");
}

TEST_F(Storage, PatternsMatchWholePaths)
{
    struct Case {
        std::string pattern;
        std::string path;
        bool matches;
    };
    // The pattern is a regular expression that has to cover the path from end to end: "Iris" does
    // not find Lens/MaxIris, nor "Camera/Driver" the longer Camera/DriverName.
    const std::vector<Case> cases{
        {"Camera.*", "Camera/Gain", true},
        {"Camera.*", "Camera/Driver", true},
        {"Camera.*", "Projector/ToggleRGB", false},
        {"Iris", "Iris", true},
        {"Iris", "Lens/MaxIris", false},
        {"Camera/Driver", "Camera/DriverName", false},
        {"Filters/(Outlier|Saturated)/Enabled", "Filters/Saturated/Enabled", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " " + c.path);
        TSettings live("live");
        // Old and new text differ in each case, so only the pattern decides the result.
        live.addString(c.path, "old", "");
        TSettingsStorage storage = storageOn(live);
        storage.defineSeverityForSetting(c.pattern, 16);
        EXPECT_EQ(storage.updateSettings(sourceWith({{c.path, "new"}})), c.matches ? 16 : 0);
    }
}

TEST_F(Storage, RedefiningAPatternReplacesItsMask)
{
    TSettings live("live");
    live.addString("ExposureTime", "1", "");
    TSettingsStorage storage = storageOn(live);
    storage.defineSeverityForSetting("ExposureTime", 12);
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Severity for setting 'ExposureTime' is [00001100]"));
    // 321 is 101000001 in binary: the log shows the low eight bits, 01000001, while the update
    // returns the whole number. ORing with the earlier 12 would have given 333.
    storage.defineSeverityForSetting("ExposureTime", 65 + 256);
    EXPECT_TRUE(log.contains(Log::Level::Debug, "Severity for setting 'ExposureTime' is [01000001]"));
    EXPECT_EQ(storage.updateSettings(sourceWith({{"ExposureTime", "2"}})), 321);
}

TEST_F(Storage, InvalidPatternsAreRefusedWhenDefined)
{
    TSettings live("live");
    live.addString("Camera/Gain", "1", "");
    TSettingsStorage storage = storageOn(live);
    storage.defineSeverityForSetting("Camera.*", 4);
    // An unclosed bracket, an unclosed group and a repeat with nothing before it.
    for (const std::string pattern : {"Camera[", "(", "*x"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(storage.defineSeverityForSetting(pattern, 1), ArgumentInvalidException);
    }
    // The failed definitions leave the earlier pattern in force: the mask is still 4.
    EXPECT_EQ(storage.updateSettings(sourceWith({{"Camera/Gain", "2"}})), 4);
}

TEST_F(Storage, NullSourceLeavesAreIgnored)
{
    TSettings live("Settings");
    live.addString("A", "1", "");
    TSettingsStorage storage = storageOn(live);
    // The source root is itself a null node and is treated as a leaf. Its name differs from the
    // live root's, which is logged but does not end the update.
    EXPECT_EQ(storage.updateSettings(TSettings("")), 0);
    const auto messages = log.messages();
    const std::vector<std::string> expected{
        "Update setting: name= type=null ",
        "setting update inconsistency:  vs Settings",
        "Setting Settings is null, ignoring set []",
        "Updated settings: Effect is [00000000]",
    };
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(live["A"].toString(), "1");
}

TEST_F(Storage, LeafRootsMergeByTheLeafRule)
{
    TSettings live("Root");
    live.setString("a");
    TSettingsStorage storage = storageOn(live);
    // The path of a root is empty, so the empty pattern is the one that matches a leaf root.
    storage.defineSeverityForSetting("", 2);
    TSettings source("Other");
    source.setString("b");
    EXPECT_EQ(storage.updateSettings(source), 2);
    EXPECT_EQ(live.toString(), "b");
    // Different root names give a warning only; the value is still written.
    EXPECT_TRUE(log.contains(Log::Level::Warning, "setting update inconsistency: Other vs Root"));
}

// The empty key (a//b names it) and keys holding "/" are keys like any other: merged, written
// and reported under their own key, never taken as the node itself or split into a path.
TEST_F(Storage, KeysThatNoPathNamesAreMergedWrittenAndReadAsKeys)
{
    // Makes a fresh tree per call whose keys are "" and "a/b" and, in the group g, "" and "c/".
    // add() with a node takes its name as one key, without splitting it.
    const auto sourceTree
        = [](const std::string& empty, const std::string& slashed, int inner, const std::string& trailing) {
              TGroupSettings root("Settings", "");
              root.add(TStringSetting("", empty, ""));
              root.add(TStringSetting("a/b", slashed, ""));
              TGroupSettings group("g", "");
              group.add(TIntSetting("", inner, ""));
              group.add(TStringSetting("c/", trailing, ""));
              root.add(group);
              return root;
          };
    TSettings live("Settings");
    live.addString("Keep", "k", "");
    // The empty key exists beforehand, so the first update changes it and inserts the other keys.
    live.add(TStringSetting("", "e0", ""));
    TSettingsStorage storage = storageOn(live);
    // A key is appended to its group's path with a "/": the empty key in g is "g/", and "c/" is
    // "g/c/".
    for (const auto& [pattern, mask] :
        std::vector<std::pair<std::string, int>>{{"", 1}, {"a/b", 4}, {"g/", 16}, {"g/c/", 32}})
        storage.defineSeverityForSetting(pattern, mask);

    // Only "" goes from "e0" to "e1" and yields its mask 1; the rest is copied from the source and
    // is no change.
    EXPECT_EQ(storage.updateSettings(sourceTree("e1", "v1", 1, "w1")), 1);
    const std::vector<std::string> merged{"[Keep] string 'k'", "[] string 'e1'", "[a/b] string 'v1'", "[g] group",
        "[g][] int '1'", "[g][c/] string 'w1'"};
    EXPECT_EQ(listByKeys(live), merged);
    // "e1" stays the same, so bit 1 is missing from 4 | 16 | 32 = 52.
    EXPECT_EQ(storage.updateSettings(sourceTree("e1", "v2", 2, "w2")), 4 | 16 | 32);
    const std::vector<std::string> changed{"[Keep] string 'k'", "[] string 'e1'", "[a/b] string 'v2'", "[g] group",
        "[g][] int '2'", "[g][c/] string 'w2'"};
    EXPECT_EQ(listByKeys(live), changed);

    // Written under the same keys, and writing leaves the tree as it was.
    std::ostringstream text;
    TSettingsYamlReaderWriter().write(live, text);
    EXPECT_EQ(listByKeys(live), changed);
    const YAML::Node written = YAML::Load(text.str())["Settings"];
    ASSERT_TRUE(written.IsMap()) << text.str();
    // Keep, "", "a/b" and g: the exact count shows that no key was split into further entries.
    EXPECT_EQ(written.size(), 4u) << text.str();
    const std::pair<YAML::Node, std::string> values[] = {{written["Keep"], "k"}, {written[""], "e1"},
        {written["a/b"], "v2"}, {written["g"][""], "2"}, {written["g"]["c/"], "w2"}};
    for (const auto& [entry, value] : values) {
        ASSERT_TRUE(entry.IsMap()) << text.str();
        EXPECT_EQ(entry["value"].as<std::string>(), value) << text.str();
    }
    EXPECT_EQ(written["g"].size(), 2u) << text.str();

    // The reader takes no node name that a path cannot name: those are left out, one warning
    // each, and the rest reads back.
    log.clear();
    const TSettings read = readDescription(text.str());
    // g stays as an empty group, since its two children have names the reader refuses.
    EXPECT_EQ(SettingsTest::describe(read), (std::vector<std::string>{"Keep string 'k' v0 ", "g group v0 "}));
    for (const std::string path : {"/Settings/", "/Settings/a/b", "/Settings/g/", "/Settings/g/c/"}) {
        bool warned = false;
        for (const auto& message : log.messages())
            warned = warned || message.rfind("Read yaml node " + path + " failed with message: ", 0) == 0;
        EXPECT_TRUE(warned) << path;
    }
}

TEST_F(Storage, CopiesShareTheTreesAndCopyTheTable)
{
    TSettings live("live");
    live.addString("X", "1", "");
    TSettingsStorage original = storageOn(live);
    original.defineSeverityForSetting("X", 8);
    TSettingsStorage copy = original;
    // Redefined after the copy was made: the copy still uses 8, so the table is not shared.
    original.defineSeverityForSetting("X", 1);
    EXPECT_EQ(copy.updateSettings(sourceWith({{"X", "2"}})), 8);
    EXPECT_EQ(original.settings("X").toString(), "2");
}

} // namespace
