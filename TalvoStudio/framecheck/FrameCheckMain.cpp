// talvo-frame-check: reads a file as TalvoStudio would and tells whether it can be read. The
// program runs it on every file before it reads the file itself: HDF5 crashes or hangs on some
// damaged files, and here that ends only this process.
// Usage: talvo-frame-check [--copy-of <descriptor>] [--rewrite <frame.tdf>] [--] <file.tdf>
//          a frame file, read with the camera API's own loading code; with --copy-of, the file
//          is first written as a copy of the open file <descriptor>, which the program handed
//          over; with --rewrite, the frame read is saved anew by the camera API's own writer
//          (what that path named removed first: the program names its copy, to make room), and
//          the program reads that file, whose bytes HDF5 made;
//        talvo-frame-check --recording <recording.tdf> <calibration file> <calibration method>
//          a recording, read as the replay camera reads it: the camera made for the recording
//          (its image size and the recording's own calibration), given the calibration file by
//          the method, and the recording's first images through the replay driver. Its later
//          images are read where the program replays them, where a damage is a failure of that
//          read: what crashes HDF5 is read when a file opens.
// Exit code 0 when the file was read; 2 with the reason on standard error when it was refused.
// Before each file it reads, a line "#reading <path>" on standard error names it, so that a crash
// or a hang is told of the file at fault.
// Reading may take the memory that the files' sizes and the data they declare can need, and no
// more: a file on which netCDF takes memory by the gigabyte is refused as damaged, and the program
// that reads the same bytes then takes no more either.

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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
constexpr int noWatchExitCode = 71; // EX_OSERR: no thread to watch the memory
// Far above what reading any frame takes. A damaged dimension id makes netCDF clear memory by the
// gigabyte; bounded, the allocation fails at once instead of taking the machine's memory before
// the time limit ends the child. (A sanitizer's shadow memory needs the address space unbounded.)
constexpr rlim_t addressSpaceLimit = rlim_t(8) << 30;

// What reading takes besides the files' own bytes: the libraries' tables, the compute threads,
// HDF5's caches. A sanitizer keeps freed memory aside for a while and shadows what is in use.
#ifdef TALVO_FRAME_CHECK_SANITIZED
constexpr std::uint64_t memoryHeadroom = std::uint64_t(1) << 30;
#else
constexpr std::uint64_t memoryHeadroom = std::uint64_t(256) << 20;
#endif
// Of the data a file declares, reading holds the compressed chunks, the data and a copy of the
// cloud on the compute device, and a rewrite its compressed chunks again.
constexpr std::uint64_t declaredDataFactor = 4;

// Standard error as the program reads it: the refusal and the files read, nothing the libraries
// print on the way.
int messages = STDERR_FILENO;

void writeAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += std::size_t(written);
    }
}

std::string mebibytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
    return text;
}

std::uint64_t fileSize(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? std::uint64_t(status.st_size) : 0;
}

