/*
 * Converts between time points and date texts by integer arithmetic. Both directions meet at a
 * count of seconds since 1970, which must lie from 0 to lastSecond. Formatting splits that count
 * into a day number and a second of the day, then turns the day number into a date. Parsing reads
 * the fields from left to right, gives up at the first that does not fit, and combines them into
 * the count.
 */
#include "TimeStampText.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <cstdint>
#include <optional>

namespace Talvo::TypedTree {

namespace {

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t ticksPerSecond = 10'000'000;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar; a day past the
// end of its month counts on into the next one.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, so the leap day comes last and shifts no later month. January
    // and February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is lowered first: January of year 0
    // becomes year -1, which is era -1 and year 399 of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day zero from 0000-03-01 to
    // 1970-01-01: for the latter, 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr CivilDate civilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The corrections take out the leap days so that dividing by 365 gives the year. On the era's
    // last day, 146096, this is 145999 / 365 = 399; without the final term it would be 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Shifted months 10 and 11 are January and February, so the year goes up by one again in the
    // result.
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::int64_t lastSecond = daysFromCivil(3000, 12, 31) * secondsPerDay + secondsPerDay - 1;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the fields of "%Y-%m-%d %H:%M:%S" the way std::get_time does, except that text
// ending before the seconds fails.
class FieldReader {
public:
    explicit FieldReader(const std::string& text) : text(text) {}

    // One to maxDigits decimal digits whose value lies in [minimum, maximum].
    std::optional<int> number(std::size_t maxDigits, int minimum, int maximum)
    {
        std::size_t digits = 0;
        int value = 0;
        // The digit limit keeps the value well inside an int. A fifth digit of a year stays
        // unread, so the '-' expected next does not match.
        while (digits < maxDigits && position < text.size() && text[position] >= '0' && text[position] <= '9') {
            value = value * 10 + (text[position] - '0');
            ++position;
            ++digits;
        }
        if (digits == 0 || value < minimum || value > maximum)
            return std::nullopt;
        return value;
    }

    // The day of the month, which std::get_time also takes as one space and one digit.
    std::optional<int> day()
    {
        if (position < text.size() && isSpace(text[position])) {
            ++position;
            return number(1, 1, 9);
        }
        return number(2, 1, 31);
    }

    bool literal(char expected)
    {
        if (position >= text.size() || text[position] != expected)
            return false;
        ++position;
        return true;
    }

    // A space in the format matches any run of white space, an empty run included.
    void skipSpace()
    {
        while (position < text.size() && isSpace(text[position]))
            ++position;
    }

private:
    const std::string& text;
    std::size_t position = 0;
};

struct Fields {
    int year, month, day, hour, minute, second;
};

std::optional<Fields> readFields(const std::string& text)
{
    FieldReader reader(text);
    const auto year = reader.number(4, 0, 9999);
    if (!year || !reader.literal('-'))
        return std::nullopt;
    const auto month = reader.number(2, 1, 12);
    if (!month || !reader.literal('-'))
        return std::nullopt;
    const auto day = reader.day();
    if (!day)
        return std::nullopt;
    // An empty run passes too, so "2024-01-0512:00:00" reads as 12:00 on 5 January.
    reader.skipSpace();
    const auto hour = reader.number(2, 0, 23);
    if (!hour || !reader.literal(':'))
        return std::nullopt;
    const auto minute = reader.number(2, 0, 59);
    if (!minute || !reader.literal(':'))
        return std::nullopt;
    const auto second = reader.number(2, 0, 60);
    if (!second)
        return std::nullopt;
    return Fields{*year, *month, *day, *hour, *minute, *second};
}

// Fills the digits from last to first: 7 in width 2 gives "07". The value must not be negative and
// the width must not exceed 8; higher digits that do not fit are dropped.
void appendPadded(std::string& out, std::int64_t value, int width)
{
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

} // namespace

std::string formatTimePoint(TimePoint value)
{
    // Integer division truncates toward zero: less than a second before the epoch is the epoch.
    const std::int64_t seconds = value.time_since_epoch().count() / ticksPerSecond;
    if (seconds < 0 || seconds > lastSecond)
        throw RuntimeException("failed to generate string for type 'datetime'");

    const std::int64_t secondOfDay = seconds % secondsPerDay;
    const CivilDate date = civilFromDays(seconds / secondsPerDay);
    std::string text;
    text.reserve(19);
    appendPadded(text, date.year, 4);
    text += '-';
    appendPadded(text, date.month, 2);
    text += '-';
    appendPadded(text, date.day, 2);
    text += ' ';
    appendPadded(text, secondOfDay / 3600, 2);
    text += ':';
    appendPadded(text, secondOfDay / 60 % 60, 2);
    text += ':';
    appendPadded(text, secondOfDay % 60, 2);
    return text;
}

TimePoint parseTimePoint(const std::string& text)
{
    const auto fields = readFields(text);
    if (!fields)
        throw ArgumentInvalidException("failed to parse input as 'datetime'", "str", text);

    const std::int64_t days = daysFromCivil(fields->year, static_cast<unsigned>(fields->month), 1) + (fields->day - 1);
    const std::int64_t seconds = days * secondsPerDay + fields->hour * 3600 + fields->minute * 60 + fields->second;
    // Checked after the carry: 3000-12-31 23:59:60 passes the field checks but lies one second
    // past the end. The limit also keeps the multiplication by ticksPerSecond within 64 bits.
    if (seconds < 0 || seconds > lastSecond)
        throw ArgumentInvalidException("failed to convert date to timestamp", "str", text);
    return TimePoint(Ticks(seconds * ticksPerSecond));
}

} // namespace Talvo::TypedTree
