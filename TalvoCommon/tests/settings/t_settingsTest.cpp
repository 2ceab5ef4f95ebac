/*
 * Pins down the behaviour of a settings tree whose nodes are handles onto shared data. Tests build
 * small trees by slash-separated paths, then compare the rendered text, the typed reads and the
 * captured log records. Writes store text and the first one fixes a node's type, while conversion
 * problems surface when the text is read. Copies of a handle see the same node, and cloning is
 * what separates them. Several tests also cover lookups and failed calls that still change the
 * tree.
 */
#include <TalvoCommon/t_settings.h>
#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Talvo::t_setting_api;
using Talvo::Testing::CapturingLogger;
namespace Log = Talvo::Log;

namespace {

// Rendering the whole subtree lets one string comparison cover names, types, values and the order
// of keys.
std::string putText(const t_setting_api& node)
{
    std::ostringstream out;
    node.put(out, 0);
    return out.str();
}

class SettingsNode : public ::testing::Test {
protected:
    CapturingLogger log;
};

TEST_F(SettingsNode, CreatingLookupMakesGroupsOnTheWayAndLeavesTheLastNodeUntyped)
{
    t_setting_api root("");
    // A lookup on its own creates both levels. Camera must hold a child and becomes a group, while
    // Gain gets a name and no type until something is written to it.
    root.getChild("Camera/Gain");
    EXPECT_EQ(putText(root),
        "name: \"\"\n"
        "type: group\n"
        "children:\n"
        "  Camera:\n"
        "    name: Camera\n"
        "    type: group\n"
        "    children:\n"
        "      Gain:\n"
        "        name: Gain");
    EXPECT_EQ(root.getKeys(), std::vector<std::string>{"Camera"});
    // Gain is in the tree, as the text above shows, but an untyped node is not listed as a key and
    // does not count as present.
    EXPECT_TRUE(root.getChild("Camera").getKeys().empty());
    EXPECT_FALSE(root.has("Camera/Gain"));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsNode, PathsAreSplitAtEverySlashKeepingEmptySegments)
{
    struct Case {
        std::string path;
        std::string tree;
    };
    // A slash always separates two segments, even when one is empty. "a//b" gives a, "" and b, so
    // a group with an empty name sits in the middle; "/a" starts with such a group, and "a/" puts
    // the value in a leaf with an empty name.
    const std::vector<Case> cases{
        {"a//b",
            "name: r\ntype: group\nchildren:\n  a:\n    name: a\n    type: group\n    children:\n"
            "      \"\":\n        name: \"\"\n        type: group\n        children:\n"
            "          b:\n            name: b\n            type: int\n            value: 1"},
        {"/a",
            "name: r\ntype: group\nchildren:\n  \"\":\n    name: \"\"\n    type: group\n    children:\n"
            "      a:\n        name: a\n        type: int\n        value: 1"},
        {"a/",
            "name: r\ntype: group\nchildren:\n  a:\n    name: a\n    type: group\n    children:\n"
            "      \"\":\n        name: \"\"\n        type: int\n        value: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        t_setting_api root("r");
        EXPECT_TRUE(root.getChild(c.path).setInt(1));
        EXPECT_EQ(putText(root), c.tree);
        EXPECT_EQ(root.getChild(c.path).toInt(), 1);
        EXPECT_TRUE(std::as_const(root).has(c.path));
    }
}

TEST_F(SettingsNode, EmptyPathNamesTheNodeItself)
{
    // An empty path has no segments at all, unlike "/a", whose first segment is empty. The write
    // therefore lands on root itself and makes it a string node.
    t_setting_api root("root");
    EXPECT_TRUE(root.getChild("").setString("x"));
    EXPECT_EQ(root.getType(), "string");
    EXPECT_EQ(root.toString(), "x");
    EXPECT_TRUE(std::as_const(root).has(""));
}

TEST_F(SettingsNode, ReadOnlyLookupCreatesOnlyBelowAnExistingFirstChild)
{
    t_setting_api root("root");
    root.addGroup("Camera", "");
    const std::string before = putText(root);

    // When the first segment does not exist the lookup stops there, so the rendered tree stays the
    // same even for a two-level path.
    EXPECT_FALSE(root.has("Missing"));
    EXPECT_FALSE(root.has("Missing/Deeper"));
    EXPECT_EQ(putText(root), before);

    // Camera exists, so the rest of the path is looked up by creating it. The answer is still
    // false because the new Gain node has no type, yet the tree has changed. The inequality must
    // be checked before the getChild call below, which would create Gain by itself.
    EXPECT_FALSE(root.has("Camera/Gain"));
    EXPECT_NE(putText(root), before);
    EXPECT_EQ(putText(root.getChild("Camera/Gain")), "name: Gain");
}

TEST_F(SettingsNode, TypedAddWritesKeysInFirstWriteOrder)
{
    t_setting_api root("root");
    root.addInt("A", 5, "five");
    root.addInt("B", -3, "");
    EXPECT_EQ(putText(root.getChild("A")), "name: A\ntype: int\ndescription: five\nvalue: 5");
    EXPECT_EQ(putText(root.getChild("B")), "name: B\ntype: int\nvalue: -3");

    // An existing description stays when the add gives none; the kind of the first add stays.
    root.addString("A", "text", "");
    // Writing does not check the text against the type, so an int node can hold "text"; a numeric
    // read is where the conversion would fail.
    EXPECT_EQ(putText(root.getChild("A")), "name: A\ntype: int\ndescription: five\nvalue: text");
}

TEST_F(SettingsNode, AddingALeafAtAGroupStoresNoValue)
{
    t_setting_api root("root");
    root.addGroup("G", "");
    // The description is written although the value is refused, so a rejected add still leaves a
    // trace on the group. The warning shows the node as name/type=value.
    root.addInt("G", 7, "desc");
    EXPECT_EQ(root.getChild("G").getType(), "group");
    EXPECT_EQ(root.getChild("G").getDescription(), "desc");
    EXPECT_TRUE(log.contains(Log::Level::Warning, "Attempt to set value G/group=7 not allowed"));
    EXPECT_EQ(root.getChild("G").toString(), "");
}

TEST_F(SettingsNode, DoublesAreStoredWithSeventeenSignificantDigits)
{
    struct Case {
        double value;
        std::string text;
    };
    // Seventeen significant digits are enough to restore any finite double exactly, at the price
    // of texts such as 0.10000000000000001 for 0.1. Values with a short exact form, such as 2.5,
    // stay short.
    const std::vector<Case> cases{
        {0.1, "0.10000000000000001"},
        {2.5, "2.5"},
        {8333, "8333"},
        {1e20, "1e+20"},
        {-1.0 / 3.0, "-0.33333333333333331"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        t_setting_api node("x");
        ASSERT_TRUE(node.setDouble(c.value));
        EXPECT_EQ(node.toString(), c.text);
        // NaN never compares equal to itself, so it needs its own check.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(node.toDouble()));
        else
            EXPECT_EQ(node.toDouble(), c.value);
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsNode, BoolAndIntWritesUseDecimalTexts)
{
    t_setting_api node("b");
    EXPECT_TRUE(node.setBool(true));
    EXPECT_EQ(node.toString(), "1");
    EXPECT_TRUE(node.setBool(false));
    EXPECT_EQ(node.toString(), "0");

    t_setting_api number("i");
    // The smallest int has no positive counterpart, so a conversion that negates first would
    // overflow here.
    EXPECT_TRUE(number.setInt(std::numeric_limits<int>::min()));
    EXPECT_EQ(number.toString(), "-2147483648");

    // A leaf of another kind keeps its type and takes the text.
    t_setting_api text("s");
    text.setString("abc");
    EXPECT_TRUE(text.setInt(5));
    EXPECT_EQ(text.getType(), "string");
    EXPECT_EQ(text.toString(), "5");
}

// Reads of a stored text through a node of the given type.
struct ReadCase {
    // Type given to the node before the text is stored; it decides which texts are accepted.
    std::string type;
    std::string text;
    char reader; // 'b' toBool, 'i' toInt, 'd' toDouble, 's' toString
    // Result written as text, so that one field serves all four readers. For a failing read this
    // is the default, "0".
    std::string expected;
    // True when the read must log an error and a warning; otherwise it must log nothing.
    bool fails;
};

class SettingsNodeRead : public ::testing::TestWithParam<ReadCase> {
protected:
    CapturingLogger log;
};

TEST_P(SettingsNodeRead, ConvertsOrLogsAndGivesTheDefault)
{
    const ReadCase& c = GetParam();
    t_setting_api node("x");
    // The type has to be set first, because storing a string on an untyped node would turn it into
    // a string node. With the type in place, setString changes the text and leaves the type alone.
    ASSERT_TRUE(node.morphToType(c.type));
    ASSERT_TRUE(node.setString(c.text));
    // Drops anything logged during setup, so the counts below belong to the read alone.
    log.clear();

    std::string result;
    // Default as it appears in the log messages: "0" for bool, int and double reads, and empty for
    // toString.
    std::string defval = "0";
    switch (c.reader) {
    case 'b':
        result = node.toBool() ? "1" : "0";
        break;
    case 'i':
        result = std::to_string(node.toInt());
        break;
    case 'd': {
        std::ostringstream text;
        // Default stream formatting gives the short texts used in the table, such as "2.25",
        // "-inf" and "nan".
        text << node.toDouble();
        result = text.str();
        break;
    }
    default:
        result = node.toString();
        defval.clear();
    }
    EXPECT_EQ(result, c.expected);
    // A failed read logs twice: first the conversion error, then a warning that names the node.
    // Reading "3.5" as int gives "Could not convert '3.5', using defval '0'", followed by "Failed
    // to get value x/int=3.5, using defval = 0".
    if (c.fails) {
        const auto records = log.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, Log::Level::Error);
        EXPECT_EQ(records[0].message, "Could not convert '" + c.text + "', using defval '" + defval + "'");
        EXPECT_EQ(records[1].level, Log::Level::Warning);
        EXPECT_EQ(records[1].message, "Failed to get value x/" + c.type + "=" + c.text + ", using defval = " + defval);
    } else {
        EXPECT_TRUE(log.records().empty());
    }
}

// The node type matters as much as the reader. "true" on a bool node reads as 1 through toBool and
// toInt, and even toString returns "1". On a string node toString keeps "true" and toBool fails.
// 3000000000 fails because it is above 2147483647.
INSTANTIATE_TEST_SUITE_P(Texts, SettingsNodeRead,
    ::testing::Values(
        // ints: optional sign and digits within the 32-bit range
        ReadCase{"int", "+5", 'i', "5", false}, ReadCase{"int", "-17", 'i', "-17", false},
        ReadCase{"int", "3.5", 'i', "0", true}, ReadCase{"int", "3000000000", 'i', "0", true},
        ReadCase{"int", " 5", 'i', "0", true}, ReadCase{"int", "1e3", 'i', "0", true},
        // bools: 0 and 1 with sign or leading zeros
        ReadCase{"bool", "+1", 'b', "1", false}, ReadCase{"bool", "001", 'b', "1", false},
        ReadCase{"bool", "-0", 'b', "0", false}, ReadCase{"bool", "-1", 'b', "0", true},
        ReadCase{"bool", "yes", 'b', "0", true}, ReadCase{"bool", "True", 'b', "0", true},
        // exactly "true" and "false" read as 1 and 0 on bool nodes only
        ReadCase{"bool", "true", 'b', "1", false}, ReadCase{"bool", "true", 's', "1", false},
        ReadCase{"bool", "true", 'i', "1", false}, ReadCase{"bool", "false", 'd', "0", false},
        ReadCase{"string", "true", 'b', "0", true}, ReadCase{"string", "true", 's', "true", false},
        // doubles: decimal numbers, inf, infinity and nan in any case
        ReadCase{"double", "2.25", 'd', "2.25", false}, ReadCase{"double", "-Infinity", 'd', "-inf", false},
        ReadCase{"double", "NaN", 'd', "nan", false}, ReadCase{"double", "1e", 'd', "0", true},
        ReadCase{"double", "1e+", 'd', "0", true}, ReadCase{"double", "1,5", 'd', "0", true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        // Test names must be unique and may not contain characters such as "+" or a space, so the
        // text is left out and the index tells cases apart; the first one is int_i_0.
        return info.param.type + "_" + std::string(1, info.param.reader) + "_" + std::to_string(info.index);
    });

TEST_F(SettingsNode, NodesWithoutValueReadAsDefaultsSilently)
{
    t_setting_api group("g");
    group.addGroup("child", "");
    t_setting_api untyped("u");
    // Having no value is not a conversion failure, so groups and untyped nodes give the defaults
    // without the two log records a bad text causes.
    for (const auto& node : {group, untyped}) {
        EXPECT_FALSE(node.toBool());
        EXPECT_EQ(node.toInt(), 0);
        EXPECT_EQ(node.toDouble(), 0.0);
        EXPECT_EQ(node.toString(), "");
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsNode, TypeChangesOnlyFromNull)
{
    t_setting_api number("n");
    number.morphToType("int");
    // Asking for the type a node already has succeeds, so repeating the call is harmless; a
    // different type is refused and the node stays as it was.
    EXPECT_TRUE(number.morphToType("int"));
    EXPECT_FALSE(number.morphToType("string"));
    EXPECT_EQ(number.getType(), "int");

    t_setting_api odd("odd");
    EXPECT_TRUE(odd.morphToType("float")); // any text may be stored on a null node
    log.clear();
    // An unknown type text is stored but reads back as "null" with a warning. The node therefore
    // still counts as untyped and can become an int afterwards.
    EXPECT_EQ(odd.getType(), "null");
    EXPECT_TRUE(log.contains(Log::Level::Warning, "invalid type (float) for setting (odd)"));
    EXPECT_TRUE(odd.morphToType("int"));
    EXPECT_EQ(odd.getType(), "int");
}

TEST_F(SettingsNode, SetValueCopiesTextOnlyBetweenMatchingNames)
{
    t_setting_api source("Gain");
    source.setString("5");
    t_setting_api other("Other");
    // The names differ, so the call is refused before the target takes over a type.
    EXPECT_FALSE(other.setValue(source));
    EXPECT_TRUE(log.contains(Log::Level::Warning, "Tried to assign setting Gain to setting Other"));
    EXPECT_EQ(other.getType(), "null");

    t_setting_api target("Gain");
    target.setInt(1);
    // A typed target takes the text and keeps its own type: the string "5" ends up in an int node.
    EXPECT_TRUE(target.setValue(source));
    EXPECT_EQ(target.toString(), "5");
    EXPECT_EQ(target.getType(), "int");

    t_setting_api nameless("");
    nameless.setDouble(2.5);
    // A source without a name passes the name check. The target is still untyped here, so it takes
    // the source's type as well as its text.
    EXPECT_TRUE(other.setValue(nameless));
    EXPECT_EQ(other.getType(), "double");
    EXPECT_EQ(other.toString(), "2.5");

    t_setting_api group("");
    group.addGroup("x", "");
    t_setting_api fresh("fresh");
    // The call returns false because a group has no value to copy, but the untyped target has
    // already become a group by then.
    EXPECT_FALSE(fresh.setValue(group));
    EXPECT_EQ(fresh.getType(), "group");
}

TEST_F(SettingsNode, AddSharesTheNodeAndCloneDoesNot)
{
    t_setting_api root("root");
    t_setting_api leaf("Leaf");
    leaf.setInt(1);
    t_setting_api added = root.add(leaf);
    // The write comes after the add and is still visible through root, because the tree holds the
    // node itself. The handle returned by add refers to that same node.
    leaf.setInt(2);
    EXPECT_EQ(root.getChild("Leaf").toInt(), 2);
    added.setInt(3);
    EXPECT_EQ(leaf.toInt(), 3);

    t_setting_api copy("Copy");
    copy.setInt(1);
    // Cloning before the add cuts the link, so the later write of 2 does not reach the tree.
    root.add(copy.clone());
    copy.setInt(2);
    EXPECT_EQ(root.getChild("Copy").toInt(), 1);

    // Adding under an existing key replaces the child for every handle on it.
    t_setting_api oldChild = root.getChild("Copy");
    t_setting_api replacement("Copy");
    replacement.setString("new");
    root.add(replacement);
    EXPECT_EQ(oldChild.toString(), "new");
    // The replaced key keeps its place and is not listed twice.
    EXPECT_EQ(root.getKeys(), (std::vector<std::string>{"Leaf", "Copy"}));
}

TEST_F(SettingsNode, AssignmentGivesTheTargetNodeTheSourceContent)
{
    t_setting_api root("root");
    t_setting_api inTree = root.addInt("A", 1, "");
    t_setting_api other = inTree; // a second handle on the same node
    t_setting_api source("A");
    source.setString("text");

    // Assigning to an existing handle changes the node behind it instead of pointing the handle
    // elsewhere. The second handle and the tree therefore both see the new text and type.
    inTree = source;
    EXPECT_EQ(other.toString(), "text");
    EXPECT_EQ(root.getChild("A").getType(), "string");

    // Moves share like copies: the source keeps its node.
    t_setting_api moved(std::move(source));
    EXPECT_EQ(source.toString(), "text");
    EXPECT_EQ(moved.toString(), "text");
}

TEST_F(SettingsNode, RemoveTakesAKeyAndClearKeepsTheType)
{
    t_setting_api root("root");
    root.addInt("a/b", 1, "");
    root.addInt("c", 2, "");
    t_setting_api removed = root.getChild("c");

    // The argument is taken as one key of root and not as a path, so "a/b" matches nothing and a
    // stays. An unknown key is ignored in the same way.
    root.remove("a/b");
    EXPECT_EQ(root.getKeys(), (std::vector<std::string>{"a", "c"}));
    root.remove("c");
    root.remove("missing");
    EXPECT_EQ(root.getKeys(), std::vector<std::string>{"a"});
    // Removal detaches the node from the tree, but a handle taken earlier keeps it alive and
    // readable.
    EXPECT_EQ(removed.toInt(), 2);

    root.clear();
    EXPECT_TRUE(root.getKeys().empty());
    EXPECT_EQ(root.getType(), "group");
    EXPECT_EQ(putText(root), "name: root\ntype: group");
}

TEST_F(SettingsNode, CloneSharesNothing)
{
    t_setting_api root("root");
    root.addInt("A/B", 1, "d");
    t_setting_api copy = root.clone();
    // Nested nodes are copied too: a write below the clone's group leaves the original at 1, and a
    // key added to the clone does not appear in the original.
    copy.getChild("A/B").setInt(2);
    copy.addInt("C", 3, "");
    EXPECT_EQ(root.getChild("A/B").toInt(), 1);
    EXPECT_EQ(root.getKeys(), std::vector<std::string>{"A"});
    EXPECT_EQ(copy.getChild("A/B").getDescription(), "d");
}

TEST_F(SettingsNode, RangesHaveDefaultsAndSixteenDigitTexts)
{
    t_setting_api node("x");
    // Without a stored range the limits are those of a 32-bit int, with a step of 1.
    EXPECT_EQ(node.getMin(), -2147483648.0);
    EXPECT_EQ(node.getMax(), 2147483647.0);
    EXPECT_EQ(node.getInc(), 1.0);
    EXPECT_TRUE(node.getStringRange().empty());

    node.setScalarRange(0, 1, 0.01);
    EXPECT_EQ(putText(node), "name: x\nrange:\n  min: 0\n  max: 1\n  inc: 0.01");
    EXPECT_EQ(node.getInc(), 0.01);
    EXPECT_TRUE(node.getStringRange().empty());

    node.setScalarRange(1.0 / 3.0, 100000, -std::numeric_limits<double>::infinity());
    // Range numbers have sixteen significant digits, one fewer than values, so 1/3 ends after
    // sixteen threes. Infinity is written in the YAML form "-.inf", where a value would read
    // "-inf".
    EXPECT_EQ(putText(node), "name: x\nrange:\n  min: 0.3333333333333333\n  max: 100000\n  inc: -.inf");
    EXPECT_EQ(node.getInc(), -std::numeric_limits<double>::infinity());

    // A node has one range, either scalar or a list of strings. Setting the list discards the
    // scalar limits, which is why getMin falls back to its default below.
    node.setStringRange({"A", "B"});
    EXPECT_EQ(putText(node), "name: x\nrange: [A, B]");
    EXPECT_EQ(node.getStringRange(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(node.getMin(), -2147483648.0);
}

TEST_F(SettingsNode, AttributesHaveDefaultsWhenAbsent)
{
    t_setting_api node;
    EXPECT_EQ(node.getName(), "");
    EXPECT_EQ(node.getType(), "null");
    EXPECT_EQ(node.getDescription(), "");
    EXPECT_EQ(node.getUnit(), "");
    EXPECT_EQ(node.getVisibility(), 0);

    // The copy is taken while the node is still empty, which shows that handles are linked from
    // the start and not just after a first write.
    t_setting_api copy = node; // the first write is seen by every handle
    node.setName("n");
    node.setUnit("mm");
    node.setVisibility(7);
    EXPECT_EQ(copy.getName(), "n");
    EXPECT_EQ(copy.getUnit(), "mm");
    EXPECT_EQ(copy.getVisibility(), 7);
}

} // namespace
