#pragma once

// Small platform helpers compiled into several deliverables. Stateless; any thread.

#include <array>
#include <cstdint>
#include <string>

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

} // namespace Talvo::Utils
