#pragma once

// Small platform helpers compiled into several deliverables. Stateless; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Talvo::Utils {

// The version record a deliverable carries in its ".talvo_version" ELF section.
struct FileVersionInfo {
    // major, minor, build, revision
    std::array<std::uint16_t, 4> fileVersionNumbers{};
    std::array<std::uint16_t, 4> productVersionNumbers{};
    std::string fileDescription;
    std::string comments;
    std::string fileVersion;
    std::string productVersion;
};

// "Linux " followed by the distribution's name and the kernel release, or by ", unknown version."
// when neither can be read.
std::string getOSDescription();

// Reads the version record from the file on disk without loading it. False (the record left
// as it was) for a missing file, a file that is no ELF file or has no record; truncated or
// malformed files are never read past their end. Never throws.
bool readFileVersionInfo(const std::string& path, FileVersionInfo& info) noexcept;

// The value of one name ("FileDescription", "Comments", "FileVersion", "ProductVersion") in the
// bytes of a version record; empty when absent or when the bytes are no record.
std::string versionInfoString(const std::string& block, const std::string& name);

// Opens the file with the desktop's handler for its type (xdg-open, started with an argument
// vector, never through a shell) and waits for the handler to hand it over. RuntimeException
// "failed to run " + path + ":\n" + the reason when it cannot.
void runFile(const std::string& path);

// The text of the calling thread's last system error (errno); empty when there is none.
std::string getLastErrorText();

// The folder the build installs libraries and camera driver plug-ins into, relative to the
// programs' folder: "../lib", or "../lib/x86_64-linux-gnu" when configured as Debian lays it out.
std::string installedLibraryFolder();

// The folders in which a program in `programFolder` looks for the system's libraries and
// plug-ins, in order: `programFolder` itself, its ../lib folder, and `libraryFolder` (relative to
// `programFolder`, or absolute); each folder once.
std::vector<std::string> libraryFolders(
    const std::string& programFolder, const std::string& libraryFolder = installedLibraryFolder());

// The camera driver tests run with: TALVO_CAMERA, or "ToshibaTeli" when it is not set.
std::string cameraDriverName();

// The test-data folder: TALVO_DATA, or when that is not set (with a warning) the first existing
// of $HOME/Data/Talvo and /usr/local/share/talvo/data. IOException "Test data directory not
// found. Please set the environment variable TALVO_DATA" when neither exists; RuntimeException
// "TALVO_DATA points to non-existent directory" when TALVO_DATA names nothing.
std::string testDataRoot();
// The folder "Talvo_Test_Data_150617" in testDataRoot.
std::string testDataDirectory();

// IOException "Could not find required directory: %s" when nothing exists at the path.
void requireDirectory(const std::string& path);
// IOException "Could not find required file: %s" when the path is no existing regular file.
void requireFile(const std::string& path);

// The text with its first %NAME% reference replaced by the value of the environment variable
// NAME (NAME being letters, digits and underscores), logged at debug level; unchanged when there
// is no reference or the variable is not set.
std::string expandEnvironmentVariable(const std::string& text);

} // namespace Talvo::Utils
