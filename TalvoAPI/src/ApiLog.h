#pragma once

// Records of the camera API through the process-wide logger (levels: 0 trace ... 4 error).

#include <TalvoCommon/GlobalLogger.h>

#define TALVO_API_LOG(level, text) ::Talvo::Log::GlobalLogger::get().addMessage((level), __FILE__, __LINE__, (text))
#define TALVO_API_LOG_TRACE(text) TALVO_API_LOG(0, text)
#define TALVO_API_LOG_DEBUG(text) TALVO_API_LOG(1, text)
#define TALVO_API_LOG_INFO(text) TALVO_API_LOG(2, text)
#define TALVO_API_LOG_WARNING(text) TALVO_API_LOG(3, text)
#define TALVO_API_LOG_ERROR(text) TALVO_API_LOG(4, text)
