#pragma once

// printf-style texts ("%d", "%.2f", "%s") in the classic locale, so that numbers in messages and
// stored texts never take the process locale's decimal separator.

#include <TalvoCommon/InternalBuild.h>

#include <TalvoCommon/BoostFormat.h>

#include <locale>
#include <string>

namespace Talvo::Text {

template <class... Args> std::string format(const char* pattern, const Args&... args)
{
    boost::format text(pattern, std::locale::classic());
    (text % ... % args);
    return text.str();
}

} // namespace Talvo::Text
