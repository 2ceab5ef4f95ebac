#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/Log.h>

namespace Talvo::Log::Detail {

// The primary slot holds the application's logger; it does not own it. The owner sets it
// after the logger is ready and clears it before the logger goes.
TALVO_COMMON_TEST_API void setPrimaryLogger(LoggerInterface* logger) noexcept;
TALVO_COMMON_TEST_API LoggerInterface* primaryLogger() noexcept;

// Set on the logger's own threads: exceptions built there must not log, or the logger
// would feed on itself.
TALVO_COMMON_TEST_API bool isLoggerThread() noexcept;
TALVO_COMMON_TEST_API void markLoggerThread(bool value) noexcept;

} // namespace Talvo::Log::Detail
