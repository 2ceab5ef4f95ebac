#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Talvo::Data {

// A save's temporary file beside its target. Its name, unique to the save, is there at once, so
// that the files a save builds in memory can carry it; the file itself is made by `create`. It is
// removed unless it was renamed, and closed, when the save ends on any path.
class SaveTemporary {
public:
    // `shown` is the path that failures name.
    SaveTemporary(const std::filesystem::path& target, const std::string& shown);
    ~SaveTemporary();
    SaveTemporary(const SaveTemporary&) = delete;
    SaveTemporary& operator=(const SaveTemporary&) = delete;

    const std::string& path() const { return name; }
    // Makes the file, empty, once, and returns its descriptor, open for reading and writing. The
    // file stays locked (flock) until the save ends: the lock, not the pid in its name, tells every
    // process that sees the folder (in another PID namespace, on another machine sharing it) that
    // the save runs. Where a clean-up took the new file before it was locked, another name is taken.
    int create();
    // The descriptor once the file was made, else -1.
    int descriptor() const { return file; }
    // Renames the file over the target while it is still locked, so that no clean-up takes it
    // in between.
    void renameTo(const std::filesystem::path& target);

private:
    void chooseName();

    std::filesystem::path target;
    std::string shown;
    std::string name;
    int file = -1;
    bool renamed = false;
};

// Runs `write` with a new temporary file beside `path`, flushes that file to the disk, renames it
// over `path` and flushes the folder, so the target holds either its old or its new content. The
// temporary file is removed when `write` throws, and the exception passes on unchanged.
// IOException "Failed to save frame to file: <path>" (the cause nested) when the target is
// read-only, its folder does not exist, or the flush or the rename fails. A symbolic link is
// followed, also one whose file does not exist yet: the file it names is written, the link stays.
// The new file keeps the old one's permissions. Temporary files that killed saves left in the
// folder are removed first: only those whose lock no save holds, whatever pid their name carries.
// With Flush::Left the file and the folder are not flushed: for a private copy that no one reads
// after the machine stops, whose flush would only wait for the disk.
enum class Flush { ToDisk, Left };
void saveAtomically(
    const std::string& path, const std::function<void(SaveTemporary& temporary)>& write, Flush flush = Flush::ToDisk);

// Makes the save's temporary file and writes `bytes` into it; IOException "Failed to save frame to
// file: <path>" with the system's cause nested ("No space left on device") when it cannot.
void writeWhole(SaveTemporary& temporary, std::span<const std::uint8_t> bytes, const std::string& path);

// The message of a failed save.
std::string saveFailure(const std::string& path);

} // namespace Talvo::Data
