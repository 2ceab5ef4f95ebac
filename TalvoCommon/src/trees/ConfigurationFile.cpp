#include <TalvoCommon/ConfigurationFile.h>

#include <TalvoCommon/Filesystem.h>

#include <filesystem>

namespace Talvo {

Configuration loadConfiguration()
{
    const std::filesystem::path file = Filesystem::getConfigFile();
    // The status query throws for anything but a missing entry.
    if (std::filesystem::is_regular_file(file))
        return Configuration(file.string());
    return Configuration();
}

} // namespace Talvo
