#pragma once

// A good file spoilt the ways files are lost in use: gone, emptied, cut short by a full disk or
// a killed copy, overwritten at the start, or a text file given the file's ending. Each with the
// cause that a message about it is to give, in the system's words.

#include <TalvoTesting/TemporaryFolder.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Talvo::Testing {

struct DamagedFile {
    std::string name;
    std::string path;
    std::string cause;
};

// Copies of `good` in `folder`, named "<name>.tdf"; the file that does not exist is not made.
inline std::vector<DamagedFile> damagedCopies(const TemporaryFolder& folder, const std::string& good)
{
    namespace fs = std::filesystem;
    const auto copy = [&](const std::string& name) {
        const std::string path = folder.file(name + ".tdf");
        fs::copy_file(good, path, fs::copy_options::overwrite_existing);
        return path;
    };
    std::vector<DamagedFile> files;
    files.push_back({"missing", folder.file("missing.tdf"), "the file does not exist"});

    const std::string empty = folder.file("empty.tdf");
    std::ofstream(empty).close();
    files.push_back({"empty", empty, "the file is empty"});

    const std::string truncated = copy("truncated");
    fs::resize_file(truncated, fs::file_size(truncated) / 2);
    files.push_back({"truncated", truncated, "the file is truncated"});

    // Bytes of no pattern over the first kilobyte, the same in every run.
    const std::string overwritten = copy("overwritten");
    {
        std::fstream out(overwritten, std::ios::in | std::ios::out | std::ios::binary);
        std::uint32_t noise = 12345;
        for (int i = 0; i < 1024; ++i) {
            noise = noise * 1664525u + 1013904223u;
            out.put(char(noise >> 24));
        }
    }
    files.push_back({"overwritten", overwritten, "the file is not a netCDF-4 file"});

    const std::string text = folder.file("notes.tdf");
    std::ofstream(text) << "Measured on Tuesday: the sphere in front of the plane.\n";
    files.push_back({"text", text, "the file is not a netCDF-4 file"});
    return files;
}

} // namespace Talvo::Testing
