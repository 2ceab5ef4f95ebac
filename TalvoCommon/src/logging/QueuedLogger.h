#pragma once

#include <TalvoCommon/InternalBuild.h>
#include "logging/ErrorReport.h"

#include <TalvoCommon/Export.h>

#include <spdlog/logger.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Talvo::Log::Detail {

// A logger with its own writer thread: callers only queue the record (or drop it when the
// queue is full, never waiting); the writer formats and writes it to the outputs.
class TALVO_COMMON_TEST_API QueuedLogger final : public spdlog::logger {
public:
    static constexpr std::size_t queueCapacity = 8192;

    // A write interval above zero flushes the outputs whenever the queue is empty and the
    // interval has passed since the last flush.
    QueuedLogger(std::string name, std::vector<spdlog::sink_ptr> sinks, std::chrono::milliseconds writeInterval);
    ~QueuedLogger() override;

    // Waits until every record queued before the call is written and the outputs are flushed,
    // or until the deadline. False when the deadline passed first.
    bool flushUntil(std::chrono::steady_clock::time_point deadline);

    // Writes out what is queued, flushes, ends the writer and lets go of the outputs. Records
    // logged later are dropped.
    void stop() noexcept;

    bool isWriterThread() const noexcept;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    struct Record {
        spdlog::level::level_enum level;
        spdlog::log_clock::time_point time;
        std::size_t threadId;
        std::string text;
    };

    void run();
    void write(const std::vector<Record>& batch);
    void flushOutputs();

    std::chrono::milliseconds writeInterval;
    // Whether records reach any output; the outputs themselves go when the writer ends.
    const bool hasOutputs;
    ErrorReport errors;

    std::mutex mutex;
    std::condition_variable wakeWriter;
    std::condition_variable flushed;
    std::vector<Record> queue;
    std::uint64_t accepted = 0; // records queued so far
    std::uint64_t dropped = 0; // records refused since the last report
    std::uint64_t flushWanted = 0; // flush everything up to this record
    std::uint64_t flushedUpTo = 0; // everything up to this record is flushed
    bool stopping = false;
    bool stopped = false;
    std::thread writer;
};

} // namespace Talvo::Log::Detail
