// talvo-frame-check: reads a frame file with the camera API's own loading code and tells whether
// it can be read. TalvoStudio runs it on every file a user opens before reading the file itself:
// HDF5 crashes or hangs on some damaged files, and here that ends only this process.
// Usage: talvo-frame-check [--] <file.tdf>
// Exit code 0 when the frame was read; 2 with the reason on standard error when it was refused.

#include <TalvoAPI/Frame.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVO_FRAME_CHECK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TALVO_FRAME_CHECK_SANITIZED 1
#endif
#endif

namespace {

constexpr int refusedExitCode = 2;
constexpr int usageExitCode = 64;
// Far above what reading any frame takes. A damaged dimension id makes netCDF clear memory by the
// gigabyte; bounded, the allocation fails at once instead of taking the machine's memory before
// the time limit ends the child. (A sanitizer's shadow memory needs the address space unbounded.)
constexpr rlim_t addressSpaceLimit = rlim_t(8) << 30;

void writeAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += std::size_t(written);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Never left running by a program that ended while it read.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifndef TALVO_FRAME_CHECK_SANITIZED
    const rlimit bound{addressSpaceLimit, addressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &bound);
#endif

    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (argc - first != 1) {
        std::fputs("Usage: talvo-frame-check [--] <file.tdf>\n", stderr);
        return usageExitCode;
    }
    // Standard error carries only the refusal: what the libraries print on the way goes nowhere.
    const int messages = ::dup(STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (messages >= 0 && nothing >= 0)
        ::dup2(nothing, STDERR_FILENO);

    // No application: no configuration read, no log written beside the program's own.
    const Talvo::Log::NullLogger quiet = Talvo::Log::GlobalLogger::enableFallbackLogger();
    try {
        const Talvo::Frame frame(argv[first]);
        (void)frame.getPointCloud();
        return 0;
    } catch (const std::exception& e) {
        writeAll(messages >= 0 ? messages : STDERR_FILENO, Talvo::toString(e) + "\n");
        return refusedExitCode;
    } catch (...) {
        writeAll(messages >= 0 ? messages : STDERR_FILENO, std::string("The file cannot be read: ") + argv[first] + "\n");
        return refusedExitCode;
    }
}