std::uint64_t residentBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (got <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return std::uint64_t(resident) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// The memory that reading may take beyond what the process held when it began, watched on a
// thread of its own: the growth that a damaged file causes inside netCDF cannot be refused
// where it happens, so the process ends with the refusal once it passes the bound.
class MemoryBound {
public:
    MemoryBound() : baseline(residentBytes())
    {
        watcher = std::thread([this] { watch(); });
    }
    ~MemoryBound()
    {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        wake.notify_all();
        watcher.join();
    }
    MemoryBound(const MemoryBound&) = delete;
    MemoryBound& operator=(const MemoryBound&) = delete;

    // `path` is read from now on; the message of a file that takes too much names it.
    void reading(const std::string& path)
    {
        writeAll(messages, "#reading " + path + "\n");
        const std::lock_guard lock(mutex);
        current = path;
    }
    // Opening the files may take what their sizes, `files` bytes, explain.
    void allowOpening(std::uint64_t files) { allow(files, std::nullopt); }
    // Reading them may take what their sizes and the `declared` bytes of their data explain.
    void allowReading(std::uint64_t files, std::uint64_t declared) { allow(files, declared); }

private:
    void allow(std::uint64_t files, std::optional<std::uint64_t> declared)
    {
        const std::lock_guard lock(mutex);
        fileBytes = files;
        declaredBytes = declared;
        allowed = memoryHeadroom + declaredDataFactor * (files + declared.value_or(0));
    }

    void watch()
    {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopped; })) {
            const std::uint64_t resident = residentBytes();
            if (allowed == 0 || resident <= baseline + allowed)
                continue;
            const std::string taken
                = mebibytes(resident - baseline) + " of memory, far more than its size (" + mebibytes(fileBytes) + ")";
            writeAll(messages,
                "Cannot read " + current + ": the file is damaged: "
                    + (declaredBytes ? "reading it takes more than " + taken + " and the data it declares ("
                                + mebibytes(*declaredBytes) + ") can need\n"
                                     : "opening it takes more than " + taken + " can need\n"));
            ::_exit(refusedExitCode);
        }
    }

    const std::uint64_t baseline;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::string current;
    std::uint64_t fileBytes = 0;
    std::optional<std::uint64_t> declaredBytes;
    std::uint64_t allowed = 0;
    std::thread watcher;
};

// The bytes that the variables of `group` and its groups declare, at most 2^62.
std::uint64_t declaredBytes(int group)
{
    static constexpr std::uint64_t most = std::uint64_t(1) << 62;
    const auto add = [](std::uint64_t a, std::uint64_t b) { return std::min(most, a + std::min(most, b)); };
    const auto times = [](std::uint64_t a, std::uint64_t b) { return b != 0 && a > most / b ? most : a * b; };
    std::uint64_t total = 0;
    int count = 0;
    if (nc_inq_varids(group, &count, nullptr) == NC_NOERR && count > 0) {
        std::vector<int> variables(static_cast<std::size_t>(count));
        nc_inq_varids(group, &count, variables.data());
        for (const int variable : variables) {
            nc_type type = NC_NAT;
            int rank = 0;
            if (nc_inq_var(group, variable, nullptr, &type, &rank, nullptr, nullptr) != NC_NOERR || rank < 0
                || rank > NC_MAX_VAR_DIMS)
                continue;
            std::vector<int> dimensions(static_cast<std::size_t>(rank));
            std::size_t size = 0;
            if (nc_inq_vardimid(group, variable, dimensions.data()) != NC_NOERR
                || nc_inq_type(group, type, nullptr, &size) != NC_NOERR)
                continue;
            std::uint64_t bytes = size;
            for (const int dimension : dimensions) {
                std::size_t length = 0;
                if (nc_inq_dimlen(group, dimension, &length) == NC_NOERR)
                    bytes = times(bytes, length);
            }
            total = add(total, bytes);
        }
    }
    if (nc_inq_grps(group, &count, nullptr) == NC_NOERR && count > 0) {
        std::vector<int> groups(static_cast<std::size_t>(count));
        nc_inq_grps(group, &count, groups.data());
        for (const int child : groups)
            total = add(total, declaredBytes(child));
    }
    return total;
}

