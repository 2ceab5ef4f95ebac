#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Talvo::Log::Detail {

// What the logger takes from the Logging part of the library configuration.
struct LoggerOptions {
    bool flushOnExit = true;
    bool crashHandler = true;
    bool console = false;
    bool debugger = false;
    bool fileEnabled = true;
    std::string directory;        // empty: the per-user log folder
    std::uint64_t maxFileSizeMB = 10;
    std::uint64_t rotationCount = 2;
    std::chrono::milliseconds writeInterval{0};
};

// The bounds beyond which a configuration is refused rather than followed into a hang or a
// wrapped size.
constexpr std::uint64_t maxRotationCount = 200000;
constexpr std::uint64_t bytesPerMB = 1000000;

// RuntimeException naming the key when a value used by the enabled outputs is absurd.
void validate(const LoggerOptions& options);

} // namespace Talvo::Log::Detail
