/*
 * Checks that numbers are written and read with a decimal point whatever locale the process uses.
 * The fixture switches the locale before a test and resets it afterwards, and the same checks run
 * under the C locale and a German one that writes a decimal comma. The failure cases expect the
 * exception types and texts of the standard conversion functions.
 */
#include <TalvoCommon/NumberText.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

using namespace Talvo::NumberText;

namespace {

// Runs the checks under a decimal-comma locale, as Qt would set it from the environment.
class NumberText : public testing::TestWithParam<const char*> {
protected:
    // setlocale returns null for a locale the system lacks; the test is then skipped, since it
    // would otherwise run under the wrong locale and prove nothing.
    void SetUp() override
    {
        const char* wanted = GetParam();
        if (!std::setlocale(LC_ALL, wanted))
            GTEST_SKIP() << "locale " << wanted << " is not installed";
    }
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(NumberText, FormatsLikeTheCLocale)
{
    const struct {
        double value;
        const char* fixed;
        const char* general17;
    } table[] = {
        {1.081, "1.081000", "1.081"},
        {0.1, "0.100000", "0.10000000000000001"},
        {-2.5, "-2.500000", "-2.5"},
        {1e20, "100000000000000000000.000000", "1e+20"},
        {0.0, "0.000000", "0"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(formatFixed6(row.value), row.fixed);
        EXPECT_EQ(formatGeneral(row.value, 17), row.general17);
    }
    // Seventeen significant digits show that 0.1 is not stored exactly, as in the table; sixteen
    // round that away.
    EXPECT_EQ(formatGeneral(0.1, 16), "0.1");
    // The largest double has 309 digits before the point. With the sign, the point and six
    // decimals that makes 317, so a small fixed buffer would not do.
    EXPECT_EQ(formatFixed6(-DBL_MAX).size(), 317u);
    EXPECT_EQ(formatGeneral(std::numeric_limits<double>::infinity(), 17), "inf");
}

TEST_P(NumberText, ParsesLikeTheCLocale)
{
    std::size_t consumed = 0;
    EXPECT_EQ(parseDouble("1.5", &consumed), 1.5);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(parseDouble("  2.25xyz", &consumed), 2.25);
    // The count includes the skipped blanks: two of them and the four characters of "2.25" make
    // six.
    EXPECT_EQ(consumed, 6u);
    EXPECT_EQ(parseDouble("0x10"), 16.0);
    EXPECT_TRUE(std::isinf(parseDouble("-inf")));
    EXPECT_TRUE(std::isnan(parseDouble("nan")));
    EXPECT_EQ(parseU64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parseI64("-42"), -42);

    const struct {
        std::function<void()> call;
        // Tells which of the two exception types is expected: true for text that is no number,
        // false for a number that does not fit. A value too small for a double, such as 1e-400,
        // counts as out of range as well.
        bool invalid;
        const char* message;
    } failures[] = {
        {[] { parseDouble("abc"); }, true, "invalid stod argument"},
        {[] { parseDouble(""); }, true, "invalid stod argument"},
        {[] { parseDouble("1e999"); }, false, "stod argument out of range"},
        {[] { parseDouble("1e-400"); }, false, "stod argument out of range"},
        {[] { parseU64("x"); }, true, "invalid stoull argument"},
        {[] { parseU64("18446744073709551616"); }, false, "stoull argument out of range"},
        {[] { parseI64("9223372036854775808"); }, false, "stoll argument out of range"},
    };
    for (const auto& f : failures) {
        try {
            f.call();
            // Reached only when the call did not throw; it records the failure and lets the loop
            // go on to the remaining cases.
            ADD_FAILURE() << f.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(f.invalid);
            EXPECT_STREQ(e.what(), f.message);
        } catch (const std::out_of_range& e) {
            EXPECT_FALSE(f.invalid);
            EXPECT_STREQ(e.what(), f.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberText, testing::Values("C", "de_DE.UTF-8"));

} // namespace
