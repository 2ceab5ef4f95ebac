// talvo-frame-check: reads a file as TalvoStudio would and tells whether it can be read. The
// program runs it on every file before it reads the file itself: HDF5 crashes or hangs on some
// damaged files, and here that ends only this process.
// Usage: talvo-frame-check [--copy-of <descriptor>] [--rewrite <frame.tdf>] [--] <file.tdf>
//          a frame file, read with the camera API's own loading code; with --copy-of, the file
//          is first written as a copy of the open file <descriptor>, which the program handed
//          over; with --rewrite, the frame read is saved anew by the camera API's own writer
//          (what that path named removed first: the program names its copy, to make room), and
//          the program reads that file, whose bytes HDF5 made;
//        talvo-frame-check [--recording <descriptor> <copy> <rewrite>]
//                          [--calibration <descriptor> <copy> <rewrite>] --method <method>
//          a recording and the calibration file the settings name (at least one), each copied
//          from the open file the program handed over and read from the copy as the replay
//          camera reads it: every image and the recording's own calibration, the calibration
//          file by the method for the recording's image size; each is then written anew at its
//          rewrite by the library's writers, and the copies removed. The program's camera reads
//          only the rewrites.
// Exit code 0 when the file was read; 2 with the reason on standard error when it was refused.
// Before each file it reads, a line "#reading <path>" on standard error names it, so that a crash
// or a hang is told of the file at fault.
// Reading may take the memory that the files' sizes and the data they declare can need, and no
// more: a file on which netCDF takes memory by the gigabyte is refused as damaged, and the program
// that reads the same bytes then takes no more either.

#include "CheckedReading.h"
#include "CheckerMessages.h"
#include "MemoryBound.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>

#ifdef TALVO_CHECKER_SANITIZED
// Under a sanitizer the checker ends as it does in the build users run: a crash by its signal,
// not as the sanitizer's report and an exit code, which the program would take for a checker
// that failed; an allocation that cannot be made fails as it does there, where the memory bound
// limits the data segment (a sanitizer's shadow memory keeps it unlimited here).
#define TALVO_CHECKER_SANITIZER_OPTIONS                                                                            \
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:abort_on_error=1:allocator_may_return_null=1:"      \
    "max_allocation_size_mb=8192"
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    // Leaks of a process that ends at once are no verdict on the file.
    return TALVO_CHECKER_SANITIZER_OPTIONS ":detect_leaks=0";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    // netCDF clears a list whose allocation failed, from address 0: the memset interceptor would
    // mark the whole range in the shadow, gigabytes of it, before the memset itself faults.
    return TALVO_CHECKER_SANITIZER_OPTIONS ":ignore_interceptors_accesses=1";
}
#endif

using namespace Talvo::FrameCheckChild;
namespace CheckerProtocol = Talvo::CheckerProtocol;

namespace {

// A descriptor the program handed over, open in this process.
std::optional<int> descriptorOf(const char* text)
{
    char* end = nullptr;
    const long descriptor = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || descriptor < 0 || descriptor > INT_MAX || ::fcntl(int(descriptor), F_GETFD) < 0)
        return std::nullopt;
    return int(descriptor);
}

// The files of a recording check: [--recording d c r] [--calibration d c r] --method m, in any
// order, each once; false for anything else.
struct RecordingArguments {
    std::optional<CheckedCopy> recording;
    std::optional<CheckedCopy> calibration;
    std::optional<std::string> method;
};

bool parseRecording(int argc, char** argv, RecordingArguments& parsed)
{
    for (int i = 1; i < argc;) {
        const std::string_view option = argv[i];
        if (option == CheckerProtocol::methodOption && i + 1 < argc && !parsed.method) {
            parsed.method = argv[i + 1];
            i += 2;
            continue;
        }
        const bool isRecording = option == CheckerProtocol::recordingOption;
        if (!isRecording && option != CheckerProtocol::calibrationOption)
            return false;
        std::optional<CheckedCopy>& file = isRecording ? parsed.recording : parsed.calibration;
        // Each file once, with its descriptor, copy and rewrite.
        if (file || i + 3 >= argc)
            return false;
        const std::optional<int> descriptor = descriptorOf(argv[i + 1]);
        if (!descriptor || argv[i + 2][0] == '\0' || argv[i + 3][0] == '\0')
            return false;
        file = CheckedCopy{*descriptor, argv[i + 2], argv[i + 3]};
        i += 4;
    }
    return parsed.method && (parsed.recording || parsed.calibration);
}

int usage()
{
    std::fputs("Usage: talvo-frame-check [--copy-of <descriptor>] [--rewrite <frame.tdf>] [--] <file.tdf>\n"
               "       talvo-frame-check [--recording <descriptor> <copy> <rewrite>]\n"
               "                         [--calibration <descriptor> <copy> <rewrite>] --method <method>\n",
        stderr);
    return CheckerProtocol::usageExitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // Never left running by a program that ended while it read.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    const auto isOption = [&](std::string_view option) { return argc > 1 && argv[1] == option; };
    const bool recording = isOption(CheckerProtocol::recordingOption) || isOption(CheckerProtocol::calibrationOption)
        || isOption(CheckerProtocol::methodOption);
    RecordingArguments files;
    if (recording && !parseRecording(argc, argv, files))
        return usage();
    int first = 1;
    int copyOf = -1;
    std::string rewrite;
    while (!recording && first + 1 < argc) {
        if (std::strcmp(argv[first], CheckerProtocol::copyOfOption.data()) == 0) {
            const std::optional<int> descriptor = descriptorOf(argv[first + 1]);
            if (!descriptor)
                return usage();
            copyOf = *descriptor;
        } else if (std::strcmp(argv[first], CheckerProtocol::rewriteOption.data()) == 0 && argv[first + 1][0] != '\0') {
            rewrite = argv[first + 1];
        } else {
            break;
        }
        first += 2;
    }
    if (!recording && first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (!recording && argc - first != 1)
        return usage();
    // Standard error carries only the refusal and the files read: what the libraries print on
    // the way goes nowhere.
    keepMessagesApart();

    const Talvo::Log::NullLogger quiet = Talvo::Log::GlobalLogger::enableFallbackLogger();
    const std::string path = !recording ? argv[first]
        : files.recording               ? files.recording->copy
                                        : files.calibration->copy;
    std::optional<MemoryBound> bound;
    try {
        bound.emplace();
    } catch (const std::system_error& e) {
        // No verdict on the file: the program checks it again rather than keep this.
        say(std::string("The frame checker cannot watch its memory: ") + e.what() + "\n");
        return CheckerProtocol::noWatchExitCode;
    }
    try {
        if (recording) {
            readRecording(*bound, files.recording, files.calibration, *files.method);
        } else {
            if (copyOf >= 0)
                copyOpenFile(copyOf, path);
            readFrame(*bound, path, rewrite);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        // An allocation past the memory bound: the file takes more than its sizes explain.
        MemoryBound::refuse();
    } catch (const std::exception& e) {
        say(Talvo::toString(e) + "\n");
        return CheckerProtocol::refusedExitCode;
    } catch (...) {
        say("The file cannot be read: " + path + "\n");
        return CheckerProtocol::refusedExitCode;
    }
}
