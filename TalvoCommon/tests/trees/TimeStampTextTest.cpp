// The time stamp's text form: "%Y-%m-%d %H:%M:%S" in UTC, whole seconds, 1970 to 3000.

#include "TreeTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/FrameInfo.h>
#include <TalvoCommon/InternalExceptions.h>

#include <optional>

using namespace Talvo;
using namespace Talvo::Testing;
using TimeStamp = FrameInfo::TimeStamp;

namespace {

// Pins down how a time stamp turns into text and back, with times as counts of 100-nanosecond
// ticks from 1970, so one second is 10'000'000 ticks. The parse table gives each text either its
// ticks or a refusal message, and the format table gives each tick count either its text or none.
// The last test feeds toString() into setFromString() and needs the same stamp back. The helpers
// at and ticksOf wrap and unwrap the raw count for the tables.
constexpr std::int64_t second = 10'000'000;
constexpr std::int64_t leapDay = 1'583'020'799 * second; // 2020-02-29 23:59:59
constexpr std::int64_t lastSecond = 32'535'215'999 * second; // 3000-12-31 23:59:59

TimeStamp at(std::int64_t ticks) { return TimeStamp(TypedTree::TimePoint(TypedTree::Ticks(ticks))); }

std::int64_t ticksOf(const TimeStamp& stamp) { return stamp.value().time_since_epoch().count(); }

struct ParseCase {
    const char* text;
    std::optional<std::int64_t> ticks; // nothing: refused
    const char* refusal = nullptr;
};

const char* const unparsable = "failed to parse input as 'datetime'";
const char* const outOfSpan = "failed to convert date to timestamp";

TEST(TimeStampText, Parses)
{
    // Fractions are dropped and blanks between date and time are optional. Days 29 to 31 and
    // second 60 roll over where the month or minute is shorter: 2021-02-29 becomes March 1. Fields
    // beyond their fixed limits, such as month 13, day 32 or second 61, do not parse at all.
    // Second 60 at the end of 3000 parses but lands in 3001, outside the span.
    const ParseCase cases[] = {
        {"2020-02-29 23:59:59", leapDay},
        {"2020-02-29 23:59:59.789", leapDay},
        {"2020-02-29 23:59:59Z", leapDay},
        {"2020-02-2923:59:59", leapDay},
        {"2020-02-29 \t\n 23:59:59", leapDay},
        {"2020-2-29 23:59:59", leapDay},
        {"2020-03-01 0:0:0", leapDay + second},
        {"2020-02-29 23:59:60", leapDay + second},
        {"2021-02-29 00:00:00", 1'614'556'800 * second}, // 2021-03-01
        {"2020-04-31 12:00:00", 1'588'334'400 * second}, // 2020-05-01
        {"1970-01-01 00:00:00", 0},
        {"1970-01- 2 00:00:00", 86400 * second},
        {"3000-12-31 23:59:59", lastSecond},
        {"2020-02-29", std::nullopt, unparsable},
        {"2020-02-29 ", std::nullopt, unparsable},
        {"2020-02-29 23:59", std::nullopt, unparsable},
        {"2020-13-01 00:00:00", std::nullopt, unparsable},
        {"2020-00-01 00:00:00", std::nullopt, unparsable},
        {"2020-01-32 00:00:00", std::nullopt, unparsable},
        {"2020-01-01 24:00:00", std::nullopt, unparsable},
        {"2020-01-01 23:60:00", std::nullopt, unparsable},
        {"2020-01-01 23:59:61", std::nullopt, unparsable},
        {"20201-01-01 00:00:00", std::nullopt, unparsable},
        {" 2020-01-01 00:00:00", std::nullopt, unparsable},
        {"2020/01/01 00:00:00", std::nullopt, unparsable},
        {"", std::nullopt, unparsable},
        {"1969-12-31 23:59:59", std::nullopt, outOfSpan},
        {"0000-01-01 00:00:00", std::nullopt, outOfSpan},
        {"3000-12-31 23:59:60", std::nullopt, outOfSpan},
        {"9999-12-31 23:59:59", std::nullopt, outOfSpan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 42 ticks is no whole second, so no parsed text can give it, and finding it again after a
        // refusal proves the stamp was left alone.
        TimeStamp stamp = at(42);
        if (c.ticks) {
            stamp.setFromString(c.text);
            EXPECT_EQ(ticksOf(stamp), *c.ticks);
        } else {
            expectRefusal([&] { stamp.setFromString(c.text); },
                refusal<ArgumentInvalidException>(ArgumentInvalidException(c.refusal, "str", c.text).what()));
            EXPECT_EQ(ticksOf(stamp), 42);
        }
    }
}

TEST(TimeStampText, Formats)
{
    // Ticks are cut to seconds toward zero: -1 tick still prints as 1970-01-01 00:00:00, while a
    // full second before it has no text. At the upper end the last tick of 3000 prints and the
    // next one is refused.
    const struct {
        std::int64_t ticks;
        const char* text; // nullptr: no text
    } cases[] = {
        {0, "1970-01-01 00:00:00"},
        {-1, "1970-01-01 00:00:00"},
        {second - 1, "1970-01-01 00:00:00"},
        {leapDay, "2020-02-29 23:59:59"},
        {leapDay + 9'000'000, "2020-02-29 23:59:59"},
        {1'614'556'800 * second, "2021-03-01 00:00:00"},
        {951'782'400 * second, "2000-02-29 00:00:00"},
        {4'107'542'400 * second, "2100-03-01 00:00:00"},
        {lastSecond, "3000-12-31 23:59:59"},
        {lastSecond + second - 1, "3000-12-31 23:59:59"},
        {-second, nullptr},
        {lastSecond + second, nullptr},
        {std::numeric_limits<std::int64_t>::min(), nullptr},
        {std::numeric_limits<std::int64_t>::max(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        if (c.text)
            EXPECT_EQ(at(c.ticks).toString(), c.text);
        else
            expectRefusal([&] { at(c.ticks).toString(); },
                refusal<RuntimeException>("failed to generate string for type 'datetime'"));
    }
}

// Every whole second of a few spans formats and parses back to itself.
TEST(TimeStampText, WholeSecondsComeBack)
{
    for (const std::int64_t start : {std::int64_t{0}, leapDay - 86400 * 3 * second, lastSecond - 86400 * 3 * second}) {
        // Steps of 599 seconds take 433 samples from the three days, and as each step is one
        // second short of ten minutes, the seconds field runs through its values too.
        for (std::int64_t s = 0; s < 86400 * 3; s += 599) {
            const TimeStamp stamp = at(start + s * second);
            TimeStamp reread;
            reread.setFromString(stamp.toString());
            ASSERT_EQ(reread, stamp) << stamp.toString();
        }
    }
}

} // namespace
