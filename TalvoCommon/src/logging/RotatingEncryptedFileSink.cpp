/*
 * Turns each log record into one encrypted Base64 line and appends it to a file that rotates by
 * size. Formatting and encryption run on a writer borrowed from an idle pool, outside the file
 * lock, so threads logging at once do that work in parallel and queue only for the write and any
 * rotation. Two mutexes split the state: writersMutex guards the pool, the formatter and its
 * version, fileMutex guards the open file and its size, and no path holds both.
 */
#include "logging/RotatingEncryptedFileSink.h"

#include <spdlog/common.h>
#include <spdlog/pattern_formatter.h>

#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace Talvo::Log {

RotatingEncryptedFileSinkMt::RotatingEncryptedFileSinkMt(
    fs::path file, std::uint64_t maxSizeBytes, std::uint64_t rotationCount)
    : base(std::move(file)),
      maxSize(maxSizeBytes),
      rotationCount(rotationCount),
      formatter(std::make_unique<spdlog::pattern_formatter>())
{
    returnWriter(takeWriter());
    // The parameter file hides the member and has already been moved from, hence this-> and base.
    this->file.open(base, false);
    currentSize = this->file.size();
}

RotatingEncryptedFileSinkMt::~RotatingEncryptedFileSinkMt() = default;

fs::path RotatingEncryptedFileSinkMt::rotatedName(std::uint64_t index) const
{
    if (index == 0)
        return base;
    return fs::path(base.string() + "." + std::to_string(index));
}

std::unique_ptr<RotatingEncryptedFileSinkMt::Writer> RotatingEncryptedFileSinkMt::takeWriter()
{
    std::unique_ptr<Writer> writer;
    {
        const std::lock_guard lock(writersMutex);
        if (!idleWriters.empty()) {
            writer = std::move(idleWriters.back());
            idleWriters.pop_back();
        }
        // set_formatter raises formatterVersion, so a differing number means this writer still
        // holds a clone of an older formatter. A writer on loan during the change finishes its
        // record with the old one and is brought up to date at its next take.
        if (writer && writer->formatterVersion != formatterVersion) {
            writer->formatter = formatter->clone();
            writer->formatterVersion = formatterVersion;
        }
        if (!writer) {
            writer = std::make_unique<Writer>();
            writer->formatter = formatter->clone();
            writer->formatterVersion = formatterVersion;
        }
    }
    // Done after the lock is released, so that keying a new encryptor does not hold up other
    // threads.
    if (!writer->encryptor) {
        const auto& cipher = Encryption::getDefaultSymmetricCipher();
        writer->encryptor = std::make_unique<LogEncryptor>(cipher, Encryption::getHardcodedSymmetricKey(cipher));
    }
    return writer;
}

void RotatingEncryptedFileSinkMt::returnWriter(std::unique_ptr<Writer> writer)
{
    const std::lock_guard lock(writersMutex);
    idleWriters.push_back(std::move(writer));
}

void RotatingEncryptedFileSinkMt::log(const spdlog::details::log_msg& msg)
{
    auto writer = takeWriter();
    std::string line;
    try {
        spdlog::memory_buf_t formatted;
        writer->formatter->format(msg, formatted);
        line = writer->encryptor->encrypt(std::string(formatted.data(), formatted.size()), base64);
    } catch (...) {
        returnWriter(std::move(writer));
        throw;
    }
    returnWriter(std::move(writer));
    line += '\n';

    const std::lock_guard lock(fileMutex);
    // The file is closed here when a rotation could not reopen it; the next record tries again and
    // reads the size afresh.
    if (!file.isOpen()) {
        file.open(base, false);
        currentSize = file.size();
    }
    currentSize += line.size();
    // A failed rotation keeps the current file, so nothing is lost; the line is still
    // written, the failure reported, and rotation tried again with the next line.
    std::exception_ptr rotationFailure;
    // With maxSize 100 and 80 bytes present, a 20-byte line still fits, while a 30-byte line makes
    // 110 and rotates first, leaving the count at 30. After a failed rotation the count stays
    // above the limit, which triggers the next attempt.
    if (currentSize > maxSize) {
        try {
            rotate();
            currentSize = line.size();
        } catch (...) {
            rotationFailure = std::current_exception();
        }
    }
    file.write(line);
    if (rotationFailure)
        std::rethrow_exception(rotationFailure);
}

void RotatingEncryptedFileSinkMt::rotate()
{
    file.close();
    try {
        // Works from the oldest name down so that no file is overwritten before it has moved: with
        // rotationCount 3, .2 becomes .3, .1 becomes .2, then the current file becomes .1.
        for (std::uint64_t i = rotationCount; i >= 1; --i) {
            const fs::path source = rotatedName(i - 1);
            const fs::path target = rotatedName(i);
            std::error_code error;
            if (!fs::exists(source, error))
                continue;
            fs::remove(target, error);
            if (error)
                spdlog::throw_spdlog_ex("rotating_file_sink: failed removing " + target.string(), error.value());
            fs::rename(source, target, error);
            if (error)
                spdlog::throw_spdlog_ex(
                    "rotating_file_sink: failed renaming " + source.string() + " to " + target.string(), error.value());
        }
    } catch (...) {
        file.open(base, false);
        throw;
    }
    file.open(base, true);
}

void RotatingEncryptedFileSinkMt::flush()
{
    const std::lock_guard lock(fileMutex);
    file.flush();
}

void RotatingEncryptedFileSinkMt::set_pattern(const std::string& pattern)
{
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void RotatingEncryptedFileSinkMt::set_formatter(std::unique_ptr<spdlog::formatter> newFormatter)
{
    const std::lock_guard lock(writersMutex);
    formatter = std::move(newFormatter);
    ++formatterVersion;
}

std::shared_ptr<RotatingEncryptedFileSinkMt> createEncryptedFileSink(
    const fs::path& file, std::uint64_t maxSizeBytes, std::uint64_t rotationCount)
{
    return std::make_shared<RotatingEncryptedFileSinkMt>(file, maxSizeBytes, rotationCount);
}

} // namespace Talvo::Log
