#pragma once

#include <filesystem>
#include <string>

namespace Talvo::Testing {

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Replaces a file's bytes, creating it when missing.
void writeFile(const std::filesystem::path& file, const std::string& content);

} // namespace Talvo::Testing
