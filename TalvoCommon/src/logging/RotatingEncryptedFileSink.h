#pragma once

#include <TalvoCommon/InternalBuild.h>
#include "logging/LogFile.h"

#include <TalvoCommon/Export.h>
#include <TalvoCommon/LogEncryption.h>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Talvo::Log {

// The encrypted log file: every formatted record becomes one line, the Base64 text of its
// encryption with the default cipher and the installation's key. The file rotates by size:
// the current name, then name.1 (newest) up to name.N.
class TALVO_COMMON_TEST_API RotatingEncryptedFileSinkMt final : public spdlog::sinks::sink {
public:
    // Opens (creates) the file at once, and keys an encryptor, so a bad key or an unusable
    // file fails here rather than on the first record.
    RotatingEncryptedFileSinkMt(std::filesystem::path file, std::uint64_t maxSizeBytes, std::uint64_t rotationCount);
    ~RotatingEncryptedFileSinkMt() override;

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    const std::filesystem::path& filename() const { return base; }
    // The name of rotated file index (0 is the current file).
    std::filesystem::path rotatedName(std::uint64_t index) const;

private:
    // What one writing thread needs for itself: a keyed encryptor and a formatter.
    struct Writer {
        std::unique_ptr<LogEncryptor> encryptor;
        std::unique_ptr<spdlog::formatter> formatter;
        std::uint64_t formatterVersion = 0;
    };

    std::unique_ptr<Writer> takeWriter();
    void returnWriter(std::unique_ptr<Writer> writer);
    void rotate();

    const std::filesystem::path base;
    const std::uint64_t maxSize;
    const std::uint64_t rotationCount;
    const Base64Encoding base64;

    std::mutex writersMutex;
    std::vector<std::unique_ptr<Writer>> idleWriters;
    std::unique_ptr<spdlog::formatter> formatter;
    std::uint64_t formatterVersion = 0;

    std::mutex fileMutex;
    Detail::LogFile file;
    std::uint64_t currentSize = 0;
};

TALVO_COMMON_TEST_API std::shared_ptr<RotatingEncryptedFileSinkMt> createEncryptedFileSink(
    const std::filesystem::path& file, std::uint64_t maxSizeBytes, std::uint64_t rotationCount);

} // namespace Talvo::Log
