#pragma once

#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Talvo::Testing {

void appendFile(const std::filesystem::path& file, const std::string& content);

// The lines of a log file, without their line feeds.
std::vector<std::string> readLines(const std::filesystem::path& file);
// Every line of a log file decrypted with the installation's key for the default cipher.
std::vector<std::string> decryptLogFile(const std::filesystem::path& file);

} // namespace Talvo::Testing
