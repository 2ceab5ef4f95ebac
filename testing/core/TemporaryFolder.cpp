/*
 * A uniquely named folder under the system's temporary directory that lives as long as its object.
 */
#include <TalvoTesting/TemporaryFolder.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace Talvo::Testing {

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Could not create a temporary folder under " + pattern);
    root = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // Takes a removal error that would otherwise throw from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::vector<std::string> TemporaryFolder::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    // directory_iterator's order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Talvo::Testing
