#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Talvo::Testing {

// A fresh folder under the system's temporary folder for one test, removed with everything in
// it afterwards.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return root; }
    // The path of an entry in the folder, as text.
    std::string file(const std::string& name) const { return (root / name).string(); }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path root;
};

} // namespace Talvo::Testing
