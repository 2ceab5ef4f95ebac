// A process that saves frames as a program would, its own write and flock calls standing in for
// the C library's under the libraries that save (hence the exported symbols), so that a test can
// make the disk full, stop the save in the middle or let a clean-up come first.
//
//   TalvoSaveProbe full <folder> <bytes>
//     Saves a small frame as <folder>/frame.tdf, then lets files in the folder take only <bytes>
//     more (every write beyond that fails with ENOSPC, as on a full file system) and saves a
//     larger frame over it. Prints the failure's chain, whether the old file is intact, the
//     folder's entries and the descriptors still open in the folder, then returns 0, so that what
//     the libraries do at exit after a failed save is seen too.
//   TalvoSaveProbe save <path>
//     Saves a frame as <path> and prints "saved" or the failure's chain.
//   TalvoSaveProbe pause <path>
//     The same, but stops itself (SIGSTOP) at the save's first write into the folder of <path>,
//     and goes on when it is continued.
//   TalvoSaveProbe taken <path> | held <path>
//     The same, but at the save's first lock of a file in the folder of <path>, a clean-up
//     elsewhere comes first: it locks that file and removes it, and then lets the lock go (taken)
//     or still holds it (held).

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string folder;
std::atomic<bool> limited{false};
std::atomic<long long> room{0};
std::atomic<bool> pauseAtWrite{false};
enum class CleanUp { none, taken, held };
std::atomic<CleanUp> cleanUpFirst{CleanUp::none};

// The path of an open file, empty when there is none.
std::string openPath(int fd)
{
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

bool insideFolder(int fd) { return !folder.empty() && openPath(fd).rfind(folder + "/", 0) == 0; }

// False, with errno ENOSPC, when the folder has no room left for n more bytes.
bool take(int fd, std::size_t n)
{
    if (pauseAtWrite.load() && insideFolder(fd) && pauseAtWrite.exchange(false))
        ::raise(SIGSTOP);
    if (!limited.load() || !insideFolder(fd))
        return true;
    if (room.fetch_sub((long long)n) < (long long)n) {
        room.fetch_add((long long)n);
        errno = ENOSPC;
        return false;
    }
    return true;
}

template <class F> F next(const char* name) { return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name)); }

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Talvo::Frame noisyFrame(int rows, int cols, int images)
{
    Talvo::PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    std::uint32_t noise = 99;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        Talvo::Point& p = cloud(i);
        for (float* v : {&p.x, &p.y, &p.z, &p.contrast}) {
            noise = noise * 1664525u + 1013904223u;
            *v = float(noise) / 7.0f;
        }
        p.rgba = noise;
    }
    Talvo::FrameImpl impl;
    impl.setDeviceCloud(Talvo::DeviceCloud(cloud));
    if (images > 0) {
        auto set = std::make_shared<Talvo::ImageSet>(images, cols, rows, Talvo::ImageType::GRAY);
        for (std::size_t i = 0; i < std::size_t(images) * cloud.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            set->data[i] = std::uint8_t(noise >> 24);
        }
        impl.setImageSet(set);
    }
    return Talvo::Frame(std::move(impl));
}

// Saves the frame and prints "saved" or the failure's chain.
void saveAndReport(const Talvo::Frame& frame, const std::string& path)
{
    try {
        frame.save(path);
        std::cout << "saved\n";
    } catch (const Talvo::IOException& e) {
        std::cout << "IOException: " << Talvo::toString(e) << "\n";
    } catch (const std::exception& e) {
        std::cout << "other exception: " << Talvo::toString(e) << "\n";
    }
}

int fillTheDisk(const std::string& given, const std::string& bytes)
{
    folder = std::filesystem::canonical(given).string();
    const std::string path = folder + "/frame.tdf";
    try {
        noisyFrame(4, 5, 0).save(path);
    } catch (const std::exception& e) {
        std::cout << "the first save failed: " << Talvo::toString(e) << "\n";
        return 1;
    }
    const std::string before = contents(path);

    room = std::stoll(bytes);
    limited = true;
    saveAndReport(noisyFrame(120, 160, 4), path);
    limited = false;

    std::cout << (contents(path) == before ? "old file intact" : "old file changed") << "\n";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::cout << "entry: " << entry.path().filename().string() << "\n";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder + "/", 0) == 0)
            std::cout << "open: " << target << "\n";
    }
    std::cout << "end\n";
    return 0;
}

} // namespace

// The file system's writes, as the libraries make them.
extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, std::size_t n)
{
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    return take(fd, n) ? real(fd, buffer, n) : -1;
}
extern "C" __attribute__((visibility("default"))) ssize_t pwrite(
    int fd, const void* buffer, std::size_t n, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
    return take(fd, n) ? real(fd, buffer, n, offset) : -1;
}
extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(
    int fd, const void* buffer, std::size_t n, off64_t offset)
{
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off64_t)>("pwrite64");
    return take(fd, n) ? real(fd, buffer, n, offset) : -1;
}

extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation)
{
    static const auto real = next<int (*)(int, int)>("flock");
    const CleanUp first = cleanUpFirst.load();
    if (first != CleanUp::none && insideFolder(fd) && cleanUpFirst.exchange(CleanUp::none) == first) {
        const std::string path = openPath(fd);
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (other < 0 || real(other, LOCK_EX | LOCK_NB) != 0 || ::unlink(path.c_str()) != 0)
            std::cout << "the clean-up could not take " << path << "\n";
        if (first == CleanUp::taken)
            ::close(other);
    }
    return real(fd, operation);
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto logging = Talvo::Log::GlobalLogger::enableFallbackLogger();
    if (mode == "full" && argc == 4)
        return fillTheDisk(argv[2], argv[3]);
    if ((mode == "save" || mode == "pause" || mode == "taken" || mode == "held") && argc == 3) {
        const std::filesystem::path path = std::filesystem::absolute(argv[2]);
        folder = std::filesystem::canonical(path.parent_path()).string();
        pauseAtWrite = mode == "pause";
        cleanUpFirst = mode == "taken" ? CleanUp::taken : mode == "held" ? CleanUp::held : CleanUp::none;
        saveAndReport(noisyFrame(12, 16, 2), path.string());
        return 0;
    }
    std::cerr << "usage: TalvoSaveProbe full <folder> <bytes> | {save|pause|taken|held} <path>\n";
    return 2;
}
