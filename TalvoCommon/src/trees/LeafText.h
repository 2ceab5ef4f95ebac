#pragma once

// Text forms of the typed-tree leaf kinds and the refusals of set by object. Numbers go
// through the locale-free helpers, so a decimal-comma process locale changes nothing.

#include <TalvoCommon/TypedTree.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace Talvo::TypedTree {

std::string formatBool(bool value);
// Exactly "yes" is true; every other text is false.
bool parseBool(const std::string& text);

std::string formatDouble(double value);
double parseDouble(const std::string& text);

std::string formatUnsigned(std::uint64_t value);
std::uint64_t parseUnsigned(const std::string& text);

std::string formatSigned(std::int64_t value);
std::int64_t parseSigned(const std::string& text);

// The signed conversion, its 64 bits taken as the unsigned day count ("-1" wraps).
Days parseDays(const std::string& text);

// The name of value `number`; std::out_of_range when the number names no value.
std::string formatEnum(const char* leafName, std::int32_t number, std::span<const char* const> valueNames);
// The number of the value named exactly `text`; std::out_of_range otherwise.
std::int32_t parseEnum(const char* leafName, const std::string& text, std::span<const char* const> valueNames);

// std::out_of_range "<container>: <value>, is out of range: {<min>, <max>}".
[[noreturn]] void throwOutOfRange(
    const char* containerName, const std::string& value, const std::string& minimum, const std::string& maximum);
// std::out_of_range "Invalid value: <qualified name>{ <number> }" unless 0 <= number < count.
void checkEnum(const char* qualifiedName, std::int32_t number, std::int32_t count);
// ArgumentInvalidException "Invalid path", parameter "fullPath".
[[noreturn]] void throwInvalidPath(const std::string& fullPath);

// Bounds as the refusal texts print them: doubles in "%f" form, the rest as counts.
inline std::string boundText(double value) { return formatDouble(value); }
inline std::string boundText(std::uint64_t value) { return formatUnsigned(value); }
inline std::string boundText(std::chrono::microseconds value) { return formatSigned(value.count()); }
inline std::string boundText(std::chrono::milliseconds value) { return formatSigned(value.count()); }
inline std::string boundText(Days value) { return formatUnsigned(value.count()); }
inline std::string boundText(TimePoint value) { return formatSigned(value.time_since_epoch().count()); }

// Below the minimum or above the maximum is refused; a NaN is neither.
template <typename T> void checkRange(const char* containerName, const T& value, const Range<T>& range)
{
    if (value < range.min() || value > range.max())
        throwOutOfRange(containerName, boundText(value), boundText(range.min()), boundText(range.max()));
}

} // namespace Talvo::TypedTree
