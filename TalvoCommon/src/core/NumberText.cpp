/*
 * Formats and parses numbers independently of the process locale. Formatting goes through
 * std::to_chars, which uses no locale; parsing goes through the C library's strto*_l functions
 * with a fixed "C" locale. The shared parse() turns their end pointer and errno into exceptions.
 */
#include <TalvoCommon/NumberText.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <system_error>

namespace Talvo::NumberText {

namespace {

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string formatChars(double value, std::chars_format format, int precision)
{
    // The longest "%f" text of a double has a sign, 309 digits, a point and 6 decimals, 317
    // characters in all. A very large precision can exceed the buffer and then throws.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc())
        throw std::length_error("number text too long");
    return std::string(buffer, result.ptr);
}

template <class T, class Convert>
T parse(const std::string& text, std::size_t* consumed, const char* name, Convert convert)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    // The conversions set errno only on failure, so it must start at zero; the caller's value is
    // put back afterwards.
    errno = 0;
    const T value = convert(begin, &end);
    const int error = errno;
    errno = savedErrno;
    if (end == begin)
        throw std::invalid_argument(std::string("invalid ") + name + " argument");
    if (error == ERANGE)
        throw std::out_of_range(std::string(name) + " argument out of range");
    // Written only on success, and counts skipped white space: "  12ab" gives 4.
    if (consumed)
        *consumed = static_cast<std::size_t>(end - begin);
    return value;
}

} // namespace

std::string formatFixed6(double value) { return formatChars(value, std::chars_format::fixed, 6); }

std::string formatGeneral(double value, int significantDigits)
{
    return formatChars(value, std::chars_format::general, significantDigits);
}

double parseDouble(const std::string& text, std::size_t* consumed)
{
    return parse<double>(text, consumed, "stod", [](const char* s, char** e) { return strtod_l(s, e, cLocale()); });
}

// As with strtoull, a minus sign is accepted and wraps: "-1" gives 18446744073709551615.
std::uint64_t parseU64(const std::string& text, std::size_t* consumed)
{
    return parse<std::uint64_t>(
        text, consumed, "stoull", [](const char* s, char** e) { return strtoull_l(s, e, 10, cLocale()); });
}

std::int64_t parseI64(const std::string& text, std::size_t* consumed)
{
    return parse<std::int64_t>(
        text, consumed, "stoll", [](const char* s, char** e) { return strtoll_l(s, e, 10, cLocale()); });
}

} // namespace Talvo::NumberText
