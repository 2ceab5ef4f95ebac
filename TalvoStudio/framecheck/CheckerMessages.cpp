/*
 * Sends the checker's messages through a private duplicate of standard error once
 * keepMessagesApart() has pointed descriptor 2 at /dev/null.
 */
#include "CheckerMessages.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <fcntl.h>
#include <unistd.h>

namespace Talvo::FrameCheckChild {
namespace {

int messages = STDERR_FILENO;

} // namespace

void keepMessagesApart()
{
    if (const int kept = ::dup(STDERR_FILENO); kept >= 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // The switch comes only after the redirect worked; otherwise say() stays on descriptor 2.
        if (nothing >= 0 && ::dup2(nothing, STDERR_FILENO) >= 0)
            messages = kept;
    }
}

void say(const char* text, std::size_t length)
{
    for (std::size_t done = 0; done < length;) {
        // A write may be partial: 4 of 10 bytes taken leaves 6, sent from offset 4.
        const ssize_t written = ::write(messages, text + done, length - done);
        if (written <= 0)
            return;
        done += std::size_t(written);
    }
}

void say(const std::string& text) { say(text.data(), text.size()); }

void reading(const std::string& path)
{
    say(std::string(CheckerProtocol::readingMarker) + path + "\n");
}

} // namespace Talvo::FrameCheckChild
