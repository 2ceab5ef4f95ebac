#include <TalvoCommon/ConfigurationFile.h>

#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/TreeFile.h>

#include <filesystem>
#include <system_error>

namespace Talvo {

Configuration loadConfiguration()
{
    const std::filesystem::path file = Filesystem::getConfigFile();
    // A file that cannot even be looked at (a folder on its path that may not be searched) is
    // refused by the reading, which names it and the cause; "none" is that, not "not found".
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(file, error).type();
    if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::none)
        return TypedTree::fromFile<Configuration>(file.string(), "the configuration");
    return Configuration();
}

} // namespace Talvo
