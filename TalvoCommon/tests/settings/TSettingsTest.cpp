/*
 * Checks that settings handles are views on shared nodes: copying, rebinding, typed views and
 * adding to a tree keep pointing at the same data, while assignValue and clone copy it. The tests
 * change a node through one handle and read it back through another, as a value, as its stored
 * text or as the layout that putText returns. Refused writes do not throw, apart from a null C
 * string, so they are checked by the old value that stays and, where one is logged, by the
 * captured warning.
 */
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/TSettings.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DecimalCommaLocale.h>

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Talvo;
using Talvo::SettingsTest::putText;
using Talvo::Testing::CapturingLogger;

namespace {

class SettingsHandle : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test starts with its own logger and only
    // loops inside a test have to clear it.
    CapturingLogger log;
};

TEST_F(SettingsHandle, DefaultHandleIsAnUnnamedNullNodeThatLookupsTurnIntoAGroup)
{
    TSettings root;
    EXPECT_EQ(root.getName(), "");
    EXPECT_TRUE(root.isNull());
    EXPECT_FALSE(root.isGroup());

    const TSettings b = root["A/B"];
    EXPECT_TRUE(root.isGroup());
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(root.getKeys(), std::vector<std::string>{"A"});
    // B is still a null node without a value, and getKeys of A does not list it.
    EXPECT_TRUE(root["A"].getKeys().empty());
}

TEST_F(SettingsHandle, ConstLookupAddsTheMissingNode)
{
    TSettings root("root");
    const TSettings& view = root;
    // The lookup changes the tree even through a const reference: root becomes a group with an
    // untyped child, so a lookup cannot serve as a test for existence.
    const TSettings missing = view["Missing"];
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(putText(root), "name: root\ntype: group\nchildren:\n  Missing:\n    name: Missing");
}

TEST_F(SettingsHandle, CopiesShareTheNodeAndAssignValueCopiesOnlyText)
{
    TSettings a("x");
    a.setInt(1);
    TSettings b("x");
    b.setInt(2);

    TSettings rebound = a;
    rebound = b; // rebinds the handle; a keeps its value
    rebound.setInt(3);
    EXPECT_EQ(a.toInt(), 1);
    EXPECT_EQ(b.toInt(), 3);

    // Copies the value instead of sharing the node: a takes 3 here, and setting a to 4 afterwards
    // leaves b at 3.
    EXPECT_TRUE(a.assignValue(b));
    EXPECT_EQ(a.toInt(), 3);
    a.setInt(4);
    EXPECT_EQ(b.toInt(), 3);

    TSettings other("y");
    // The names differ, y against x, so nothing is assigned; a and b above are both named x.
    EXPECT_FALSE(other.assignValue(b));
    EXPECT_TRUE(log.contains(Log::Level::Warning, "Tried to assign setting x to setting y"));
}

