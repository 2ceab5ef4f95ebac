// Linked as an object library: its global environment runs every test of the program under a
// decimal-comma locale.

#include <TalvoTesting/DecimalCommaLocale.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace Talvo::Testing {

namespace {

bool active = false;

class DecimalCommaLocale : public ::testing::Environment {
public:
    void SetUp() override
    {
        // What Qt does at start-up: the C library's locale from the environment. The C++
        // global locale stays classic, as Qt leaves it.
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }

    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        active = false;
    }
};

[[maybe_unused]] ::testing::Environment* const environment
    = ::testing::AddGlobalTestEnvironment(new DecimalCommaLocale);

TEST(DecimalCommaLocale, IsInForceForEveryTest)
{
    if (!active)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh adds it)";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
}

} // namespace

bool decimalCommaLocaleActive() { return active; }

} // namespace Talvo::Testing
