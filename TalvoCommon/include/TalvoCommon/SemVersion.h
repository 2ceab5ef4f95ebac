#pragma once

#include <TalvoCommon/Export.h>

#include <cstdint>
#include <string>

namespace Talvo {

// major.minor.patch with an optional "-tag" and "+build". The ordering is partial: versions
// that differ only in tag or build are neither smaller nor larger, so never sort them or use
// them as keys.
class TALVO_COMMON_API SemVersion {
public:
    SemVersion() = default;
    // ArgumentInvalidException for a malformed text or a number above 4294967295.
    explicit SemVersion(const std::string& str);

    std::uint32_t majorVersion() const { return major; }
    std::uint32_t minorVersion() const { return minor; }
    std::uint32_t patch() const { return patchNumber; }
    std::string tag() const { return tagText; }
    std::string build() const { return buildText; }
    std::string toString() const;

private:
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patchNumber = 0;
    std::string buildText;
    std::string tagText;
};

TALVO_COMMON_API bool operator==(const SemVersion& a, const SemVersion& b);
TALVO_COMMON_API bool operator!=(const SemVersion& a, const SemVersion& b);
TALVO_COMMON_API bool operator<(const SemVersion& a, const SemVersion& b);
TALVO_COMMON_API bool operator<=(const SemVersion& a, const SemVersion& b);
TALVO_COMMON_API bool operator>(const SemVersion& a, const SemVersion& b);
TALVO_COMMON_API bool operator>=(const SemVersion& a, const SemVersion& b);

} // namespace Talvo
