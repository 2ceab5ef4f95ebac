/*
 * Checks settings kept as plain text: a StringSetting holds one string, a StringSettings maps
 * names to them. Assigning a number stores its text, and reading a number parses that text again;
 * a failed conversion is logged and gives zero instead of throwing. Copies of both classes refer
 * to the same content, and a lookup by name adds a missing entry. The fixtures capture the log so
 * that tests can check levels and messages.
 */
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/StringSettings.h>
#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Talvo;
using Talvo::Testing::CapturingLogger;

namespace {

class StringSettingTest : public ::testing::Test {
protected:
    CapturingLogger log;
};

TEST_F(StringSettingTest, AssignmentStoresTheTextOfTheValue)
{
    struct Case {
        std::string name;
        // A function per row, since each value has to go through the assignment for its own type.
        std::function<void(StringSetting&)> assign;
        std::string text;
    };
    // Doubles get six decimals, so 1.5 becomes "1.500000" and 1e-7 is lost as "0.000000".
    const std::vector<Case> cases{
        {"int", [](StringSetting& s) { s = 42; }, "42"},
        {"smallest int", [](StringSetting& s) { s = std::numeric_limits<int>::min(); }, "-2147483648"},
        {"double", [](StringSetting& s) { s = 1.5; }, "1.500000"},
        {"small double", [](StringSetting& s) { s = 1e-7; }, "0.000000"},
        {"negative double", [](StringSetting& s) { s = -2.25; }, "-2.250000"},
        {"float", [](StringSetting& s) { s = 1.5f; }, "1.500000"},
        {"true", [](StringSetting& s) { s = true; }, "1"},
        {"false", [](StringSetting& s) { s = false; }, "0"},
        {"text", [](StringSetting& s) { s = "some text"; }, "some text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old text shows up if an assignment does nothing.
        StringSetting setting("old");
        c.assign(setting);
        EXPECT_STREQ(setting.toString(), c.text.c_str());
    }
    EXPECT_STREQ(StringSetting().toString(), "");
}

TEST_F(StringSettingTest, ConversionsFollowLexicalCastOrLogAndGiveZero)
{
    struct Case {
        std::string text;
        char to; // b, i, f, d
        // Compared as double for all four targets; a failed conversion has to give 0.
        double expected;
        bool fails;
    };
    // The stored text of a double, such as "1.500000", cannot be read as int, and 2147483648 is
    // one above the largest 32-bit int. Bool takes forms of 0 and 1, but neither -1 nor words.
    const std::vector<Case> cases{
        {"1", 'b', 1, false},
        {"+1", 'b', 1, false},
        {"001", 'b', 1, false},
        {"0", 'b', 0, false},
        {"-0", 'b', 0, false},
        {"-1", 'b', 0, true},
        {"yes", 'b', 0, true},
        {"", 'b', 0, true},
        {"true", 'b', 0, true},
        {"-7", 'i', -7, false},
        {"+7", 'i', 7, false},
        {"1.500000", 'i', 0, true},
        {"2147483648", 'i', 0, true},
        {"1.500000", 'd', 1.5, false},
        {"1e3", 'd', 1000, false},
        {"-inf", 'd', -INFINITY, false},
        {"2.5x", 'd', 0, true},
        {"0.25", 'f', 0.25, false},
        {"abc", 'f', 0, true},
    };
    const std::map<char, std::string> typeNames{{'b', "bool"}, {'i', "int"}, {'f', "float"}, {'d', "double"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + typeNames.at(c.to));
        // Otherwise the error of an earlier row would count for this one.
        log.clear();
        const StringSetting setting(c.text.c_str());
        double value = 0;
        switch (c.to) {
        case 'b':
            value = setting.toBool();
            break;
        case 'i':
            value = setting.toInt();
            break;
        case 'f':
            value = setting.toFloat();
            break;
        default:
            value = setting.toDouble();
        }
        EXPECT_EQ(value, c.expected);
        if (c.fails) {
            const auto records = log.records();
            // Stops here if there is no record, since the next lines index into the list.
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, Log::Level::Error);
            EXPECT_EQ(records[0].message, "Could not convert '" + c.text + "' to " + typeNames.at(c.to));
        } else {
            EXPECT_TRUE(log.records().empty());
        }
    }
}

TEST_F(StringSettingTest, CopiesShareOneText)
{
    StringSetting first("a");
    StringSetting second = first;
    first = 7;
    EXPECT_STREQ(second.toString(), "7");
    // The cast makes sure that the const char* overload is the one tested.
    EXPECT_THROW(StringSetting(static_cast<const char*>(nullptr)), ArgumentNullException);
    EXPECT_THROW(first = static_cast<const char*>(nullptr), ArgumentNullException);
}

class StringSettingsTest : public ::testing::Test {
protected:
    CapturingLogger log;
};

TEST_F(StringSettingsTest, LookupsInsertAndKeysAreInByteOrder)
{
    StringSettings settings;
    settings["b"] = 1;
    settings["a"] = 2;
    settings["B"] = 3;
    // Byte order puts upper case first: B is 0x42, a is 0x61.
    EXPECT_EQ(settings.keys(), (std::vector<std::string>{"B", "a", "b"}));

    // Even a lookup through a const reference inserts the name with an empty text.
    const StringSettings& constView = settings;
    EXPECT_STREQ(constView["missing"].toString(), "");
    EXPECT_TRUE(settings.has("missing"));

    StringSettings shared = settings;
    shared["a"] = "changed";
    EXPECT_STREQ(settings["a"].toString(), "changed");
    EXPECT_THROW(settings[nullptr], ArgumentNullException);
}

TEST_F(StringSettingsTest, PopRemoveAndClear)
{
    StringSettings settings;
    settings["x"] = 1.5;
    const StringSetting popped = settings.pop("x");
    EXPECT_STREQ(popped.toString(), "1.500000");
    EXPECT_FALSE(settings.has("x"));

    // Unlike a lookup, pop() of an unknown name inserts nothing.
    const StringSetting missing = settings.pop("never");
    EXPECT_STREQ(missing.toString(), "");
    EXPECT_FALSE(settings.has("never"));

    settings["a"] = 1;
    settings["b"] = 2;
    settings.remove("a");
    settings.remove("not there");
    EXPECT_EQ(settings.keys(), std::vector<std::string>{"b"});
    settings.clear();
    EXPECT_TRUE(settings.keys().empty());
}

TEST_F(StringSettingsTest, DumpLogsEveryEntryInNameOrder)
{
    StringSettings settings;
    settings["second"] = "two";
    settings["first"] = 1;
    settings.dump();
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, Log::Level::Debug);
    EXPECT_EQ(records[0].message, "first = '1'");
    EXPECT_EQ(records[1].message, "second = 'two'");
}

} // namespace
