#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <boost/format.hpp>

#include <cstdint>
#include <locale>
#include <string>

namespace Talvo::Gcps {

// The levels of LoggerInterface::addMessage as Gcps::Debug and so on.
using namespace Log::Level;

// A printf-style text ("%d", "%.2f", "%s") in the classic locale, so numbers never take the
// process locale's decimal separator.
template <class... Args> std::string format(const char* pattern, const Args&... args)
{
    boost::format text(pattern, std::locale::classic());
    (text % ... % args);
    return text.str();
}

inline void log(int level, const char* file, std::uint64_t line, const std::string& text)
{
    Log::GlobalLogger::get().addMessage(level, file, line, text);
}

} // namespace Talvo::Gcps
