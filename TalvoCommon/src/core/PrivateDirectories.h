#pragma once

#include <filesystem>

namespace Talvo::Filesystem::Detail {

// Creates every missing folder of the path with mode 0700; an existing folder is fine.
// Errors come as std::filesystem::filesystem_error.
void createPrivateDirectories(const std::filesystem::path& path);

} // namespace Talvo::Filesystem::Detail
