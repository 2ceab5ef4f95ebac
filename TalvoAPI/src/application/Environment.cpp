/*
 * Finds the data directory. A non-empty TALVO_DATA decides alone; otherwise the first of two
 * fallback directories that exists is taken, and if neither does, RuntimeException is thrown.
 */
#include <TalvoAPI/Application.h>

#include "ApiLog.h"

#include <TalvoCommon/Exception.h>

#include <TalvoCommon/BoostFormat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Talvo::Environment {

namespace {

bool isDirectory(const std::filesystem::path& path)
{
    // With an error code the query returns false on failure instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

} // namespace

std::string dataPath()
{
    std::filesystem::path candidate;
    const char* variable = std::getenv("TALVO_DATA");
    if (variable && *variable) {
        candidate = variable;
    } else {
        const char* home = std::getenv("HOME");
        // With HOME=/home/user this is /home/user/Data/Talvo; without HOME it stays empty, which
        // isDirectory() rejects.
        const std::filesystem::path first
            = home && *home ? std::filesystem::path(home) / "Data" / "Talvo" : std::filesystem::path();
        const std::filesystem::path second = "/usr/local/share/talvo/data";
        TALVO_API_LOG_WARNING(
            (boost::format("TALVO_DATA environment variable not set. Searching alternate directories: %s and %s")
                % first.string() % second.string())
                .str());
        if (isDirectory(first))
            candidate = first;
        else if (isDirectory(second))
            candidate = second;
        else
            throw RuntimeException("Test data directory not found. Please set the environment variable TALVO_DATA");
        TALVO_API_LOG_INFO((boost::format("Found alternative test data directory: %s") % candidate.string()).str());
    }
    // Matters for the path from the variable, since a fallback has already passed this test.
    if (!isDirectory(candidate))
        throw RuntimeException("TALVO_DATA points to non-existent directory");
    return candidate.string();
}

} // namespace Talvo::Environment
