#pragma once

#include <functional>
#include <string>

namespace Talvo::Data {

// Runs `write` with the path of a new temporary file beside `path` and renames that file over
// `path` once `write` returns, so the target holds either its old or its new content. The
// temporary file is removed when `write` throws, and the exception passes on unchanged.
// IOException "Failed to save frame to file: <path>" (the cause nested) when the target is
// read-only, its folder does not exist or the rename fails. A symbolic link is followed: the
// file it names is replaced, the link stays. The new file keeps the old one's permissions.
void saveAtomically(const std::string& path, const std::function<void(const std::string& temporaryPath)>& write);

// The message of a failed save.
std::string saveFailure(const std::string& path);

} // namespace Talvo::Data
