// talvo-frame-check: reads a file as TalvoStudio would and tells whether it can be read. The
// program runs it on every file before it reads the file itself: HDF5 crashes or hangs on some
// damaged files, and here that ends only this process.
// Usage: talvo-frame-check [--copy-of <descriptor>] [--] <file.tdf>
//          a frame file, read with the camera API's own loading code; with --copy-of, the file
//          is first written as a copy of the open file <descriptor>, which the program handed
//          over, and the program then reads the copy it checked;
//        talvo-frame-check --recording <recording.tdf> <calibration file> <calibration method>
//          a recording, read as the replay camera reads it: the camera made for the recording
//          (its image size and the recording's own calibration), given the calibration file by
//          the method, and every image of the recording through the replay driver.
// Exit code 0 when the file was read; 2 with the reason on standard error when it was refused.

#include "application/CameraEngineSeam.h"

#include <TalvoAPI/Camera.h>
#include <TalvoAPI/CameraDriver.h>
#include <TalvoAPI/Frame.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Settings.h>
#include <TalvoCommon/TSettings.h>
#include <TalvoCommonCompute/ComputeDevice.h>

#include <netcdf.h>
#include <opencv2/core/mat.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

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

#ifdef TALVO_FRAME_CHECK_SANITIZED
// Under a sanitizer the checker ends as it does in the build users run: a crash by its signal,
// not as the sanitizer's report and an exit code, which the program would take for a checker
// that failed; an allocation beyond the address-space bound below fails as it would there.
#define TALVO_FRAME_CHECK_SANITIZER_OPTIONS                                                                            \
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:abort_on_error=1:allocator_may_return_null=1:"      \
    "max_allocation_size_mb=8192"
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    // Leaks of a process that ends at once are no verdict on the file.
    return TALVO_FRAME_CHECK_SANITIZER_OPTIONS ":detect_leaks=0";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    // netCDF clears a list whose allocation failed, from address 0: the memset interceptor would
    // mark the whole range in the shadow, gigabytes of it, before the memset itself faults.
    return TALVO_FRAME_CHECK_SANITIZER_OPTIONS ":ignore_interceptors_accesses=1";
}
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

std::string lastError() { return std::strerror(errno); }

// Writes `copy` anew with the bytes of the open file `from`, read from its start.
void copyOpenFile(int from, const std::string& copy)
{
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0)
        throw Talvo::IOException("Cannot copy " + copy + " for its check: " + lastError());
    const auto fail = [&](const std::string& what) {
        const std::string cause = lastError();
        ::close(to);
        throw Talvo::IOException(what + cause);
    };
    std::vector<char> buffer(std::size_t(1) << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("Cannot read " + copy + ": ");
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(to, buffer.data() + done, std::size_t(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail("Cannot copy " + copy + " for its check: ");
            done += written;
        }
        at += got;
    }
    if (::close(to) != 0)
        throw Talvo::IOException("Cannot copy " + copy + " for its check: " + lastError());
}

void readFrame(const std::string& path)
{
    const Talvo::Frame frame(path);
    (void)frame.getPointCloud();
}

// The images that "images" of the group "data" holds, which the replay driver hands out one
// after another; none when the recording has no such variable, as the driver then reads none.
std::size_t recordedImages(const std::string& recording)
{
    int file = 0;
    if (nc_open(recording.c_str(), NC_NOWRITE, &file) != NC_NOERR)
        return 0;
    std::size_t count = 0;
    int group = 0;
    int variable = 0;
    int rank = 0;
    int dimensions[3] = {};
    if (nc_inq_grp_ncid(file, "data", &group) == NC_NOERR && nc_inq_varid(group, "images", &variable) == NC_NOERR
        && nc_inq_varndims(group, variable, &rank) == NC_NOERR && rank == 3
        && nc_inq_vardimid(group, variable, dimensions) == NC_NOERR)
        nc_inq_dimlen(group, dimensions[0], &count);
    nc_close(file);
    return count;
}

void readRecording(const std::string& recording, const std::string& calibrationFile, const std::string& method)
{
    using Talvo::SettingsInternal;
    Talvo::Settings settings;
    SettingsInternal& internal = settings.getSettingsInternal();
    internal.set(SettingsInternal::Camera::Driver::netCDF);
    internal.set(SettingsInternal::Camera::MeasurementFile(recording));
    internal.set(SettingsInternal::Measurement::CalibrationFile(calibrationFile));
    internal.set(SettingsInternal::Calibration::Method::path, method);
    // The camera the program makes for the recording, then given the settings as the program's
    // controller gives them when it connects the camera. The engine alone, without the
    // application: no configuration read, no log written beside the program's own.
    Talvo::Camera camera
        = Talvo::Detail::cameraEngineSeam().createFileCamera(recording, settings, Talvo::ComputeDevice());
    camera.setSettings(settings);

    // Every image, as the replay driver reads them over its passes through the recording.
    Talvo::CameraFactory factory;
    const std::shared_ptr<Talvo::CameraDriver> driver = factory.createCamera("NetCDF");
    Talvo::TSettings file("");
    file.addString(SettingsInternal::Camera::MeasurementFile::path, recording, "");
    driver->updateSettings(file);
    driver->initializeCamera(nullptr);
    driver->initGrabContinuous();
    cv::Mat image;
    for (std::size_t i = 0, count = recordedImages(recording); i < count; ++i)
        driver->getNextImage(image, 0);
    driver->releaseGrabContinuous();
    driver->releaseCamera();
}

int usage()
{
    std::fputs("Usage: talvo-frame-check [--copy-of <descriptor>] [--] <file.tdf>\n"
               "       talvo-frame-check --recording <recording.tdf> <calibration file> <calibration method>\n",
        stderr);
    return usageExitCode;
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

    const bool recording = argc > 1 && std::strcmp(argv[1], "--recording") == 0;
    int first = 1;
    int copyOf = -1;
    if (!recording && first + 1 < argc && std::strcmp(argv[first], "--copy-of") == 0) {
        char* end = nullptr;
        const long descriptor = std::strtol(argv[first + 1], &end, 10);
        if (end == argv[first + 1] || *end != '\0' || descriptor < 0 || descriptor > INT_MAX
            || ::fcntl(int(descriptor), F_GETFD) < 0)
            return usage();
        copyOf = int(descriptor);
        first += 2;
    }
    if (!recording && first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (recording ? argc != 5 : argc - first != 1)
        return usage();
    // Standard error carries only the refusal: what the libraries print on the way goes nowhere.
    const int messages = ::dup(STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (messages >= 0 && nothing >= 0)
        ::dup2(nothing, STDERR_FILENO);

    const Talvo::Log::NullLogger quiet = Talvo::Log::GlobalLogger::enableFallbackLogger();
    const std::string path = recording ? argv[2] : argv[first];
    try {
        if (recording) {
            readRecording(path, argv[3], argv[4]);
        } else {
            if (copyOf >= 0)
                copyOpenFile(copyOf, path);
            readFrame(path);
        }
        return 0;
    } catch (const std::exception& e) {
        writeAll(messages >= 0 ? messages : STDERR_FILENO, Talvo::toString(e) + "\n");
        return refusedExitCode;
    } catch (...) {
        writeAll(messages >= 0 ? messages : STDERR_FILENO, "The file cannot be read: " + path + "\n");
        return refusedExitCode;
    }
}
