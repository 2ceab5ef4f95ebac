#pragma once

#include <TalvoCommon/GlobalLogger.h>

#include <string>
#include <vector>

namespace Talvo::Fuzz {

// The readers log as they go; nobody reads it here.
inline void silenceLogging() { static const auto token = Log::GlobalLogger::enableFallbackLogger(); }

// Inputs that hold several texts: each after a line "----8<----".
inline std::vector<std::string> splitTexts(const std::string& input)
{
    const std::string separator = "\n----8<----\n";
    std::vector<std::string> texts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = input.find(separator, begin);
        texts.push_back(input.substr(begin, end - begin));
        if (end == std::string::npos)
            return texts;
        begin = end + separator.size();
    }
}

} // namespace Talvo::Fuzz
