// A process that saves a frame onto a disk that fills up, and ends as a program would after a
// failed save, so that what the libraries do at exit is seen too.
//
//   TalvoDiskFullProbe <folder> <bytes>
//
// Saves a small frame as <folder>/frame.tdf, then lets files in the folder take only <bytes>
// more (every write beyond that fails with ENOSPC, as on a full file system) and saves a larger
// frame over it. Prints the failure's chain, whether the old file is intact, the folder's
// entries and the descriptors still open in the folder, then returns 0.

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>

#include <dlfcn.h>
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

bool insideFolder(int fd)
{
    if (folder.empty())
        return false;
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::string(target, std::size_t(length)).rfind(folder + "/", 0) == 0;
}

// False, with errno ENOSPC, when the folder has no room left for n more bytes.
bool take(int fd, std::size_t n)
{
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

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: TalvoDiskFullProbe <folder> <bytes>\n";
        return 2;
    }
    const auto logging = Talvo::Log::GlobalLogger::enableFallbackLogger();
    folder = std::filesystem::canonical(argv[1]).string();
    const std::string path = folder + "/frame.tdf";
    try {
        noisyFrame(4, 5, 0).save(path);
    } catch (const std::exception& e) {
        std::cout << "the first save failed: " << Talvo::toString(e) << "\n";
        return 1;
    }
    const std::string before = contents(path);

    room = std::stoll(argv[2]);
    limited = true;
    try {
        noisyFrame(120, 160, 4).save(path);
        std::cout << "saved\n";
    } catch (const Talvo::IOException& e) {
        std::cout << "IOException: " << Talvo::toString(e) << "\n";
    } catch (const std::exception& e) {
        std::cout << "other exception: " << Talvo::toString(e) << "\n";
    }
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
