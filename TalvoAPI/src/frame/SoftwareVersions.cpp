/*
 * Finds the version information of the four modules and stores it as text entries in a FrameInfo.
 * The search goes through the folder of this library, then that of the running program, then
 * LD_LIBRARY_PATH. The result is built once per process, and new frames start from it.
 */
#include "frame/SoftwareVersions.h"

#include <TalvoUtils/TalvoUtils.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Talvo::Detail {

namespace {

// The Linux files of the four modules a frame records.
const std::vector<std::string>& moduleFiles()
{
    static const std::vector<std::string> files
        = {"TalvoStudio", "libTalvoAPI.so", "libTalvoCameraToshibaTeli.so", "libTalvoCameraFile.so"};
    return files;
}

// Paired by index with the file names, so both lists must keep the same order.
const char* const moduleNames[] = {"TalvoStudio", "TalvoAPI", "TalvoCameraToshibaTeli", "TalvoCameraFile"};

Utils::FileVersionInfo readModule(const std::string& fileName, const std::vector<std::string>& folders)
{
    Utils::FileVersionInfo info;
    for (const std::string& folder : folders) {
        std::error_code error;
        const std::filesystem::path candidate = std::filesystem::path(folder) / fileName;
        // A file that exists but yields no version information does not end the search; the next
        // folder is tried. The error_code overload keeps an unreadable folder from throwing.
        if (std::filesystem::is_regular_file(candidate, error) && Utils::readFileVersionInfo(candidate.string(), info))
            return info;
    }
    return info;
}

} // namespace

FrameInfo frameInfoFromModules(const std::vector<std::string>& fileNames, const std::vector<std::string>& folders)
{
    FrameInfo info;
    for (std::size_t i = 0; i < fileNames.size() && i < std::size(moduleNames); ++i) {
        const Utils::FileVersionInfo version = readModule(fileNames[i], folders);
        // Gives keys such as "SoftwareVersion/TalvoAPI/FileVersion". They are set even when the
        // module was not found.
        const std::string prefix = std::string("SoftwareVersion/") + moduleNames[i] + "/";
        info.set(prefix + "FileDescription", version.fileDescription);
        info.set(prefix + "FileVersion", version.fileVersion);
        info.set(prefix + "ProductVersion", version.productVersion);
        info.set(prefix + "Comments", version.comments);
    }
    return info;
}

std::vector<std::string> moduleSearchFolders()
{
    std::vector<std::string> folders;
    Dl_info self{};
    // Looks up the loaded file that contains this very function, which gives the library's own
    // folder wherever it is installed.
    if (::dladdr(reinterpret_cast<void*>(&moduleSearchFolders), &self) != 0 && self.dli_fname)
        folders.push_back(std::filesystem::path(self.dli_fname).parent_path().string());
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(program.parent_path().string());
    if (const char* libraryPath = std::getenv("LD_LIBRARY_PATH")) {
        std::string_view rest(libraryPath);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            // Empty entries are skipped: "/a::/b" adds "/a" and "/b" only.
            if (!folder.empty())
                folders.emplace_back(folder);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    return folders;
}

const FrameInfo& processFrameInfo()
{
    // Initialised on the first call, which C++ makes safe across threads. Later changes to
    // LD_LIBRARY_PATH or to the module files are not seen.
    static const FrameInfo info = frameInfoFromModules(moduleFiles(), moduleSearchFolders());
    return info;
}

} // namespace Talvo::Detail
