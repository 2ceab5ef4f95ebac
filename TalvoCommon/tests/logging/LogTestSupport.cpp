/*
 * Helpers for the logging tests that append to a file, split it into lines and decrypt those lines
 * in file order.
 */
#include "LogTestSupport.h"

#include <TalvoCommon/LogEncryption.h>

#include <fstream>
#include <sstream>

namespace Talvo::Testing {

void appendFile(const std::filesystem::path& file, const std::string& content)
{
    // The temporary stream closes at the end of the statement, so the content can be read by
    // others on return. Binary mode keeps line ends unchanged.
    std::ofstream(file, std::ios::binary | std::ios::app) << content;
}

std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> decryptLogFile(const std::filesystem::path& file)
{
    const auto& cipher = Encryption::getDefaultSymmetricCipher();
    const LogDecryptor decryptor(cipher, Encryption::getHardcodedSymmetricKey(cipher));
    const Base64Encoding base64;
    std::vector<std::string> records;
    for (const auto& line : readLines(file))
        records.push_back(decryptor.decrypt(line, base64));
    return records;
}

} // namespace Talvo::Testing
