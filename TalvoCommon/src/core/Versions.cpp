/*
 * Reads, prints and orders versions written as major.minor.patch with an optional -tag and +build,
 * and prints camera revisions and the firmware's names. The parsing constructor takes three
 * numbers through readNumber, checks their range and then cuts the rest of the word into tag and
 * build with partAfter. The comparisons look at the numbers first, through triple; the suffix
 * texts decide equality, while for the order only their presence counts.
 */
#include <TalvoCommon/CameraRevision.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/SemVersion.h>
#include <TalvoCommon/Version.h>

#include <algorithm>
#include <limits>
#include <locale>
#include <sstream>
#include <tuple>

namespace Talvo {

namespace {

// Reads one number (white space and a sign allowed) and, unless it is the last one, the
// separator after it.
bool readNumber(std::istringstream& in, std::int64_t& number, bool separatorFollows)
{
    // A number too large for 64 bits also fails here, so the caller reports it as a missing
    // separator and not as too large.
    if (!(in >> number))
        return false;
    if (!separatorFollows)
        return true;
    char separator = 0;
    // White space before the separator is skipped, and a text that ends here counts as a missing
    // separator.
    return static_cast<bool>(in >> separator) && separator == '.';
}

std::uint32_t checkedPart(std::int64_t number, const std::string& text)
{
    // Only the upper bound is checked: the caller must have refused negative numbers, which the
    // cast would wrap. 4294967295 passes, 4294967296 throws.
    if (number > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        throw ArgumentInvalidException("version number too large", "str", text);
    return std::uint32_t(number);
}

// The text after the indicator, up to the other indicator when it comes later.
std::string partAfter(const std::string& word, std::size_t at, std::size_t other)
{
    // For "-rc+5" the tag has at = 0 and other = 3, which gives "rc"; the build has at = 3 and an
    // earlier other, so it runs to the end and gives "5".
    const std::size_t end = (other != std::string::npos && other > at) ? other : word.size();
    return word.substr(at + 1, end - at - 1);
}

bool hasSuffix(const SemVersion& v) { return !v.tag().empty() || !v.build().empty(); }

// Tuples compare from left to right as numbers, so 1.10.0 is above 1.9.5.
auto triple(const SemVersion& v) { return std::make_tuple(v.majorVersion(), v.minorVersion(), v.patch()); }

} // namespace

SemVersion::SemVersion(const std::string& str)
{
    std::istringstream in(str);
    // A global locale that groups digits with '.' would let the stream read "1.2.3" as one number.
    in.imbue(std::locale::classic());
    std::int64_t numbers[3] = {};
    if (!readNumber(in, numbers[0], true))
        throw ArgumentInvalidException("expected '.' after major version", "str", str);
    if (!readNumber(in, numbers[1], true))
        throw ArgumentInvalidException("expected '.' after minor version", "str", str);
    if (!readNumber(in, numbers[2], false))
        throw ArgumentInvalidException("expected '.' after patch version", "str", str);
    if (std::any_of(std::begin(numbers), std::end(numbers), [](std::int64_t n) { return n < 0; }))
        throw ArgumentInvalidException("negative version number", "str", str);
    // Refused rather than cut to their low 32 bits, so "4294967297.0.0" never equals "1.0.0".
    major = checkedPart(numbers[0], str);
    minor = checkedPart(numbers[1], str);
    patchNumber = checkedPart(numbers[2], str);

    in.clear();
    std::string word;
    // Nothing after the patch number: tag and build stay empty.
    if (!(in >> word))
        return;
    // One indicator of each kind at most, so the two positions found below are the only ones;
    // "1.0.0-rc-1" is refused.
    if (std::count(word.begin(), word.end(), '+') > 1 || std::count(word.begin(), word.end(), '-') > 1)
        throw ArgumentInvalidException("invalid number of tag or build indicators ('+','-')", "str", str);
    const std::size_t minus = word.find('-');
    const std::size_t plus = word.find('+');
    if (minus != std::string::npos) {
        tagText = partAfter(word, minus, plus);
        if (tagText.empty())
            throw ArgumentInvalidException("illegal tag in version string", "str", str);
    }
    if (plus != std::string::npos) {
        buildText = partAfter(word, plus, minus);
        if (buildText.empty())
            throw ArgumentInvalidException("illegal build in version string", "str", str);
    }
}

std::string SemVersion::toString() const
{
    // The tag comes before the build whatever order was parsed: "1.2.3+5-rc" prints as
    // "1.2.3-rc+5".
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patchNumber);
    if (!tagText.empty())
        text += "-" + tagText;
    if (!buildText.empty())
        text += "+" + buildText;
    return text;
}

bool operator==(const SemVersion& a, const SemVersion& b)
{
    return triple(a) == triple(b) && a.tag() == b.tag() && a.build() == b.build();
}

bool operator!=(const SemVersion& a, const SemVersion& b) { return !(a == b); }

bool operator<(const SemVersion& a, const SemVersion& b)
{
    if (triple(a) != triple(b))
        return triple(a) < triple(b);
    if (a.tag() == b.tag() && a.build() == b.build())
        return false;
    // With equal numbers the version without a suffix is the later one: "1.0.0-rc" < "1.0.0". Two
    // different suffixes leave neither side less.
    return !hasSuffix(b) && hasSuffix(a);
}

bool operator>(const SemVersion& a, const SemVersion& b)
{
    if (triple(a) != triple(b))
        return triple(a) > triple(b);
    if (a.tag() == b.tag() && a.build() == b.build())
        return false;
    return !hasSuffix(a) && hasSuffix(b);
}

bool operator<=(const SemVersion& a, const SemVersion& b) { return !(a > b); }

bool operator>=(const SemVersion& a, const SemVersion& b) { return !(a < b); }

std::string CameraRevision::toString() const
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    using Serialization::operator<<;
    std::ostringstream inner;
    inner << Serialization::NameValuePair{"Major", std::to_string(major)}
          << Serialization::NameValuePair{"Minor", std::to_string(minor)};
    // The two inner pairs are collected first because together, in braces, they form the value of
    // one outer pair.
    os << Serialization::NameValuePair{"CameraRevision", "{" + inner.str() + "}"};
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const CameraRevision& revision) { return os << revision.toString(); }

namespace Version {

// libraryVersion() is generated with the release text of the build (LibraryVersion.cpp.in).

std::string firmwareVersion() { return "TALVO 0.9.21"; }

// The version text goes in unchanged, with its space: "TalvoFirmware_TALVO 0.9.21.bin".
std::string firmwareFileName() { return "TalvoFirmware_" + firmwareVersion() + ".bin"; }

} // namespace Version
} // namespace Talvo
