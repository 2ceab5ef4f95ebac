#pragma once

// The memory that the checker may take for the files it reads: what their sizes and the data they
// hold can need, and no more. A file on which netCDF takes memory by the gigabyte is refused as
// damaged, and the program that would read the same bytes then takes no more either.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Talvo::FrameCheckChild {

// The memory that reading may take beyond what the process held when it began. It is bounded
// where it is taken: the process's data limit (RLIMIT_DATA) follows the bound, so that an
// allocation past it fails at once, in whatever library makes it. A thread of its own watches the
// resident memory too, for what that limit cannot hold (a sanitizer's build has none), and ends
// the process with the refusal once it passes the bound. Neither allocates to refuse: the
// allocator may be out of memory, or hold its lock while it clears gigabytes.
class MemoryBound {
public:
    // Bounds the memory at what reading no file needs. std::system_error when the watching
    // thread cannot start.
    MemoryBound();
    ~MemoryBound();
    MemoryBound(const MemoryBound&) = delete;
    MemoryBound& operator=(const MemoryBound&) = delete;

    // `path` is read from now on; the message of a file that takes too much names it.
    void reading(const std::string& path);
    // Opening the files may take what their sizes, `files` bytes, explain.
    void allowOpening(std::uint64_t files) { allow(files, std::nullopt); }
    // Reading them may take what their sizes and the `declared` bytes of their data explain.
    void allowReading(std::uint64_t files, std::uint64_t declared) { allow(files, declared); }

    // Ends the process with the refusal of the file read now, which takes more memory than the
    // bound: an allocation failed under it. Allocates nothing.
    [[noreturn]] static void refuse() noexcept;

private:
    void allow(std::uint64_t files, std::optional<std::uint64_t> declared);
    void watch();

    const std::uint64_t baseline;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::uint64_t allowed = 0;
    std::thread watcher;
};

// The size of the regular file at `path`; 0 for anything else.
std::uint64_t fileSize(const std::string& path);

// Opens `file` as netCDF does, within the memory its size explains, and then lets reading it and
// the `others` it comes with take what their sizes and the data it holds explain. A file that is
// no netCDF file declares nothing here; its reading says why. A file whose opening takes more
// memory than that is refused here.
void openWithin(MemoryBound& bound, const std::string& file, const std::vector<std::string>& others = {});

} // namespace Talvo::FrameCheckChild
