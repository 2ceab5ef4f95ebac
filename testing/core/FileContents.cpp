/*
 * Whole-file reads and writes in binary mode, without newline translation.
 */
#include <TalvoTesting/FileContents.h>

#include <fstream>
#include <sstream>

namespace Talvo::Testing {

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& file, const std::string& content)
{
    // The temporary stream is destroyed at the semicolon, which flushes and closes the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

} // namespace Talvo::Testing
