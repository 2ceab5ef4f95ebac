/*
 * Locates the test data and turns missing paths into exceptions; it also reads the camera driver's
 * name and expands %NAME% references from the environment. testDataRoot takes TALVO_DATA or
 * searches the fallback folders, and testDataDirectory builds on its result. Nothing is cached, so
 * a change of the environment shows in the next call.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <TalvoCommon/ClassicFormat.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <system_error>
#include <vector>

namespace Talvo::Utils {
namespace {

namespace fs = std::filesystem;

void log(int level, std::uint64_t line, const std::string& text)
{
    // The caller passes its own __LINE__; taken here, it would name this line for every message.
    Log::GlobalLogger::get().addMessage(level, __FILE__, line, text);
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A path that cannot be examined counts as missing.
bool pathExists(const fs::path& path)
{
    // With an error_code, exists returns false on a failure instead of throwing.
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

// Where test data is looked for when TALVO_DATA is not set, in this order.
std::vector<std::string> testDataFallbacks()
{
    // Without HOME the first entry is empty, which pathExists refuses; the list still has two
    // entries, as testDataRoot indexes both.
    const std::string home = environment("HOME");
    return {home.empty() ? std::string() : (fs::path(home) / "Data" / "Talvo").string(), "/usr/local/share/talvo/data"};
}

} // namespace

std::string cameraDriverName()
{
    // Only an unset variable gives the default; one set to an empty text is returned empty.
    const char* value = std::getenv("TALVO_CAMERA");
    return value ? std::string(value) : std::string("ToshibaTeli");
}

std::string testDataRoot()
{
    fs::path root = environment("TALVO_DATA");
    // Unset and empty look the same here, so both start the search.
    if (root.empty()) {
        const std::vector<std::string> fallbacks = testDataFallbacks();
        log(Log::Level::Warning, __LINE__,
            Text::format("TALVO_DATA environment variable not set. Searching alternate directories: %s and %s",
                fallbacks[0], fallbacks[1]));
        if (pathExists(fallbacks[0]))
            root = fallbacks[0];
        else if (pathExists(fallbacks[1]))
            root = fallbacks[1];
        else
            throw IOException("Test data directory not found. Please set the environment variable TALVO_DATA");
        log(Log::Level::Info, __LINE__, Text::format("Found alternative test data directory: %s", root.string()));
    }
    if (!pathExists(root))
        throw RuntimeException("TALVO_DATA points to non-existent directory");
    return root.string();
}

std::string testDataDirectory() { return (fs::path(testDataRoot()) / "Talvo_Test_Data_150617").string(); }

void requireDirectory(const std::string& path)
{
    if (!pathExists(path))
        throw IOException(Text::format("Could not find required directory: %s", path));
}

void requireFile(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error))
        throw IOException(Text::format("Could not find required file: %s", path));
}

std::string expandEnvironmentVariable(const std::string& text)
{
    // Compiled once, on the first call. A name consists of letters, digits and underscores, so the
    // first % of "50% of %NAME%" starts no reference.
    static const std::regex reference("%(\\w+)%");
    std::smatch match;
    // Only the first match is considered: if its variable is not set, the text comes back
    // unchanged even when a later reference could be expanded.
    if (!std::regex_search(text, match, reference))
        return text;
    const std::string name = match[1].str();
    const char* value = std::getenv(name.c_str());
    if (!value)
        return text;
    log(Log::Level::Debug, __LINE__, Text::format("Found variable: %s='%s'", name, std::string(value)));
    // Only the reference found is replaced; the value is taken as it is.
    return match.prefix().str() + value + match.suffix().str();
}

} // namespace Talvo::Utils
