// Where a program of the system finds its libraries and plug-ins: beside itself (the build's
// test folders), in ../lib (the build tree and the default installation) and in the library
// folder the build was configured to install into, relative to the programs' folder (Debian's
// lib/x86_64-linux-gnu under /usr).

#include <TalvoUtils/TalvoUtils.h>

#include <algorithm>
#include <filesystem>

#ifndef TALVO_LIBRARY_FOLDER_FROM_PROGRAMS
#error "TALVO_LIBRARY_FOLDER_FROM_PROGRAMS: the installed library folder relative to the programs' folder"
#endif

namespace Talvo::Utils {

std::string installedLibraryFolder() { return TALVO_LIBRARY_FOLDER_FROM_PROGRAMS; }

std::vector<std::string> libraryFolders(const std::string& programFolder, const std::string& libraryFolder)
{
    // Compared lexically, relative to the program; joined without resolving "..", so that the
    // system resolves it as it resolves any path (a symbolic link to the folder included).
    std::vector<std::filesystem::path> relative;
    for (const std::filesystem::path& candidate : {std::filesystem::path("."), std::filesystem::path("../lib"),
             std::filesystem::path(libraryFolder).lexically_normal()}) {
        std::filesystem::path normal = candidate.lexically_normal();
        if (!normal.empty() && !normal.has_filename())
            normal = normal.parent_path(); // "../lib/" as "../lib"
        if (normal.empty() || std::find(relative.begin(), relative.end(), normal) != relative.end())
            continue;
        relative.push_back(std::move(normal));
    }
    std::vector<std::string> folders;
    for (const std::filesystem::path& folder : relative) {
        if (folder == ".")
            folders.push_back(programFolder);
        else if (folder.is_absolute())
            folders.push_back(folder.string());
        else
            folders.push_back((std::filesystem::path(programFolder) / folder).string());
    }
    return folders;
}

} // namespace Talvo::Utils
