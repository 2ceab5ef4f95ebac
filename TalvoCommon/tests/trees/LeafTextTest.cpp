// Text forms of every leaf kind, as toString writes them and setFromString reads them.

#include "TreeTestSupport.h"

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Settings.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace Talvo;
using namespace Talvo::Testing;
using namespace std::chrono_literals;

namespace {

// Pins down how leaves turn into text and back, one test per kind of value. Reading goes through
// fromText, which calls setFromString on a default-built leaf and returns it, so an exception from
// the conversion reaches the test. Writing calls toString on a leaf built straight from a value.
// Neither direction looks at the declared range of a leaf: an exposure of -5us prints as "-5"
// although the range starts at 8333us.
template <typename Leaf> Leaf fromText(const std::string& text)
{
    Leaf leaf;
    leaf.setFromString(text);
    return leaf;
}

TEST(LeafText, Bool)
{
    using Enabled = Settings::Filters::Outlier::Enabled;
    EXPECT_EQ(Enabled::yes.toString(), "yes");
    EXPECT_EQ(Enabled::no.toString(), "no");
    EXPECT_TRUE(fromText<Enabled>("yes"));
    // Text other than exactly "yes" reads as no instead of throwing, so a capital letter or a
    // stray blank turns a flag off without an error.
    for (const char* text : {"Yes", "YES", "no", "true", "1", "", " yes", "yes "})
        EXPECT_FALSE(fromText<Enabled>(text)) << text;
}

TEST(LeafText, Double)
{
    using Brightness = Settings::Brightness;
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles are written with six decimals and no exponent: 0.1234567 rounds to "0.123457", and
    // 1e20 comes out with all its digits.
    const struct {
        double value;
        const char* text;
    } written[] = {
        {1.081, "1.081000"},
        {-0.1, "-0.100000"},
        {0.0, "0.000000"},
        {0.1234567, "0.123457"},
        {1e20, "100000000000000000000.000000"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : written)
        EXPECT_EQ(Brightness(c.value).toString(), c.text);
    EXPECT_EQ(Brightness(-std::numeric_limits<double>::max()).toString(), "-" + maxDoubleText);

    // Leading blanks are skipped and reading stops at the first character that does not fit, so
    // "2.5abc" gives 2.5. The hexadecimal form counts too: 0x1p3 is 1 times 2 to the power 3,
    // which is 8.
    const struct {
        const char* text;
        double value;
    } read[] = {
        {"2.5abc", 2.5},
        {"   7.5", 7.5},
        {"-0.1", -0.1},
        {"0x1p3", 8.0},
        {"1e2", 100.0},
        {"inf", inf},
        {"-INF", -inf},
    };
    for (const auto& c : read)
        EXPECT_EQ(fromText<Brightness>(c.text).value(), c.value) << c.text;
    EXPECT_TRUE(std::isnan(fromText<Brightness>("nan").value()));
    // 1e-400 is smaller than the smallest positive double. It is refused rather than rounded to
    // zero.
    expectRefusal([] { fromText<Brightness>("1e-400"); }, refusal<std::out_of_range>("stod argument out of range"));
    // The decimal point is always '.', whatever the locale says.
    EXPECT_EQ(fromText<Brightness>("1,5").value(), 1.0);
}

TEST(LeafText, UnsignedCount)
{
    using Iris = Settings::Iris;
    EXPECT_EQ(Iris(22).toString(), "22");
    EXPECT_EQ(Iris(0).toString(), "0");
    EXPECT_EQ(Iris(std::numeric_limits<std::uint64_t>::max()).toString(), "18446744073709551615");
    // A minus sign is accepted and wraps modulo 2^64, so "-1" becomes the largest count.
    const struct {
        const char* text;
        std::uint64_t value;
    } read[] = {
        {"22", 22},
        {"  +7", 7},
        {"007", 7},
        {"12abc", 12},
        {"-1", 18446744073709551615u},
        {"18446744073709551615", 18446744073709551615u},
    };
    for (const auto& c : read)
        EXPECT_EQ(fromText<Iris>(c.text).value(), c.value) << c.text;
    expectRefusal([] { fromText<Iris>("abc"); }, refusal<std::invalid_argument>("invalid stoull argument"));
}

TEST(LeafText, Durations)
{
    using Exposure = Settings::ExposureTime;
    using Interval = Configuration::Logging::File::WriteInterval;
    using History = Configuration::Logging::File::HistorySize;
    EXPECT_EQ(Exposure(8333us).toString(), "8333");
    EXPECT_EQ(Exposure(-5us).toString(), "-5");
    // The unit is not parsed: "us" is trailing text that gets dropped.
    EXPECT_EQ(fromText<Exposure>(" 20000us").value(), 20000us);
    EXPECT_EQ(Interval(-1ms).toString(), "-1");
    EXPECT_EQ(fromText<Interval>("500").value(), 500ms);
    EXPECT_EQ(fromText<Interval>("-9223372036854775808").value(), std::chrono::milliseconds::min());

    EXPECT_EQ(History(TypedTree::Days(7)).toString(), "7");
    EXPECT_EQ(fromText<History>("30").value(), TypedTree::Days(30));
    // Days are unsigned but read through a signed conversion, so -1 turns into the largest count.
    EXPECT_EQ(fromText<History>("-1").value(), TypedTree::Days::max());
    EXPECT_EQ(History(TypedTree::Days::max()).toString(), "18446744073709551615");
    // The signed conversion ends at 9223372036854775807, so the text written for the largest count
    // does not read back.
    expectRefusal(
        [] { fromText<History>("18446744073709551615"); }, refusal<std::out_of_range>("stoll argument out of range"));
}

TEST(LeafText, Enumeration)
{
    using Driver = SettingsInternal::Camera::Driver;
    const struct {
        Driver driver;
        const char* text;
    } values[] = {{Driver::toshibaTeli, "ToshibaTeli"}, {Driver::ids, "IDS"}, {Driver::ptGrey, "PtGrey"},
        {Driver::netCDF, "NetCDF"}};
    for (const auto& v : values) {
        EXPECT_EQ(v.driver.toString(), v.text);
        EXPECT_EQ(fromText<Driver>(v.text), v.driver);
    }
    EXPECT_EQ(fromText<Driver>("IDS").value(), Driver::ValueType::IDS);
    EXPECT_EQ(static_cast<int>(Driver::ValueType::IDS), 1);
    // Names must match exactly, case and blanks included. The number is no substitute either,
    // though IDS has the value 1.
    for (const char* text : {"ids", "IDS ", " IDS", "1", ""})
        EXPECT_THROW(fromText<Driver>(text), std::out_of_range) << text;

    EXPECT_EQ(SettingsInternal::Calibration::Method().toString(), "ProjectorCameraMultiTemp");
    EXPECT_EQ(SettingsInternal::Camera::TriggerType::noTrigger.toString(), "NoTrigger");
    EXPECT_EQ(SettingsInternal::Camera::BayerLayout::gbrg.toString(), "GBRG");
}

TEST(LeafText, Text)
{
    using Directory = Configuration::Logging::File::Directory;
    // The last entry holds a zero byte in the middle; all three characters must survive, so the
    // length has to come from the string and not from a terminator.
    for (const std::string& text : std::vector<std::string>{"", "RGB", "90 90 90", "300 x", std::string("a\0b", 3)}) {
        EXPECT_EQ(Directory(text).toString(), text);
        EXPECT_EQ(fromText<Directory>(text).value(), text);
    }
}

} // namespace
