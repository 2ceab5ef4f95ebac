#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace Talvo::Log::Detail {

// A log file opened for appending, private to the user (0600), with a write buffer of its
// own: lines reach the disk when the buffer fills or on flush.
class LogFile {
public:
    static constexpr std::size_t bufferSize = 8192;

    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Tried five times, 10 ms apart; then spdlog_ex "Failed opening file <name> for writing".
    void open(const std::filesystem::path& path, bool truncate);
    void close();
    bool isOpen() const { return fd >= 0; }
    void write(const std::string& data);
    void flush();
    // The bytes in the file, including those still buffered.
    std::size_t size() const;

private:
    void writeOut(const char* data, std::size_t length);

    std::filesystem::path path;
    int fd = -1;
    std::string buffer;
};

} // namespace Talvo::Log::Detail