TEST_F(SettingsHandle, ValueAssignmentStoresTexts)
{
    struct Case {
        std::string name;
        std::function<void(TSettings&)> assign;
        std::string type;
        std::string text;
    };
    // The node has no type before the assignment and takes it from the operand. The C string row
    // matters because a pointer converts to bool by a standard conversion, which ranks before the
    // user-defined one to std::string. The double is stored with 17 significant digits, enough to
    // read back the same value.
    const std::vector<Case> cases{
        {"bool", [](TSettings& s) { s = true; }, "bool", "1"},
        {"int", [](TSettings& s) { s = -42; }, "int", "-42"},
        {"double", [](TSettings& s) { s = 0.1; }, "double", "0.10000000000000001"},
        {"c string", [](TSettings& s) { s = "text"; }, "string", "text"},
        {"string", [](TSettings& s) { s = std::string("more"); }, "string", "more"},
        {"uint64", [](TSettings& s) { s = std::uint64_t{2147483647}; }, "int", "2147483647"},
        {"milliseconds", [](TSettings& s) { s = std::chrono::milliseconds(1500); }, "int", "1500"},
        {"negative milliseconds", [](TSettings& s) { s = std::chrono::milliseconds(-5); }, "int", "-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSettings node("n");
        c.assign(node);
        EXPECT_EQ(node.getType(), c.type);
        EXPECT_EQ(node.toString(), c.text);
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsHandle, WideValuesThatDoNotFitAnIntAreRefused)
{
    struct Case {
        std::function<void(TSettings&)> assign;
        std::string value;
    };
    // The values lie outside -2147483648 to 2147483647, two of them by just one. A plain cast
    // would turn 18446744073709551615 into the int -1 instead of refusing it.
    const std::vector<Case> cases{
        {[](TSettings& s) { s = std::uint64_t{3000000000}; }, "3000000000"},
        {[](TSettings& s) { s = std::uint64_t{18446744073709551615u}; }, "18446744073709551615"},
        {[](TSettings& s) { s = std::chrono::milliseconds(2147483648); }, "2147483648"},
        {[](TSettings& s) { s = std::chrono::milliseconds(-2147483649); }, "-2147483649"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Without this the count of two records below would hold for the first row only.
        log.clear();
        TSettings node("n");
        node.setInt(7);
        c.assign(node);
        EXPECT_EQ(node.toString(), "7");
        const auto records = log.records();
        // One refusal logs two records in this order: the failed conversion, then the warning that
        // names node, type and value, such as n/int=3000000000.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message, "Could not convert '" + c.value + "', using defval ''");
        EXPECT_EQ(records[1].level, Log::Level::Warning);
        EXPECT_EQ(records[1].message, "Failed to set value n/int=" + c.value);
    }
}

TEST_F(SettingsHandle, AssigningToAGroupChangesNothing)
{
    TSettings group = TGroupSettings("G", "");
    group = 5;
    EXPECT_TRUE(group.isGroup());
    EXPECT_EQ(group.toString(), "");
    EXPECT_TRUE(log.contains(Log::Level::Warning, "Attempt to set value G/group=5 not allowed"));
    // A null pointer throws even on a group, where an ordinary value only logs a warning. The cast
    // gives it the type const char*, so the C string assignment is chosen.
    EXPECT_THROW(group = static_cast<const char*>(nullptr), ArgumentNullException);
}

TEST_F(SettingsHandle, ViewsShareTheNodeAndKeepItsType)
{
    TSettings node("n");
    node.setString("42");
    TIntSetting view = node.asInt();
    EXPECT_EQ(node.getType(), "string");
    EXPECT_EQ(view.toInt(), 42);
    // The range is stored in the shared node, so a second view taken from node sees the maximum of
    // 72.
    view.setRange(0, 72, 1);
    EXPECT_EQ(node.asInt().getMax(), 72);

    TSettings untyped("u");
    untyped.asDouble().setUnit("mm");
    EXPECT_EQ(untyped.getType(), "double");
    EXPECT_EQ(untyped.asDouble().getUnit(), "mm");
}

TEST_F(SettingsHandle, IntViewReadsRangesTowardZero)
{
    TIntSetting fresh("i");
    // Written as a subtraction because 2147483648 does not fit an int, so the literal would get a
    // wider type before the minus applies.
    EXPECT_EQ(fresh.getMin(), -2147483647 - 1);
    EXPECT_EQ(fresh.getMax(), 2147483647);
    EXPECT_EQ(fresh.getInc(), 1);

    fresh.setRange(0, 72, 1);
    EXPECT_EQ(fresh.getMin(), 0);
    EXPECT_EQ(fresh.getMax(), 72);
    EXPECT_EQ(fresh.getInc(), 1);

    TDoubleSetting asDouble("d");
    // Read as int, -2.5 becomes -2 and not -3, 1e12 is held at the largest int, and the step 0.5
    // becomes 0, so users of an int view must expect a step of zero.
    asDouble.setRange(-2.5, 1e12, 0.5);
    TIntSetting truncated = asDouble.asInt();
    EXPECT_EQ(truncated.getMin(), -2);
    EXPECT_EQ(truncated.getMax(), 2147483647); // held inside the int range
    EXPECT_EQ(truncated.getInc(), 0);
}

TEST_F(SettingsHandle, ViewConstructorsWriteTheirLayout)
{
    EXPECT_EQ(putText(TBoolSetting("B", true, "")), "name: B\ntype: bool\nvalue: 1\ndescription: \"\"");
    EXPECT_EQ(putText(TIntSetting("I", 3, "d")), "name: I\ntype: int\nvalue: 3\ndescription: d");
    EXPECT_EQ(putText(TDoubleSetting("D", 2.5, "")), "name: D\ntype: double\nvalue: 2.5\ndescription: \"\"");
    EXPECT_EQ(putText(TStringSetting("S", "v", "")), "name: S\ntype: string\nvalue: v\ndescription: \"\"");
    EXPECT_EQ(putText(TGroupSettings("Camera", "")), "name: Camera\ntype: group\ndescription: \"\"");
}

TEST_F(SettingsHandle, EnumerationIndexFollowsTheWordList)
{
    TStringSetting layout("BayerLayout", "GBRG", "");
    layout.setRange({"BGGR", "GBRG", "GRBG", "RGGB"});
    EXPECT_EQ(layout.getEnumValue(), 1);

    // Four words give the indexes 0 to 3; 4 and -1 leave the value alone and log nothing.
    layout.setEnumValue(4);
    layout.setEnumValue(-1);
    EXPECT_EQ(layout.toString(), "GBRG");
    layout.setEnumValue(0);
    EXPECT_EQ(layout.toString(), "BGGR");
    EXPECT_TRUE(log.records().empty());

    // setString stores a word that is not in the list. Only the index lookup fails, because it
    // respects case, and it then returns -1 with a warning.
    layout.setString("bggr");
    EXPECT_EQ(layout.getEnumValue(), -1);
    EXPECT_TRUE(log.contains(Log::Level::Warning, "Failed to _convert s[BayerLayout]=bggr to integer: Out of range"));

    TStringSetting noRange("Free", "x", "");
    EXPECT_EQ(noRange.getEnumValue(), -1);
}

TEST_F(SettingsHandle, AddJoinsAViewToTheTree)
{
    TSettings root("root");
    TStringSetting mode("ColorMode", "Raw", "Image color mode");
    // The tree takes in the node of mode itself, so the later write of Gray through mode shows up
    // under Camera.
    root.add("Camera", mode);
    mode.setString("Gray");
    EXPECT_EQ(root["Camera/ColorMode"].toString(), "Gray");
    EXPECT_TRUE(root.has("Camera/ColorMode"));

    const TSettings copy = root.clone();
    root["Camera/ColorMode"].setString("Color");
    EXPECT_EQ(copy["Camera/ColorMode"].toString(), "Gray");

    root.addDouble("Camera/Gain", 1.5, "");
    root.addBool("Camera/On", true, "");
    EXPECT_EQ(root["Camera"].getKeys(), (std::vector<std::string>{"ColorMode", "Gain", "On"}));
    root["Camera"].remove("Gain");
    EXPECT_FALSE(root.has("Camera/Gain"));
}

TEST_F(SettingsHandle, NumberTextsIgnoreTheProcessLocale)
{
    // With a decimal point locale the checks below would pass without proving anything, so the
    // test skips itself.
    if (!Testing::decimalCommaLocaleActive())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    TDoubleSetting gain("Gain", 0.5, "");
    gain.setRange(-6.5, 18, 0.1);
    EXPECT_EQ(gain.toString(), "0.5");
    EXPECT_EQ(gain.toDouble(), 0.5);
    EXPECT_EQ(gain.getMin(), -6.5);
    EXPECT_EQ(gain.getInc(), 0.1);
    EXPECT_EQ(putText(gain),
        "name: Gain\ntype: double\nvalue: 0.5\ndescription: \"\"\nrange:\n  min: -6.5\n  max: 18\n  inc: 0.1");
    const TSettings read
        = SettingsTest::readDescription("S: {G: {type: double, value: 2.25, range: {min: 0.5, max: 1, step: 0.25}}}");
    EXPECT_EQ(read["G"].toDouble(), 2.25);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsHandle, VisibilityRoundTripsAsEnumeration)
{
    TSettings node("n");
    // A node on which no visibility was set reports NORMAL.
    EXPECT_EQ(node.getVisibility(), NORMAL);
    node.setVisibility(EXPERT);
    EXPECT_EQ(node.getVisibility(), EXPERT);
    node.setDescription("text");
    EXPECT_EQ(node.getDescription(), "text");
}

} // namespace
