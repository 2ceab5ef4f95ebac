/*
 * Buffers log text in memory and appends it to a file through a POSIX descriptor. Data passes
 * through write into the buffer, and from there through flush to writeOut; blocks too large to
 * buffer go straight to writeOut. A descriptor of -1 means closed: flush and close then do
 * nothing, while write and size throw.
 */
#include "logging/LogFile.h"

#include <spdlog/common.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Talvo::Log::Detail {

LogFile::~LogFile()
{
    try {
        close();
    } catch (...) {
        // A destructor cannot report; the writer flushes before it lets a file go.
    }
}

void LogFile::open(const fs::path& file, bool truncate)
{
    close();
    path = file;
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    constexpr int tries = 5;
    for (int attempt = 0; attempt < tries; ++attempt) {
        fd = ::open(path.c_str(), flags, 0600);
        if (fd >= 0) {
            buffer.reserve(bufferSize);
            return;
        }
        // Five tries have four pauses between them, so a lasting failure costs about 40 ms before
        // the throw.
        if (attempt + 1 < tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    spdlog::throw_spdlog_ex("Failed opening file " + path.string() + " for writing", errno);
}

void LogFile::close()
{
    if (fd < 0)
        return;
    // The descriptor is closed even when the last flush throws, so the object ends up closed
    // either way and a second close does nothing.
    const int closing = fd;
    try {
        flush();
    } catch (...) {
        fd = -1;
        ::close(closing);
        buffer.clear();
        throw;
    }
    fd = -1;
    ::close(closing);
}

void LogFile::write(const std::string& data)
{
    if (fd < 0)
        spdlog::throw_spdlog_ex("Failed writing to file " + path.string() + ": the file is not open");
    // With 8000 bytes held, 300 more would make 8300, over 8192, so the old text goes out first.
    // This keeps the order for large blocks too, which bypass the buffer below.
    if (buffer.size() + data.size() > bufferSize)
        flush();
    if (data.size() >= bufferSize)
        writeOut(data.data(), data.size());
    else
        buffer += data;
}

void LogFile::flush()
{
    if (fd < 0 || buffer.empty())
        return;
    // The buffer is given up even when the write fails, so one bad write is reported once.
    const std::string pending = std::move(buffer);
    buffer.clear();
    writeOut(pending.data(), pending.size());
}

std::size_t LogFile::size() const
{
    if (fd < 0)
        spdlog::throw_spdlog_ex("Cannot use size() on closed file " + path.string());
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        spdlog::throw_spdlog_ex("Failed getting file size of " + path.string(), errno);
    return static_cast<std::size_t>(status.st_size) + buffer.size();
}

void LogFile::writeOut(const char* data, std::size_t length)
{
    // The system may take only part of a block: if 5000 of 8192 bytes go out, the loop continues
    // with the remaining 3192.
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            spdlog::throw_spdlog_ex("Failed writing to file " + path.string(), errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

} // namespace Talvo::Log::Detail
