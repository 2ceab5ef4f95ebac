#include <TalvoUtils/TalvoUtils.h>

#include <cerrno>
#include <cstring>

namespace Talvo::Utils {

std::string getLastErrorText()
{
    const int code = errno;
    if (code == 0)
        return {};
    char buffer[256] = {};
    // The GNU form returns the text, which need not be in the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    errno = code;
    return text ? std::string(text) : std::string();
}

} // namespace Talvo::Utils
