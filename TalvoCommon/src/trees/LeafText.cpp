/*
 * Turns typed-tree leaf values into text and back, and raises the exceptions for refused values.
 * The functions share no state and need no order of calls. Both integer formatters use one
 * template, while doubles and number parsing are handed to NumberText. An enum value is an index
 * into a list of names that the caller supplies.
 */
#include "LeafText.h"

#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/NumberText.h>

#include <charconv>
#include <stdexcept>

namespace Talvo::TypedTree {

namespace {

template <typename Integer> std::string formatInteger(Integer value)
{
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion always fits. to_chars writes no terminating zero, hence the string is built from
    // two pointers.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string formatBool(bool value) { return value ? "yes" : "no"; }

bool parseBool(const std::string& text) { return text == "yes"; }

std::string formatDouble(double value) { return NumberText::formatFixed6(value); }

double parseDouble(const std::string& text) { return NumberText::parseDouble(text); }

std::string formatUnsigned(std::uint64_t value) { return formatInteger(value); }

std::uint64_t parseUnsigned(const std::string& text) { return NumberText::parseU64(text); }

std::string formatSigned(std::int64_t value) { return formatInteger(value); }

std::int64_t parseSigned(const std::string& text) { return NumberText::parseI64(text); }

Days parseDays(const std::string& text) { return Days(static_cast<std::uint64_t>(NumberText::parseI64(text))); }

std::string formatEnum(const char* leafName, std::int32_t number, std::span<const char* const> valueNames)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. With two names, 0
    // and 1 pass and 2 is refused.
    if (number < 0 || static_cast<std::size_t>(number) >= valueNames.size())
        throw std::out_of_range(std::string("Invalid value: ") + leafName + "{ " + formatSigned(number) + " }");
    return valueNames[static_cast<std::size_t>(number)];
}

std::int32_t parseEnum(const char* leafName, const std::string& text, std::span<const char* const> valueNames)
{
    // The position found is the number, as in formatEnum. Case matters, a name listed twice gives
    // its first position, and an empty list refuses every text.
    for (std::size_t i = 0; i < valueNames.size(); ++i) {
        if (text == valueNames[i])
            return static_cast<std::int32_t>(i);
    }
    throw std::out_of_range(std::string("Invalid value: ") + leafName + "{ " + text + " }");
}

void throwOutOfRange(
    const char* containerName, const std::string& value, const std::string& minimum, const std::string& maximum)
{
    throw std::out_of_range(
        std::string(containerName) + ": " + value + ", is out of range: {" + minimum + ", " + maximum + "}");
}

void checkEnum(const char* qualifiedName, std::int32_t number, std::int32_t count)
{
    if (number < 0 || number >= count)
        throw std::out_of_range(std::string("Invalid value: ") + qualifiedName + "{ " + formatSigned(number) + " }");
}

void throwInvalidPath(const std::string& fullPath)
{
    throw ArgumentInvalidException("Invalid path", "fullPath", fullPath);
}

} // namespace Talvo::TypedTree
