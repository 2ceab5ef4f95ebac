/*
 * Turns YAML calibration text into matrices, texts and whole numbers, and refuses values that a
 * conversion would otherwise change silently. parseMap comes first and yields the top-level map;
 * the read functions then look up one key each in it. Numbers of all kinds go through the same
 * token parser as doubles and are tested for range and wholeness before they are narrowed. A
 * missing or null key is no error but gives an empty matrix or the caller's fallback, while a
 * value of the wrong form ends in an IOException with the key and the source.
 */
#include "OpenCvYaml.h"

#include "GcpsText.h"

#include <TalvoCommon/Exception.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace Talvo::OpenCvYaml {
namespace {

std::string lowered(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The whole token as a double: decimal notation, or the format's ".nan" and "[+-].inf" in any
// letter case.
std::optional<double> parseNumber(const std::string& token)
{
    const std::string special = lowered(token);
    if (special == ".nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (special == ".inf" || special == "+.inf")
        return std::numeric_limits<double>::infinity();
    if (special == "-.inf")
        return -std::numeric_limits<double>::infinity();
    return parseDecimal(token);
}

// What a matrix element may hold: OpenCV's depth constant and the inclusive bounds. The bounds are
// tested only where `integral` is set, so the infinite ones of the floating types merely fill the
// fields.
struct ElementType {
    int depth;
    double lowest;
    double highest;
    bool integral;
};

// "dt" of a single-channel matrix: one type letter, optionally preceded by the channel count 1.
std::optional<ElementType> elementType(const std::string& dt)
{
    // "1f" becomes "f" here. "2f" keeps both characters and fails the length test below, as does
    // an empty text.
    std::string letter = dt;
    if (letter.size() == 2 && letter[0] == '1')
        letter.erase(0, 1);
    if (letter.size() != 1)
        return std::nullopt;
    switch (letter[0]) {
    case 'u':
        return ElementType{CV_8U, 0, 255, true};
    case 'c':
        return ElementType{CV_8S, -128, 127, true};
    case 'w':
        return ElementType{CV_16U, 0, 65535, true};
    case 's':
        return ElementType{CV_16S, -32768, 32767, true};
    case 'i':
        return ElementType{CV_32S, -2147483648.0, 2147483647.0, true};
    case 'f':
        return ElementType{
            CV_32F, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false};
    case 'd':
        return ElementType{
            CV_64F, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false};
    default:
        return std::nullopt;
    }
}

// Being noreturn, it lets callers use an optional's value right after the test that refuses an
// empty one.
[[noreturn]] void refuse(const std::string& key, const std::string& source, const std::string& problem)
{
    throw IOException(Gcps::format("The entry '%s' of %s %s", key, source, problem));
}

// A count of rows or columns: a whole number from 0 to the 32-bit maximum.
std::int32_t readCount(const YAML::Node& matrix, const char* name, const std::string& key, const std::string& source)
{
    const YAML::Node node = matrix[name];
    const std::optional<double> value = node.IsScalar() ? parseNumber(node.Scalar()) : std::nullopt;
    // The test is on the value, not the spelling: "480", "480." and "4.8e2" all give 480, while
    // "2.5" is refused because its floor is 2. The negated range also refuses NaN.
    if (!value || !(*value >= 0.0 && *value <= 2147483647.0) || std::floor(*value) != *value)
        refuse(key, source, Gcps::format("is not a matrix: '%s' must be a whole number from 0 to 2147483647", name));
    return static_cast<std::int32_t>(*value);
}

} // namespace

std::optional<double> parseDecimal(const std::string& token)
{
    const char* first = token.data();
    const char* last = first + token.size();
    // std::from_chars takes no leading plus, so it is skipped here. It stays in place before a
    // minus, so that "+-5" is refused and not read as -5, and when it stands alone.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    // Stopping early is a failure, so "12px" does not pass as 12. A number outside the range of
    // double, such as "1e999", sets the error code and gives nothing as well.
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// With start position 0, rfind can match only at the beginning and does not search the rest of the
// text.
bool hasHeader(const std::string& text) { return text.rfind("%YAML", 0) == 0; }

YAML::Node parseMap(const std::string& text, const std::string& source)
{
    if (text.size() > kMaximumTextSize)
        throw IOException(Gcps::format("There are %d bytes in %s, more than the %d bytes a calibration text may hold",
            text.size(), source, kMaximumTextSize));
    // The header line is OpenCV's own form of the YAML directive ("%YAML:1.0"), which yaml-cpp
    // does not know: it becomes a comment, so that yaml-cpp's line numbers stay those of the text.
    std::string document = text;
    if (hasHeader(document))
        document[0] = '#';
    // A text that is empty or holds only the header loads as a null node, which the map test below
    // refuses.
    const YAML::Node map = YAML::Load(document);
    if (!map.IsMap())
        throw IOException(Gcps::format("There is no map of keys at the top level of %s", source));
    return map;
}

cv::Mat readMatrix(const YAML::Node& map, const std::string& key, const std::string& source)
{
    // The map is const, so looking up a missing key inserts nothing and gives a node that tests
    // false.
    const YAML::Node node = map[key];
    if (!node || node.IsNull())
        return cv::Mat();
    if (!node.IsMap())
        refuse(key, source, "is not a matrix: it holds no rows, cols, dt and data");
    const std::int32_t rows = readCount(node, "rows", key, source);
    const std::int32_t cols = readCount(node, "cols", key, source);
    const YAML::Node dt = node["dt"];
    const std::optional<ElementType> type = dt.IsScalar() ? elementType(dt.Scalar()) : std::nullopt;
    if (!type)
        refuse(key, source, "is not a matrix of one channel: 'dt' must name one element type of u, c, w, s, i, f, d");
    const YAML::Node data = node["data"];
    if (!data.IsSequence())
        refuse(key, source, "is not a matrix: 'data' must be a sequence of numbers");
    // Both factors are below 2^31, so the product fits in 64 bits. It must match the number of
    // elements really present before it sizes the buffer below; a huge rows or cols alone
    // therefore reserves no memory.
    const std::size_t count = std::size_t(rows) * std::size_t(cols);
    if (data.size() != count)
        refuse(key, source, Gcps::format("holds %d values, but a %dx%d matrix has %d", data.size(), rows, cols, count));

    // Elements are collected as doubles, row by row, whatever the dt says. A double holds all
    // values of the integer types exactly, so the checks see the number as written.
    std::vector<double> values;
    values.reserve(count);
    for (const YAML::Node& element : data) {
        const std::optional<double> value = element.IsScalar() ? parseNumber(element.Scalar()) : std::nullopt;
        if (!value)
            refuse(key, source,
                Gcps::format("holds '%s', which is not a number",
                    element.IsScalar() ? element.Scalar() : std::string("a nested item")));
        // convertTo rounds and saturates: without this test 300 in a 'u' matrix would quietly
        // become 255, and 1.5 would be rounded. NaN fails the range and is refused for integer
        // types.
        if (type->integral && !(*value >= type->lowest && *value <= type->highest && std::floor(*value) == *value))
            refuse(key, source,
                Gcps::format("holds %s, which its element type '%s' cannot hold", element.Scalar(), dt.Scalar()));
        // Every reader converts to single precision; a finite value beyond it has no meaning there.
        if (std::isfinite(*value) && std::fabs(*value) > std::numeric_limits<float>::max())
            refuse(key, source, Gcps::format("holds %s, beyond the range of single precision", element.Scalar()));
        values.push_back(*value);
    }
    cv::Mat matrix;
    // The inner Mat only borrows the memory of `values`. convertTo writes into storage that
    // `matrix` owns, so the result stays valid after the vector is gone.
    cv::Mat(rows, cols, CV_64F, values.data()).convertTo(matrix, type->depth);
    return matrix;
}

std::string readText(
    const YAML::Node& map, const std::string& key, const std::string& source, const std::string& fallback)
{
    const YAML::Node node = map[key];
    // Only a missing or null value takes the fallback. A quoted empty text is a scalar and is
    // returned as it is.
    if (!node || node.IsNull())
        return fallback;
    if (!node.IsScalar())
        refuse(key, source, "is not a text");
    return node.Scalar();
}

std::int32_t readInt(const YAML::Node& map, const std::string& key, const std::string& source, std::int32_t fallback)
{
    const YAML::Node node = map[key];
    if (!node || node.IsNull())
        return fallback;
    const std::optional<double> value = node.IsScalar() ? parseNumber(node.Scalar()) : std::nullopt;
    // Same test as in readCount, but with negative numbers allowed. The cast is exact because a
    // double represents each 32-bit integer.
    if (!value || !(*value >= -2147483648.0 && *value <= 2147483647.0) || std::floor(*value) != *value)
        refuse(key, source, "is not a whole number within the 32-bit range");
    return static_cast<std::int32_t>(*value);
}

} // namespace Talvo::OpenCvYaml
