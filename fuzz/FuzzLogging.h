#pragma once

#include <TalvoCommon/GlobalLogger.h>

namespace Talvo::Fuzz {

// The readers log as they go; nobody reads it here.
inline void silenceLogging() { static const auto token = Log::GlobalLogger::enableFallbackLogger(); }

} // namespace Talvo::Fuzz