// Opens `file` as netCDF does, within the memory its size explains, and then lets reading it and
// the `others` it comes with take what their sizes and the data it declares explain. A file that
// is no netCDF file declares nothing here; its reading says why.
void openWithin(MemoryBound& bound, const std::string& file, const std::vector<std::string>& others = {})
{
    std::uint64_t sizes = fileSize(file);
    bound.allowOpening(sizes);
    bound.reading(file);
    std::uint64_t declared = 0;
    int id = 0;
    if (nc_open(file.c_str(), NC_NOWRITE, &id) == NC_NOERR) {
        declared = declaredBytes(id);
        nc_close(id);
    }
    for (const std::string& other : others)
        sizes += fileSize(other);
    bound.allowReading(sizes, declared);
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

void readFrame(MemoryBound& bound, const std::string& path, const std::string& rewrite)
{
    openWithin(bound, path);
    const Talvo::Frame frame(path);
    (void)frame.getPointCloud();
    if (rewrite.empty())
        return;
    // One copy of the user's frame in the folder at a time where the new file takes the copy's
    // place; the file read is never removed otherwise.
    ::unlink(rewrite.c_str());
    frame.save(rewrite);
}

void readRecording(
    MemoryBound& bound, const std::string& recording, const std::string& calibrationFile, const std::string& method)
{
    using Talvo::SettingsInternal;
    // The calibration file is opened only where the camera opens it: a recording may carry the
    // calibration that the method takes.
    openWithin(bound, recording, {calibrationFile});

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
    bound.reading(calibrationFile.empty() ? recording : calibrationFile);
    camera.setSettings(settings);

    // The first images, as the first capture reads them: the driver reads ahead as much as a set
    // of the largest images and more, in one call.
    bound.reading(recording);
    Talvo::CameraFactory factory;
    const std::shared_ptr<Talvo::CameraDriver> driver = factory.createCamera("NetCDF");
    Talvo::TSettings file("");
    file.addString(SettingsInternal::Camera::MeasurementFile::path, recording, "");
    driver->updateSettings(file);
    driver->initializeCamera(nullptr);
    driver->initGrabContinuous();
    cv::Mat image;
    driver->getNextImage(image, 0);
    driver->releaseGrabContinuous();
    driver->releaseCamera();
}

int usage()
{
    std::fputs("Usage: talvo-frame-check [--copy-of <descriptor>] [--rewrite <frame.tdf>] [--] <file.tdf>\n"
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
    const rlimit addressSpace{addressSpaceLimit, addressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &addressSpace);
#endif

    const bool recording = argc > 1 && std::strcmp(argv[1], "--recording") == 0;
    int first = 1;
    int copyOf = -1;
    std::string rewrite;
    while (!recording && first + 1 < argc) {
        if (std::strcmp(argv[first], "--copy-of") == 0) {
            char* end = nullptr;
            const long descriptor = std::strtol(argv[first + 1], &end, 10);
            if (end == argv[first + 1] || *end != '\0' || descriptor < 0 || descriptor > INT_MAX
                || ::fcntl(int(descriptor), F_GETFD) < 0)
                return usage();
            copyOf = int(descriptor);
        } else if (std::strcmp(argv[first], "--rewrite") == 0 && argv[first + 1][0] != '\0') {
            rewrite = argv[first + 1];
        } else {
            break;
        }
        first += 2;
    }
    if (!recording && first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (recording ? argc != 5 : argc - first != 1)
        return usage();
    // Standard error carries only the refusal and the files read: what the libraries print on
    // the way goes nowhere.
    if (const int kept = ::dup(STDERR_FILENO); kept >= 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nothing >= 0 && ::dup2(nothing, STDERR_FILENO) >= 0)
            messages = kept;
    }

    const Talvo::Log::NullLogger quiet = Talvo::Log::GlobalLogger::enableFallbackLogger();
    const std::string path = recording ? argv[2] : argv[first];
    std::optional<MemoryBound> bound;
    try {
        bound.emplace();
    } catch (const std::system_error& e) {
        // No verdict on the file: the program checks it again rather than keep this.
        writeAll(messages, std::string("The frame checker cannot watch its memory: ") + e.what() + "\n");
        return noWatchExitCode;
    }
    try {
        if (recording) {
            readRecording(*bound, path, argv[3], argv[4]);
        } else {
            if (copyOf >= 0)
                copyOpenFile(copyOf, path);
            readFrame(*bound, path, rewrite);
        }
        return 0;
    } catch (const std::exception& e) {
        writeAll(messages, Talvo::toString(e) + "\n");
        return refusedExitCode;
    } catch (...) {
        writeAll(messages, "The file cannot be read: " + path + "\n");
        return refusedExitCode;
    }
}
