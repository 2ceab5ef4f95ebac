/*
 * Composes a one-line system text from two independent sources: the distribution's display name in
 * /etc/os-release and the kernel release from uname. Either may be missing without failing the
 * call.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <sys/utsname.h>

#include <fstream>
#include <string_view>

namespace Talvo::Utils {

namespace {

// PRETTY_NAME of /etc/os-release, without its quotes; empty when absent.
std::string distributionName()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    constexpr std::string_view key = "PRETTY_NAME=";
    while (std::getline(in, line)) {
        // Comparing at most key.size() characters makes a line shorter than the key simply
        // unequal.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

std::string getOSDescription()
{
    std::string description = distributionName();
    struct utsname system {};
    if (::uname(&system) == 0) {
        if (!description.empty())
            description += ' ';
        description += system.release;
    }
    return "Linux " + (description.empty() ? std::string(", unknown version.") : description);
}

} // namespace Talvo::Utils
