/*
 * Finds out whether the process is being traced and writes log records to standard error only
 * while it is. The sink asks again for each record, so attaching or detaching a debugger takes
 * effect at the next one.
 */
#include "logging/DebuggerSink.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Talvo::Log {

bool isDebuggerAttached() noexcept
{
    // Only async-signal-safe calls: the crash handler asks too.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    // One byte stays free for the terminator that strstr needs.
    const ssize_t length = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    const char* field = std::strstr(buffer, "TracerPid:");
    if (!field)
        return false;
    for (field += std::strlen("TracerPid:"); *field == ' ' || *field == '\t'; ++field) {
    }
    // The kernel reports 0 when nothing traces the process, so the first digit decides.
    return *field >= '1' && *field <= '9';
}

void WindowsOutputDebugStringSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (!isDebuggerAttached())
        return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), stderr);
}

std::shared_ptr<WindowsOutputDebugStringSink> createWindowsOutputDebugStringSink()
{
    return std::make_shared<WindowsOutputDebugStringSink>();
}

} // namespace Talvo::Log
