#include <TalvoCommon/ConfigurationFile.h>

#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/TreeFile.h>

#include <filesystem>

namespace Talvo {

Configuration loadConfiguration()
{
    const std::filesystem::path file = Filesystem::getConfigFile();
    // The status query throws for anything but a missing entry.
    if (std::filesystem::is_regular_file(file))
        return TypedTree::fromFile<Configuration>(file.string(), "the configuration");
    return Configuration();
}

} // namespace Talvo
