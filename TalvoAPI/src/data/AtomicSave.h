#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Talvo::Data {

// Runs `write` with the path of a new temporary file beside `path`, flushes that file to the
// disk, renames it over `path` and flushes the folder, so the target holds either its old or its
// new content. The temporary file is removed when `write` throws, and the exception passes on
// unchanged. IOException "Failed to save frame to file: <path>" (the cause nested) when the
// target is read-only, its folder does not exist, or the flush or the rename fails. A symbolic
// link is followed, also one whose file does not exist yet: the file it names is written, the
// link stays. The new file keeps the old one's permissions. Temporary files that killed saves
// left in the folder (of processes that no longer run) are removed first.
void saveAtomically(const std::string& path, const std::function<void(const std::string& temporaryPath)>& write);

// Writes `bytes` as the new file `temporaryPath`; IOException "Failed to save frame to file:
// <path>" with the system's cause nested ("No space left on device") when it cannot.
void writeWhole(const std::string& temporaryPath, std::span<const std::uint8_t> bytes, const std::string& path);

// The message of a failed save.
std::string saveFailure(const std::string& path);

} // namespace Talvo::Data
