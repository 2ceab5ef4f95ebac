// Prints the release this build belongs to, the projector firmware it expects, and the version
// record of every deliverable of the system that is built. The records are read from the files
// on disk; nothing is loaded. Folders to look in may be given as arguments; by default the
// folder of libTalvoCommon.so and the programs' folder beside it.
#include <TalvoCommon/SemVersion.h>
#include <TalvoCommon/Version.h>
#include <TalvoUtils/TalvoUtils.h>

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::vector<std::filesystem::path> defaultFolders()
{
    Dl_info common{};
    if (::dladdr(reinterpret_cast<void*>(&Talvo::Version::libraryVersion), &common) == 0 || !common.dli_fname)
        return {};
    const std::filesystem::path libraries = std::filesystem::path(common.dli_fname).parent_path();
    return {libraries, libraries.parent_path() / "bin"};
}

} // namespace

int main(int argc, char** argv)
{
    const Talvo::SemVersion library(Talvo::Version::libraryVersion());
    std::cout << "Talvo libraries " << library.toString() << " (build " << library.build() << ")\n"
              << "Required projector firmware: " << Talvo::Version::firmwareVersion() << "\n"
              << "Firmware image: " << Talvo::Version::firmwareFileName() << "\n";

    std::vector<std::filesystem::path> folders(argv + 1, argv + argc);
    if (folders.empty())
        folders = defaultFolders();

    const char* const deliverables[] = {"libTalvoCommon.so", "libTalvoCommonCompute.so", "libTalvoAPI.so",
        "libTalvoCameraNetCDF.so", "libTalvoCameraToshibaTeli.so", "libTalvoViewerLib.so", "libTalvoVis3D.so",
        "TalvoStudio", "TalvoFirmwareUpdater"};
    for (const std::string name : deliverables) {
        std::cout << name << ": ";
        std::filesystem::path found;
        for (const auto& folder : folders) {
            std::error_code error;
            if (std::filesystem::is_regular_file(folder / name, error)) {
                found = folder / name;
                break;
            }
        }
        Talvo::Utils::FileVersionInfo info;
        if (found.empty())
            std::cout << "not built\n";
        else if (!Talvo::Utils::readFileVersionInfo(found.string(), info))
            std::cout << "no version record (" << found.string() << ")\n";
        else
            std::cout << "Description: " << info.fileDescription << " FileVersion: " << info.fileVersion
                      << " ProductVersion: " << info.productVersion << " Comments: " << info.comments << "\n";
    }
}
