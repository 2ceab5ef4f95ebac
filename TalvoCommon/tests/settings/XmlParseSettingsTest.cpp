/*
 * Checks how the XML attribute parsers convert text, store it in a StringSettings and log the
 * result. The fixture keeps one pugixml document and one capturing logger, and its helper parses a
 * snippet and hands back the root element for the parser under test. Assertions then compare the
 * stored text with the logged text, which differ in number formatting. A last test repeats the
 * conversions under a locale with a decimal comma.
 */
#include <TalvoCommon/XmlParseSettings.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DecimalCommaLocale.h>

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Talvo;
using Talvo::Testing::CapturingLogger;

namespace {

using ParseFunction = std::function<void(const pugi::xml_node&, const std::string&, StringSettings&)>;

class XmlAttributes : public ::testing::Test {
protected:
    // The returned node points into the fixture's document, and the next call reloads that
    // document, so use a node before asking for another one.
    pugi::xml_node element(const char* xml)
    {
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(document.load_string(xml));
        return document.first_child();
    }

    CapturingLogger log;
    pugi::xml_document document;
};

TEST_F(XmlAttributes, CheckNodeReportsAnEmptyNode)
{
    EXPECT_TRUE(XmlCheckNode(element("<camera/>")));
    EXPECT_TRUE(log.records().empty());
    // A missing child is a null node whose name is empty, which is why the expected warning has
    // two spaces in a row.
    EXPECT_FALSE(XmlCheckNode(element("<camera/>").child("missing")));
    EXPECT_TRUE(log.contains(Log::Level::Warning, "XML node  not found"));
}

TEST_F(XmlAttributes, AttributesAreConvertedStoredAndLogged)
{
    struct Case {
        std::string name;
        ParseFunction parse;
        std::string value;
        std::string stored;
        std::string logged;
    };
    // Stored doubles and floats have six decimals while the log uses the short form, so 2.25 gives
    // "2.250000" and "2.25". Out-of-range input becomes 0 rather than infinity: 1e300 fits a
    // double but not a float.
    const std::vector<Case> cases{
        {"double", XmlParseAttributeDouble, "2.25", "2.250000", "XmlParseAttribDouble: x=2.25"},
        {"double not a number", XmlParseAttributeDouble, "abc", "0.000000", "XmlParseAttribDouble: x=0"},
        {"double overflow", XmlParseAttributeDouble, "1e999", "0.000000", "XmlParseAttribDouble: x=0"},
        {"float", XmlParseAttributeFloat, "1.5", "1.500000", "XmlParseAttribFloat: x=1.5"},
        {"float too large", XmlParseAttributeFloat, "1e300", "0.000000", "XmlParseAttribFloat: x=0"},
        {"int", XmlParseAttributeInt, "-12", "-12", "XmlParseAttribInt: x=-12"},
        {"int not a number", XmlParseAttributeInt, "twelve", "0", "XmlParseAttribInt: x=0"},
        {"bool", XmlParseAttributeBool, "true", "1", "XmlParseAttribBool: x=1"},
        {"bool other", XmlParseAttributeBool, "no", "0", "XmlParseAttribBool: x=0"},
        {"string", XmlParseAttributeString, "hello world", "hello world", "XmlParseAttribString: x=hello world"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string xml = "<e x=\"" + c.value + "\" other=\"1\"/>";
        StringSettings settings;
        c.parse(element(xml.c_str()), "x", settings);
        EXPECT_EQ(settings.keys(), std::vector<std::string>{"x"});
        EXPECT_STREQ(settings["x"].toString(), c.stored.c_str());
        const auto records = log.records();
        // Fatal on a wrong count, since records[0] is read next.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, Log::Level::Debug);
        EXPECT_EQ(records[0].message, c.logged);

        // Without the attribute nothing changes.
        log.clear();
        settings["x"] = "kept";
        c.parse(element("<e other=\"1\"/>"), "x", settings);
        EXPECT_STREQ(settings["x"].toString(), "kept");
        EXPECT_TRUE(log.records().empty());
    }
}

TEST_F(XmlAttributes, NumbersIgnoreTheProcessLocale)
{
    // With a comma as decimal separator, locale-dependent conversion would stop reading "2.25" at
    // the dot or write "2,250000".
    if (!Testing::decimalCommaLocaleActive())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    StringSettings settings;
    XmlParseAttributeDouble(element("<e x=\"2.25\" y=\"0.5\"/>"), "x", settings);
    XmlParseAttributeFloat(element("<e x=\"2.25\" y=\"0.5\"/>"), "y", settings);
    EXPECT_STREQ(settings["x"].toString(), "2.250000");
    EXPECT_STREQ(settings["y"].toString(), "0.500000");
    EXPECT_EQ(settings["x"].toDouble(), 2.25);
}

} // namespace
